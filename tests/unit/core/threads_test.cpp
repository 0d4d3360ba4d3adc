#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/stop.hpp"
#include "core/threads.hpp"
#include "../thread_budget.hpp"

TEST(ParallelFor, EveryIndexOnceWithAnyBudget) {
  const test_threads::RestoreBudget restore;
  for (int budget : {1, 3, 16})
    for (int n : {0, 1, 7, 1000}) {
      core::set_thread_budget(budget);
      std::vector<std::atomic<int>> runs(n);
      core::parallel_for(n, [&](int i) { runs[i]++; });
      for (int i = 0; i < n; ++i) EXPECT_EQ(runs[i], 1) << budget << " " << n << " " << i;
    }
}

// Ranges cover every item once, each at least `grain` long (but a lone range of a short loop),
// whatever the budget.
TEST(ParallelRanges, CoverEveryItemOnceInRangesOfAtLeastTheGrain) {
  const test_threads::RestoreBudget restore;
  const struct {
    std::size_t n, grain;
  } cases[] = {{0, 4}, {1, 4}, {7, 4}, {8, 4}, {1000, 1}, {1000, 0}, {100000, 333}, {5, 100}};
  for (int budget : {1, 3, 16})
    for (const auto& c : cases) {
      core::set_thread_budget(budget);
      std::vector<std::atomic<int>> runs(c.n);
      std::atomic<int> ranges{0}, short_ranges{0};
      core::parallel_ranges(c.n, c.grain, [&](std::size_t lo, std::size_t hi) {
        ranges++;
        if (hi - lo < c.grain) short_ranges++;
        for (std::size_t i = lo; i < hi; ++i) runs[i]++;
      });
      for (std::size_t i = 0; i < c.n; ++i)
        ASSERT_EQ(runs[i], 1) << budget << " " << c.n << " " << i;
      if (ranges > 1) {
        EXPECT_EQ(short_ranges, 0) << budget << " " << c.n << " " << c.grain;
      }
      if (budget == 1) {
        EXPECT_LE(ranges, 4);
      }
    }
}

// Bands of rows gather side by side and combine in band order: every row once, each band from
// its own copy of the starting value, the combination a left fold over the bands (a
// non-commutative one shows the order), the lists joined in row order; whatever the budget and
// for band counts below 1, of one, and above the row count.
TEST(RowBands, PartsCombineInBandOrder) {
  const test_threads::RestoreBudget restore;
  const auto list_rows = [](std::vector<int>& p, int y0, int y1) {
    for (int y = y0; y < y1; ++y) p.push_back(y);
  };
  const auto band_text = [](int y0, int y1) {
    return "[" + std::to_string(y0) + "," + std::to_string(y1) + ")";
  };
  const std::pair<int, int> cases[] = {{0, 1}, {5, 0}, {5, 1}, {10, 3}, {4, 9}, {1000, 16}};
  for (int budget : {1, 3, 16})
    for (const auto& [h, bands] : cases) {
      core::set_thread_budget(budget);
      const int n = std::max(bands, 1);
      std::vector<int> want(static_cast<std::size_t>(h));
      for (int y = 0; y < h; ++y) want[y] = y;

      const std::vector<std::vector<int>> parts =
          core::row_band_parts(h, bands, std::vector<int>{-1}, list_rows);
      ASSERT_EQ(parts.size(), static_cast<std::size_t>(n));
      std::vector<int> rows;
      for (const std::vector<int>& p : parts) {
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p[0], -1);  // a fresh copy of the starting value in every band
        rows.insert(rows.end(), p.begin() + 1, p.end());
      }
      EXPECT_EQ(rows, want) << budget << " " << h << " " << bands;

      const std::string order = core::sum_row_bands(
          h, bands, std::string(), [&](std::string& s, int y0, int y1) { s = band_text(y0, y1); },
          [](std::string& total, std::string&& next) { total += next; });
      std::string folded;
      for (int b = 0; b < n; ++b)
        folded += band_text(core::row_band_start(h, n, b), core::row_band_start(h, n, b + 1));
      EXPECT_EQ(order, folded) << budget << " " << h << " " << bands;

      EXPECT_EQ(core::join_row_bands<int>(h, bands, list_rows), want) << budget << " " << h;
    }
}

