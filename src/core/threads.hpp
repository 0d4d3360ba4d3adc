#pragma once
// The thread budget of one conversion, and a parallel loop whose results never depend on it.
//
// One conversion alone may use every processor the process may run on; the worker pool gives
// each of its N worker processes about processors / N threads, so that a batch does not run
// more threads than there are processors.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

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

// Partial results of work that gathers something over rows 0 .. h-1 (counts, whole-number sums,
// boxes, lists of what the rows hold): the rows in `bands` bands (at least one), band b starting
// at row_band_start(h, bands, b), each band filling a T of its own, a copy of `init`, with
// part(T&, y0, y1) under parallel_for. The results come back in band order.
template <class T, class Part>
std::vector<T> row_band_parts(int h, int bands, const T& init, Part&& part) {
  bands = std::max(bands, 1);
  std::vector<T> parts(static_cast<std::size_t>(bands));
  parallel_for(bands, [&](int b) {
    T& mine = parts[static_cast<std::size_t>(b)];
    mine = init;
    part(mine, row_band_start(h, bands, b), row_band_start(h, bands, b + 1));
  });
  return parts;
}

// The same partial results combined in band order, as one loop over the bands combines them: the
// first band's result, then add(total, std::move(next)) for every later band in turn. For
// results that do not depend on where the rows are split (whole-number sums, boxes, lists in row
// order) the total is what one scan of all the rows gives, whatever the number of bands.
template <class T, class Part, class Add>
T sum_row_bands(int h, int bands, const T& init, Part&& part, Add&& add) {
  std::vector<T> parts = row_band_parts(h, bands, init, std::forward<Part>(part));
  T total = std::move(parts[0]);
  for (std::size_t b = 1; b < parts.size(); ++b) add(total, std::move(parts[b]));
  return total;
}

// The lists that the bands make of their rows with part(std::vector<T>&, y0, y1), joined in band
// order: the rows' items in row order when each band lists its rows in order.
template <class T, class Part>
std::vector<T> join_row_bands(int h, int bands, Part&& part) {
  std::vector<std::vector<T>> parts =
      row_band_parts(h, bands, std::vector<T>(), std::forward<Part>(part));
  if (parts.size() == 1) return std::move(parts[0]);
  std::size_t total = 0;
  for (const std::vector<T>& p : parts) total += p.size();
  std::vector<T> out;
  out.reserve(total);
  for (std::vector<T>& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
    std::vector<T>().swap(p);  // each band's list goes as soon as it is copied
  }
  return out;
}

}  // namespace core
