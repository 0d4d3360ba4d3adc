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

void parallel_for(int n, const std::function<void(int)>& f) {
  if (n <= 0) return;
  const int threads = inside ? 1 : std::min(n, thread_budget());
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
  const auto work = [&] {
    const StopScope scope(stop);  // a stop asked of the caller reaches every call
    inside = true;
    struct Leave {
      ~Leave() { inside = false; }
    } leave;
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
  pool.reserve(static_cast<size_t>(threads) - 1);
  try {
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (...) {
    // No further thread: the ones started and this one do the work.
  }
  work();
  for (std::thread& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

void parallel_ranges(std::size_t n, std::size_t grain,
                     const std::function<void(std::size_t, std::size_t)>& f) {
  if (n == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  const std::size_t most = n / grain;  // ranges of at least `grain` items
  const std::size_t want = inside ? 1 : 4 * static_cast<std::size_t>(thread_budget());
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
