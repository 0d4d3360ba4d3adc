#pragma once
// Separable filters on lines and grids with explicit border rules: Gaussian smoothing and
// minimum / maximum / uniform (box mean) windows.
//
// Border rules (how a line a b c d continues beyond its ends, as often as the window needs,
// also past the full length of the line):
//   Reflect  d c b a | a b c d | d c b a   (the edge value repeats once; the default)
//   Mirror     d c b | a b c d | c b a     (mirrored about the edge value, which is not repeated)
//   Nearest  a a a a | a b c d | d d d d
//   Constant k k k k | a b c d | k k k k   (k = cval)
//   Wrap     a b c d | a b c d | a b c d   (periodic)
// A line of length 1 continues with its value under Reflect, Mirror, Nearest and Wrap.
//
// Grids are filtered channel by channel (channels never mix); the row axis (0, along y) is
// filtered first, then the column axis (1, along x), and the intermediate result is stored in
// the grid's element type (so float grids round to float between the two passes), while every
// single output value is accumulated in double.
#include <cstdint>
#include <functional>
#include <vector>

#include "core/grid.hpp"

namespace core {

enum class Border { Reflect, Mirror, Nearest, Constant, Wrap };

// Source index for position i (any integer, possibly far outside) of a line of length n >= 1
// under `mode`; -1 means "the constant value" (Constant mode outside 0 .. n-1).
long long border_index(long long i, long long n, Border mode);

// --- Gaussian ----------------------------------------------------------------------------------
// Radius of the kernel for `sigma` and `truncate` (4 standard deviations by default):
// int(truncate * sigma + 0.5), truncating toward zero.
int gaussian_radius(double sigma, double truncate = 4.0);
// The normalised weights exp(-x^2 / (2 sigma^2)) for x = -radius .. radius, divided by their sum
// (2 * radius + 1 values). sigma must be > 0.
std::vector<double> gaussian_kernel1d(double sigma, int radius);

// 1-D Gaussian smoothing of a line. sigma < 0 or NaN raises ValueError; sigma == 0 (up to
// 1e-15) returns the line unchanged. An empty line returns empty.
// out[i] = w[0] * in[i] + sum_{j=1..r} w[j] * (in[i-j] + in[i+j]) (the kernel is symmetric).
template <class T>
std::vector<T> gaussian_filter1d(const std::vector<T>& line, double sigma,
                                 Border mode = Border::Reflect, double cval = 0.0,
                                 double truncate = 4.0);
// 1-D Gaussian along one axis of a grid (axis 0 = along y / down the columns, 1 = along x).
template <class T>
Grid<T> gaussian_filter1d(const Grid<T>& g, double sigma, int axis,
                          Border mode = Border::Reflect, double cval = 0.0,
                          double truncate = 4.0);
// 2-D Gaussian with its own standard deviation per axis: sigma_y along rows (axis 0), then
// sigma_x along columns (axis 1). An axis with sigma 0 is left as it is.
// An upper bound on the magnitude of gaussian_filter(g, sigma, Border::Constant, 0.0) at any
// pixel of a grid of `rows` x `cols` values no larger than `most` in magnitude: `most` times,
// along each axis, the sum of the kernel's largest weights, as many as the axis has values
// (all that a window can meet with zeros outside). Exact arithmetic; callers leave a margin
// for the rounding of the passes. sigma must be > 0.
double gaussian_peak_bound(double most, int rows, int cols, double sigma);

template <class T>
Grid<T> gaussian_filter(const Grid<T>& g, double sigma_y, double sigma_x,
                        Border mode = Border::Reflect, double cval = 0.0, double truncate = 4.0);
template <class T>
Grid<T> gaussian_filter(const Grid<T>& g, double sigma, Border mode = Border::Reflect,
                        double cval = 0.0, double truncate = 4.0) {
  return gaussian_filter(g, sigma, sigma, mode, cval, truncate);
}
// Instantiated for T = float and double.

// Rows y0 .. y1-1 (clipped to the picture) of gaussian_filter(g, sigma) with the default border
// and truncation, for a float picture of h x w x channels values in row-major order at `data`:
// row(y, values) is called for each row in increasing order, the values valid during the call.
// The numbers are the whole filter's, for passes that read the smoothed picture a few rows at a
// time and need no smoothed copy of it.
void gaussian_rows(const float* data, int h, int w, int channels, double sigma, int y0, int y1,
                   const std::function<void(int, const float*)>& row);

// out[i] = mid[i] * c[0] + (lo[j][i] + hi[j][i]) * c[j] for j = r .. 1, added in that order in
// double and stored in single precision, for i in [b, e): one line of a symmetric kernel's sums
// over 2r + 1 lines, with gaussian_filter's operations and roundings (wide lanes where the
// processor has them, never a fused multiply-add). Instantiated for S = float and double.
template <class S>
void symmetric_window_sums(const S* mid, const S* const* lo, const S* const* hi, const double* c,
                           int r, std::size_t b, std::size_t e, float* out);

// --- Minimum, maximum, uniform -----------------------------------------------------------------
// A window of `size` >= 1 samples at position i covers i - size/2 .. i + size - 1 - size/2
// (size/2 rounded down: an even window has one more sample before the centre than after).
// size < 1 raises ValueError. Outside samples follow `mode` (Reflect and Nearest amount to
// clipping the window at the line's end for minimum and maximum, and so does Mirror for odd
// sizes; an even window mirrored at the start reaches one sample past its clipped end).
// The grid forms use a square size x size window (rows first, then columns).
//
// minimum / maximum: instantiated for uint8_t, int32_t, float and double.
template <class T>
std::vector<T> minimum_filter1d(const std::vector<T>& line, int size,
                                Border mode = Border::Reflect, double cval = 0.0);
template <class T>
std::vector<T> maximum_filter1d(const std::vector<T>& line, int size,
                                Border mode = Border::Reflect, double cval = 0.0);
template <class T>
Grid<T> minimum_filter(const Grid<T>& g, int size, Border mode = Border::Reflect,
                       double cval = 0.0);
template <class T>
Grid<T> maximum_filter(const Grid<T>& g, int size, Border mode = Border::Reflect,
                       double cval = 0.0);
// Along one axis of a grid (axis 0 = along y, 1 = along x).
template <class T>
Grid<T> minimum_filter1d(const Grid<T>& g, int size, int axis, Border mode = Border::Reflect,
                         double cval = 0.0);
template <class T>
Grid<T> maximum_filter1d(const Grid<T>& g, int size, int axis, Border mode = Border::Reflect,
                         double cval = 0.0);

// Both extremes of the size x size window around every pixel, a row at a time and without
// full-size temporaries: `row(y, lo, hi)` is called for y = 0, 1, ..., h - 1 with the window
// minimum (lo) and maximum (hi) of row y, width * channels values each in the grid's layout;
// lo or hi is null when not asked for. `mode` must cut the window at the edge (Reflect,
// Nearest, or Mirror with an odd size; anything else raises ValueError). The values are those
// of minimum_filter / maximum_filter, except that where a window's extreme is zero either
// sign of zero may come out. A grid holding NaN (or infinities) is handed to those filters
// instead, once its first non-finite row is met: the rows are then delivered again from 0.
// With row_step > 1 only the rows y that are multiples of row_step are delivered (the others
// cost only the window's running state), with the same values.
// Instantiated for uint8_t, int32_t, float and double.
template <class T>
void window_extremes(const Grid<T>& g, int size, Border mode, bool want_min, bool want_max,
                     const std::function<void(int, const T*, const T*)>& row, int row_step = 1);

// uniform: the mean of the window, as a running sum in double: out[0] = sum(window 0) / size,
// then out[i] = out[i-1] + (in[i + size-1-size/2] - in[i-1-size/2]) / size.
// Instantiated for float and double.
template <class T>
std::vector<T> uniform_filter1d(const std::vector<T>& line, int size,
                                Border mode = Border::Reflect, double cval = 0.0);
template <class T>
Grid<T> uniform_filter1d(const Grid<T>& g, int size, int axis, Border mode = Border::Reflect,
                         double cval = 0.0);
template <class T>
Grid<T> uniform_filter(const Grid<T>& g, int size, Border mode = Border::Reflect,
                       double cval = 0.0);

}  // namespace core
