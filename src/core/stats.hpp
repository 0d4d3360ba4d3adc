#pragma once
// Numeric helpers on 1-D sequences: counting, ordering, order statistics and angle unwrapping,
// with the conventions the conversion pipeline was tuned against (stable sorts, first index on
// ties, NaN sorted last, linear percentiles, the mean of the two middle values as median).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <string>
#include <type_traits>
#include <vector>

#include "core/errors.hpp"
#include "core/grid.hpp"

namespace core {

namespace detail {
// Ascending order with NaN after every number (and NaNs equal to each other).
template <class T>
bool nan_last_less(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
  }
  return a < b;
}
// Length of the bincount of x: max(x) + 1, at least minlength; negative values raise.
template <class I>
std::size_t bin_count_length(const std::vector<I>& x, std::size_t minlength) {
  std::size_t n = minlength;
  for (I v : x) {
    if constexpr (std::is_signed_v<I>)
      if (v < 0) throw ValueError("'list' argument must have no negative elements");
    n = std::max(n, static_cast<std::size_t>(v) + 1);
  }
  return n;
}
}  // namespace detail

// --- Counting ----------------------------------------------------------------------------------
// Number of occurrences of each value 0 .. max(x) (at least `minlength` entries). A negative
// value raises ValueError. An empty x gives `minlength` zeros.
template <class I>
std::vector<int64_t> bincount(const std::vector<I>& x, std::size_t minlength = 0) {
  static_assert(std::is_integral_v<I>);
  const std::size_t n = detail::bin_count_length(x, minlength);
  std::vector<int64_t> out(n, 0);
  for (I v : x) ++out[static_cast<std::size_t>(v)];
  return out;
}
// Weighted form: out[k] = sum of weights[i] over x[i] == k, summed in index order.
// weights.size() != x.size() raises ValueError.
template <class I, class W>
std::vector<double> bincount(const std::vector<I>& x, const std::vector<W>& weights,
                             std::size_t minlength = 0) {
  static_assert(std::is_integral_v<I>);
  if (weights.size() != x.size())
    throw ValueError("The weights and list don't have the same length.");
  const std::size_t n = detail::bin_count_length(x, minlength);
  std::vector<double> out(n, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i)
    out[static_cast<std::size_t>(x[i])] += static_cast<double>(weights[i]);
  return out;
}

// Sorted distinct values with the index of each value's first occurrence and its count
// (NaNs, sorted last, count as one value).
template <class T>
struct UniqueCounts {
  std::vector<T> values;
  std::vector<std::size_t> first;
  std::vector<int64_t> counts;
};
template <class T>
UniqueCounts<T> unique_counts(const std::vector<T>& x);

// --- Ordering ----------------------------------------------------------------------------------
// Indices that sort x ascending (descending with `descending`); equal values keep their order
// of appearance. NaN sorts after every number in both directions.
template <class T>
std::vector<std::size_t> argsort_stable(const std::vector<T>& x, bool descending = false) {
  std::vector<std::size_t> idx(x.size());
  std::iota(idx.begin(), idx.end(), std::size_t{0});
  if (descending) {
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(x[a])) return false;
        if (std::isnan(x[b])) return true;
      }
      return x[b] < x[a];
    });
  } else {
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
      return detail::nan_last_less(x[a], x[b]);
    });
  }
  return idx;
}
template <class T>
UniqueCounts<T> unique_counts(const std::vector<T>& x) {
  UniqueCounts<T> u;
  const std::vector<std::size_t> order = argsort_stable(x);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const T& v = x[order[k]];
    const bool same = !u.values.empty() && !detail::nan_last_less(u.values.back(), v) &&
                      !detail::nan_last_less(v, u.values.back());
    if (same) {
      ++u.counts.back();
    } else {
      u.values.push_back(v);
      u.first.push_back(order[k]);  // stable order: the first occurrence comes first
      u.counts.push_back(1);
    }
  }
  return u;
}

// Indices sorted by `primary` ascending, then by `secondary` ascending, then by position
// (stable). Different lengths raise ValueError.
template <class A, class B>
std::vector<std::size_t> lexsort2(const std::vector<A>& primary, const std::vector<B>& secondary) {
  if (primary.size() != secondary.size()) throw ValueError("all keys need to be the same shape");
  std::vector<std::size_t> idx(primary.size());
  std::iota(idx.begin(), idx.end(), std::size_t{0});
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    if (detail::nan_last_less(primary[a], primary[b])) return true;
    if (detail::nan_last_less(primary[b], primary[a])) return false;
    return detail::nan_last_less(secondary[a], secondary[b]);
  });
  return idx;
}

