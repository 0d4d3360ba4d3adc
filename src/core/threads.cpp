#include "core/threads.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/stop.hpp"

namespace core {
namespace {

std::atomic<int> budget{0};  // 0: processors()
// Set on the threads of a running parallel_for: a loop inside it runs plainly, so that nested
// loops never multiply the threads.
thread_local bool inside = false;
// Set by LendIdleThreads: a loop inside another may still take idle threads.
thread_local bool lend = false;
// Threads of the process running the calls of some parallel_for, each counted from before it
// starts until it leaves the loop's work (not until it is joined), so that a lending loop sees
// the threads of an outer loop that has run out of items as idle.
std::atomic<int> busy{0};

// Up to `want` more threads, as many as the budget leaves idle; they are counted as busy.
int take_idle(int want) {
  int now = busy.load(std::memory_order_relaxed);
  for (;;) {
    const int k = std::min(want, thread_budget() - now);
    if (k <= 0) return 0;
    if (busy.compare_exchange_weak(now, now + k, std::memory_order_relaxed)) return k;
  }
}

}  // namespace

int processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

int thread_budget() {
  const int b = budget.load(std::memory_order_relaxed);
  return b >= 1 ? b : processors();
}

void set_thread_budget(int n) { budget.store(n >= 1 ? n : 0, std::memory_order_relaxed); }

LendIdleThreads::LendIdleThreads() : was_(lend) { lend = true; }
LendIdleThreads::~LendIdleThreads() { lend = was_; }

void parallel_for(int n, const std::function<void(int)>& f) {
  if (n <= 0) return;
  // A loop inside another counts only the threads it adds: its caller is counted already.
  const bool nested = inside;
  int threads = 1;
  if (!nested) {
    threads = std::min(n, thread_budget());
    if (threads > 1) busy.fetch_add(threads, std::memory_order_relaxed);
  } else if (lend && n > 1) {
    threads = 1 + take_idle(std::min(n, thread_budget()) - 1);
  }
  if (threads <= 1) {
    for (int i = 0; i < n; ++i) f(i);
    return;
  }
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::mutex mu;
  int first_bad = n;
  std::exception_ptr error;
  const std::atomic<bool>* stop = stop_request();
  const auto work = [&](bool counted) {
    const StopScope scope(stop);  // a stop asked of the caller reaches every call
    struct Leave {
      bool was, counted;
      ~Leave() {
        inside = was;
        if (counted) busy.fetch_sub(1, std::memory_order_relaxed);
      }
    } leave{inside, counted};
    inside = true;
    for (;;) {
      if (failed.load(std::memory_order_acquire)) return;
      const int i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      try {
        f(i);
      } catch (...) {
        std::lock_guard<std::mutex> lk(mu);
        if (i < first_bad) first_bad = i, error = std::current_exception();
        failed.store(true, std::memory_order_release);
      }
    }
  };
  std::vector<std::thread> pool;
  try {
    pool.reserve(static_cast<size_t>(threads) - 1);
    for (int t = 1; t < threads; ++t) pool.emplace_back(work, true);
  } catch (...) {
    // No further thread: the ones started and this one do the work.
  }
  const int unstarted = threads - 1 - static_cast<int>(pool.size());
  if (unstarted > 0) busy.fetch_sub(unstarted, std::memory_order_relaxed);
  work(!nested);
  for (std::thread& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

void parallel_ranges(std::size_t n, std::size_t grain,
                     const std::function<void(std::size_t, std::size_t)>& f) {
  if (n == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  const std::size_t most = n / grain;  // ranges of at least `grain` items
  const std::size_t want = inside && !lend ? 1 : 4 * static_cast<std::size_t>(thread_budget());
  const std::size_t parts = std::max<std::size_t>(1, std::min(most, want));
  if (parts == 1) {
    f(0, n);
    return;
  }
  parallel_for(static_cast<int>(parts), [&](int i) {
    f(n * static_cast<std::size_t>(i) / parts, n * (static_cast<std::size_t>(i) + 1) / parts);
  });
}

int row_band_count(int h, long long cells, long long band_cells) {
  return std::max(1, static_cast<int>(std::min<long long>(h, cells / std::max(1LL, band_cells))));
}

int row_band_start(int h, int bands, int b) {
  return static_cast<int>(static_cast<long long>(h) * b / bands);
}

void parallel_rows(int h, long long cells, long long band_cells, const std::function<void(int, int)>& f) {
  const int bands = row_band_count(h, cells, band_cells);
  if (bands <= 1) {
    f(0, h);
    return;
  }
  parallel_for(bands, [&](int b) { f(row_band_start(h, bands, b), row_band_start(h, bands, b + 1)); });
}

}  // namespace core
