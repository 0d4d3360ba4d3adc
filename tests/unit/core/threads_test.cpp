#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/stop.hpp"
#include "core/threads.hpp"

namespace {

struct Budget {  // puts the process's budget back as it was
  ~Budget() { core::set_thread_budget(0); }
};

}  // namespace

TEST(ParallelFor, EveryIndexOnceWithAnyBudget) {
  Budget restore;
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
  Budget restore;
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

TEST(ParallelFor, RethrowsTheLowestFailingIndex) {
  Budget restore;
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
  Budget restore;
  core::set_thread_budget(3);
  EXPECT_EQ(core::thread_budget(), 3);
  core::set_thread_budget(0);
  EXPECT_EQ(core::thread_budget(), core::processors());
  EXPECT_GE(core::processors(), 1);
}

TEST(ParallelFor, CallsSeeTheCallersStopRequest) {
  Budget restore;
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
  Budget restore;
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