// Position at which v would be inserted into the ascending `sorted` to keep it sorted:
// `right` = false gives the first position whose value is >= v (before equal values), true
// the position after the last value <= v.
template <class T>
std::size_t searchsorted(const std::vector<T>& sorted, T v, bool right = false) {
  auto it = right ? std::upper_bound(sorted.begin(), sorted.end(), v, detail::nan_last_less<T>)
                  : std::lower_bound(sorted.begin(), sorted.end(), v, detail::nan_last_less<T>);
  return static_cast<std::size_t>(it - sorted.begin());
}

// Index of the first smallest / largest element; a NaN counts as the extreme (the first NaN
// wins). An empty sequence raises ValueError.
namespace detail {
template <class T, class Better>
std::size_t arg_extreme(const std::vector<T>& x, const char* what, Better better) {
  if (x.empty()) throw ValueError(std::string("attempt to get ") + what + " of an empty sequence");
  std::size_t best = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if constexpr (std::is_floating_point_v<T>)
      if (std::isnan(x[i])) return i;
    if (better(x[i], x[best])) best = i;
  }
  return best;
}
}  // namespace detail
template <class T>
std::size_t argmin(const std::vector<T>& x) {
  return detail::arg_extreme(x, "argmin", [](const T& a, const T& b) { return a < b; });
}
template <class T>
std::size_t argmax(const std::vector<T>& x) {
  return detail::arg_extreme(x, "argmax", [](const T& a, const T& b) { return b < a; });
}

// --- Order statistics and moments ----------------------------------------------------------------
// Median: the middle value of the sorted values, or (a + b) / 2 of the two middle ones for an
// even count. Empty input or any NaN gives NaN.
double median(std::vector<double> x);
// Percentile q in [0, 100] with linear interpolation: with the values sorted ascending and
// p = (n - 1) * q / 100 (computed as n*f + (1 - f) - 1 with f = q / 100), the result lies
// between the values at floor(p) and floor(p) + 1 at fraction g = p - floor(p), as
// a + (b - a) * g (or b - (b - a) * (1 - g) when g >= 0.5). q outside [0, 100] or NaN raises
// ValueError; empty input or any NaN value gives NaN.
double percentile(std::vector<double> x, double q);
// Several percentiles of the same values (one selection of the values they read).
std::vector<double> percentiles(std::vector<double> x, const std::vector<double>& qs);

// Sum in pairwise blocks of eight (a fixed summation order, so sums are the same on every run),
// mean = sum / n, population variance / standard deviation (divisor n) and the Pearson
// correlation coefficient. Empty input gives NaN for mean, var, std and pearson.
double sum(const std::vector<double>& x);
double mean(const std::vector<double>& x);
double pvariance(const std::vector<double>& x);
double pstdev(const std::vector<double>& x);
// Different lengths raise ValueError; a constant sequence gives NaN.
double pearson(const std::vector<double>& x, const std::vector<double>& y);

// Histogram of x over `bins` equal bins spanning [lo, hi] (the last bin includes hi; values
// outside are ignored; lo == hi widens the range to [lo - 0.5, hi + 0.5]), each value adding
// its weight (1 without weights). bins < 1, lo > hi, or a non-finite bound raises ValueError.
std::vector<double> histogram(const std::vector<double>& x, int bins, double lo, double hi,
                              const std::vector<double>* weights = nullptr);

// --- Interpolation and mask indices --------------------------------------------------------------
// Piecewise-linear interpolation of (xp, fp) at x, xp ascending: below xp[0] the value fp[0],
// above xp.back() the value fp.back(), on a knot its own value, otherwise
// slope * (x - xp[j]) + fp[j] on the interval xp[j] <= x < xp[j+1]. A NaN x gives NaN.
// Empty xp or different lengths raise ValueError.
double interp(double x, const std::vector<double>& xp, const std::vector<double>& fp);
std::vector<double> interp(const std::vector<double>& x, const std::vector<double>& xp,
                           const std::vector<double>& fp);

// Rows and columns of the nonzero pixels of a single-channel grid, in raster order.
struct PixelIndices {
  std::vector<int> rows, cols;
};
template <class T>
PixelIndices nonzero(const Grid<T>& g) {
  PixelIndices out;
  for (int y = 0; y < g.height(); ++y)
    for (int x = 0; x < g.width(); ++x)
      if (g(y, x) != T{}) {
        out.rows.push_back(y);
        out.cols.push_back(x);
      }
  return out;
}

// --- Angles ------------------------------------------------------------------------------------
// Unwraps a sequence of angles: each step d = p[i] - p[i-1] with |d| >= discont is replaced by
// the equivalent step in [-period/2, period/2) (+period/2 when d > 0 lands on the lower end),
// and the corrections accumulate along the sequence. The first value stays as it is.
// discont < period/2 acts as period/2.
std::vector<double> unwrap(const std::vector<double>& p, double discont = std::numbers::pi,
                           double period = 2.0 * std::numbers::pi);

}  // namespace core