TEST(ParallelFor, RethrowsTheLowestFailingIndex) {
  const test_threads::RestoreBudget restore;
  for (int budget : {1, 4}) {
    core::set_thread_budget(budget);
    try {
      // Indices 40 and 300 fail; a plain loop meets 40 first.
      core::parallel_for(500, [](int i) {
        if (i == 40 || i == 300) throw std::runtime_error(std::to_string(i));
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "40") << budget;
    }
  }
}

TEST(ThreadBudget, SetAndReset) {
  const test_threads::RestoreBudget restore;
  core::set_thread_budget(3);
  EXPECT_EQ(core::thread_budget(), 3);
  core::set_thread_budget(0);
  EXPECT_EQ(core::thread_budget(), core::processors());
  EXPECT_GE(core::processors(), 1);
}

TEST(ParallelFor, CallsSeeTheCallersStopRequest) {
  const test_threads::RestoreBudget restore;
  core::set_thread_budget(4);
  std::atomic<bool> stop{false};
  const core::StopScope scope(&stop);
  std::atomic<int> ran{0};
  core::parallel_for(100, [&](int) {
    core::stop_point();
    ++ran;
  });
  EXPECT_EQ(ran, 100);
  // Asked to stop, no call on any thread gets past its stop point.
  stop = true;
  std::atomic<int> after{0};
  EXPECT_THROW(core::parallel_for(100,
                                  [&](int) {
                                    core::stop_point();
                                    ++after;
                                  }),
               core::Stopped);
  EXPECT_EQ(after, 0);
}

// Loops inside a loop's calls, lending idle threads or not: every index runs once, the lowest
// failing index is rethrown, and the loops that lend nothing (outside the scope, or one level
// further down on a lent thread) still run plainly on their caller's thread.
TEST(ParallelFor, LoopsInsideLoopsWithAndWithoutLending) {
  const test_threads::RestoreBudget restore;
  for (int budget : {1, 4, 16}) {
    core::set_thread_budget(budget);
    constexpr int kOuter = 3, kInner = 200;
    std::vector<std::atomic<int>> runs(kOuter * kInner);
    std::atomic<int> off_thread{0}, wrong_error{0};
    const auto plain_here = [&] {
      const std::thread::id me = std::this_thread::get_id();
      core::parallel_for(20, [&](int) {
        if (std::this_thread::get_id() != me) off_thread++;
      });
    };
    core::parallel_for(kOuter, [&](int o) {
      {
        const core::LendIdleThreads lend;
        core::parallel_for(kInner, [&](int i) {
          runs[o * kInner + i]++;
          if (i % 50 == 0) plain_here();
        });
        try {
          core::parallel_for(kInner, [](int i) {
            if (i == 50 || i == 120) throw std::runtime_error(std::to_string(i));
          });
          wrong_error++;
        } catch (const std::runtime_error& e) {
          if (std::string(e.what()) != "50") wrong_error++;
        }
      }
      plain_here();
    });
    for (int k = 0; k < kOuter * kInner; ++k) ASSERT_EQ(runs[k], 1) << budget << " " << k;
    EXPECT_EQ(off_thread, 0) << budget;
    EXPECT_EQ(wrong_error, 0) << budget;
  }
}

// ---------------------------------------------------------------- the threads kept for loops

namespace {

// Gathers the threads that run one loop's calls.
struct ThreadsSeen {
  std::mutex mu;
  std::set<std::thread::id> ids;
  void note() {
    const std::lock_guard<std::mutex> lk(mu);
    ids.insert(std::this_thread::get_id());
  }
  std::size_t count() {
    const std::lock_guard<std::mutex> lk(mu);
    return ids.size();
  }
};

// Calls that wait for one another: they all return only once `parties` of them run at the same
// time. A loop of such calls ends only when it really has that many threads (a guard ends the
// wait after a minute, so that a fault fails the test instead of hanging it).
class Meeting {
 public:
  explicit Meeting(int parties) : parties_(parties) {}
  bool meet() {
    std::unique_lock<std::mutex> lk(mu_);
    if (++arrived_ == parties_) cv_.notify_all();
    return cv_.wait_for(lk, std::chrono::minutes(1), [&] { return arrived_ >= parties_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  const int parties_;
};

// Many short loops from `callers` threads at once: every index of every loop runs once and no
// loop runs on more threads than the budget; false on the first fault.
bool short_loops_from(int callers, int loops, int budget) {
  core::set_thread_budget(budget);
  std::atomic<bool> ok{true};
  std::vector<std::thread> ts;
  for (int c = 0; c < callers; ++c)
    ts.emplace_back([&, c] {
      for (int l = 0; l < loops && ok; ++l) {
        const int n = 1 + (l * 7 + c) % 24;
        std::vector<std::atomic<int>> runs(n);
        ThreadsSeen seen;
        core::parallel_for(n, [&](int i) {
          runs[i]++;
          seen.note();
        });
        for (int i = 0; i < n; ++i)
          if (runs[i] != 1) ok = false;
        if (seen.count() > static_cast<std::size_t>(budget)) ok = false;
      }
    });
  for (std::thread& t : ts) t.join();
  return ok;
}

}  // namespace

// Loops in quick succession, alone or from several threads at once, hand every index out once
// and stay within the budget; several callers neither deadlock nor lose a call.
TEST(ParallelFor, ManyShortLoopsAloneAndFromSeveralThreads) {
  const test_threads::RestoreBudget restore;
  const struct {
    int callers, loops, budget;
  } cases[] = {{1, 3000, 8}, {1, 500, 2}, {4, 500, 3}, {6, 300, 16}, {3, 300, 1}};
  for (const auto& c : cases)
    EXPECT_TRUE(short_loops_from(c.callers, c.loops, c.budget))
        << c.callers << " callers, budget " << c.budget;
}

// A loop has as many threads as the budget allows, also once the budget has grown since the
// threads of earlier loops were started, and never more once it has shrunk.
TEST(ParallelFor, LoopsFollowTheBudgetAsItChanges) {
  const test_threads::RestoreBudget restore;
  for (int budget : {2, 5, 3, 9, 1, 12, 4}) {
    core::set_thread_budget(budget);
    Meeting all(budget);
    ThreadsSeen seen;
    std::atomic<int> missed{0};
    core::parallel_for(budget, [&](int) {
      seen.note();
      if (!all.meet()) missed++;
    });
    EXPECT_EQ(missed, 0) << budget;
    EXPECT_EQ(seen.count(), static_cast<std::size_t>(budget));
    // Many more indices than threads: still no more threads than the budget.
    ThreadsSeen wide;
    core::parallel_for(2000, [&](int) { wide.note(); });
    EXPECT_LE(wide.count(), static_cast<std::size_t>(budget));
  }
}

// A loop that failed on some thread, or was stopped, leaves nothing behind on the threads that
// ran it: the next loop runs every index, under its own caller's stop request and no other.
TEST(ParallelFor, FailedAndStoppedLoopsLeaveTheNextOneAsNew) {
  const test_threads::RestoreBudget restore;
  core::set_thread_budget(4);
  const auto next_loop_is_clean = [](const std::atomic<bool>* expected) {
    std::vector<std::atomic<int>> runs(400);
    std::atomic<int> wrong{0};
    core::parallel_for(400, [&](int i) {
      if (core::stop_request() != expected) wrong++;
      core::stop_point();
      runs[i]++;
    });
    for (auto& r : runs)
      if (r != 1) return false;
    return wrong == 0;
  };
  for (int round = 0; round < 20; ++round) {
    // Throws on whichever threads run the upper indices.
    EXPECT_THROW(core::parallel_for(400,
                                    [](int i) {
                                      if (i >= 200) throw std::runtime_error("late");
                                    }),
                 std::runtime_error);
    EXPECT_TRUE(next_loop_is_clean(nullptr)) << round;
    {
      std::atomic<bool> stop{false};
      const core::StopScope scope(&stop);
      EXPECT_THROW(core::parallel_for(400,
                                      [&](int i) {
                                        if (i == 100) stop = true;
                                        core::stop_point();
                                      }),
                   core::Stopped);
      std::atomic<bool> other{false};
      const core::StopScope inner(&other);
      EXPECT_TRUE(next_loop_is_clean(&other)) << round;
    }
    EXPECT_TRUE(next_loop_is_clean(nullptr)) << round;
  }
}

// Once the small items of a loop are done, a loop inside the last one that lends idle threads
// runs on more than its caller's thread; without lending it runs on its caller's thread alone.
TEST(ParallelFor, LendingLoopGetsTheThreadsTheOuterLoopLeft) {
  const test_threads::RestoreBudget restore;
  core::set_thread_budget(4);
  for (int round = 0; round < 20; ++round) {
    Meeting both_started(2), inner_pair(2);
    std::atomic<bool> small_done{false};
    std::atomic<int> missed{0}, plain_off_thread{0};
    core::parallel_for(2, [&](int o) {
      if (!both_started.meet()) missed++;
      if (o == 0) {
        small_done = true;
        return;
      }
      while (!small_done) std::this_thread::yield();
      const std::thread::id me = std::this_thread::get_id();
      core::parallel_for(50, [&](int) {
        if (std::this_thread::get_id() != me) plain_off_thread++;
      });
      const core::LendIdleThreads lend;
      core::parallel_for(2, [&](int) {
        if (!inner_pair.meet()) missed++;
      });
    });
    EXPECT_EQ(missed, 0) << round;
    EXPECT_EQ(plain_off_thread, 0) << round;
  }
  // Lending loops inside every call of an outer loop, all at once: never more calls running at
  // the same time than the budget.
  for (int budget : {2, 4, 7}) {
    core::set_thread_budget(budget);
    std::atomic<int> running{0}, most{0};
    const auto enter = [&] {
      const int now = ++running;
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
    };
    core::parallel_for(3 * budget, [&](int o) {
      enter();
      --running;
      const core::LendIdleThreads lend;
      core::parallel_for(50 + 20 * o, [&](int) {
        enter();
        std::this_thread::yield();
        --running;
      });
    });
    EXPECT_LE(most, budget);
  }
}

// A child made by fork() has none of its parent's threads: its loops start threads of its own,
// and no more than its budget.
TEST(ParallelFor, LoopsRunInAForkedChild) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread checker does not follow threads started after a fork";
#else
  const test_threads::RestoreBudget restore;
  core::set_thread_budget(6);
  Meeting parent_all(6);
  core::parallel_for(6, [&](int) { parent_all.meet(); });  // the parent's threads exist
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(60);  // a hang ends the child with SIGALRM
    core::set_thread_budget(3);
    Meeting all(3);
    std::atomic<int> missed{0};
    core::parallel_for(3, [&](int) {
      if (!all.meet()) missed++;
    });
    for (int l = 0; l < 200; ++l) core::parallel_for(10, [](int) {});
    int threads = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("Threads:", 0) == 0) threads = std::stoi(line.substr(8));
    ::_exit(missed != 0 ? 1 : threads < 1 || threads > 3 ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: too few threads, 2: too many";
#endif
}
