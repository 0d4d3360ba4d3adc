#pragma once
// The thread budget of one conversion, and a parallel loop whose results never depend on it.
//
// One conversion alone may use every processor the process may run on; the worker pool gives
// each of its N worker processes about processors / N threads, so that a batch does not run
// more threads than there are processors.
#include <cstddef>
#include <functional>

namespace core {

// Processors this process may run on (its affinity mask), at least 1.
int processors();

// Threads one conversion may use: processors() unless set otherwise.
int thread_budget();
// n >= 1 sets the budget; n < 1 goes back to processors().
void set_thread_budget(int n);

// Runs f(i) once for every i in 0 .. n-1 on up to thread_budget() threads, the caller's among
// them, handing out the indices in increasing order. f must write only results of its own
// index, so that they cannot depend on the number of threads. When calls throw, no further
// index is handed out and, once the running calls end, the exception of the lowest index is
// rethrown: the one a plain loop would have met first. A parallel_for inside another one runs
// as a plain loop on its caller's thread. Every call runs under the caller's stop request
// (core/stop.hpp); a Stopped thrown by a call ends the loop like any exception.
void parallel_for(int n, const std::function<void(int)>& f);

// Within its scope, a parallel_for called on this thread while the thread runs a call of
// another one may take the budget's threads that no loop of the process is running at that
// moment (without it such a loop runs plainly). For a loop over items of very different sizes:
// once the small ones are done, the threads they leave work inside the largest. Loops deeper
// down, inside the calls of the loop that lends, run plainly: on the threads so taken and on
// this one (unless such a call opens a scope of its own). Nothing else changes: f still writes
// only the results of its own index.
class LendIdleThreads {
 public:
  LendIdleThreads();
  ~LendIdleThreads();
  LendIdleThreads(const LendIdleThreads&) = delete;
  LendIdleThreads& operator=(const LendIdleThreads&) = delete;

 private:
  bool was_;
};

// Splits 0 .. n-1 into consecutive ranges of at least `grain` items (about four per thread of
// the budget) and runs f(lo, hi) on each under parallel_for; one range, on the caller's thread,
// when n is below 2 * grain. For loops whose items are independent, so that any split gives
// the same results.
void parallel_ranges(std::size_t n, std::size_t grain,
                     const std::function<void(std::size_t, std::size_t)>& f);

// Bands of rows for work whose every row is written from its own inputs alone, so that any
// split gives what one plain loop gives: rows 0 .. h-1 of a picture of `cells` values split into
// min(h, cells / band_cells) bands (at least one), band b starting at row_band_start(h, bands, b).
int row_band_count(int h, long long cells, long long band_cells);
int row_band_start(int h, int bands, int b);
// Calls f(y0, y1) on each of those bands under parallel_for; one band runs on the caller's thread.
void parallel_rows(int h, long long cells, long long band_cells, const std::function<void(int, int)>& f);

}  // namespace core
