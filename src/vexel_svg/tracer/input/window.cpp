#include "vexel_svg/tracer/input/window.hpp"

#include <algorithm>
#include <vector>

#include "core/filters.hpp"

namespace vexel_svg::tracer::detail {

core::Grid<float> plane(const core::Grid<float>& pic, int c) {
  core::Grid<float> p(pic.height(), pic.width());
  const int C = pic.channels();
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = pic[i * C + c];
  return p;
}

namespace {

constexpr std::size_t kBlock = 4;  // fixed inner counts: loops the compiler vectorises at -O2

inline float raise(float r, float v) { return r < v ? v : r; }  // std::max(r, v)

// The spread of each of the w pixels of a row of n = w * C values (C >= 3) from its window
// minima and maxima: +0 raised in turn to the differences of channels 0, 1 and 2 (the steps of
// a per-pixel loop, in its order, so also NaN comes out the same). The raising is done at every
// position of the row so that it runs on contiguous values; pixel x keeps position C x.
void spread_row(const float* lo, const float* hi, std::size_t n, int C, int w,
                float* __restrict d, float* __restrict m, float* __restrict out) {
  std::size_t k = 0;
  for (; k + kBlock <= n; k += kBlock)
    for (std::size_t j = 0; j < kBlock; ++j) d[k + j] = hi[k + j] - lo[k + j];
  for (; k < n; ++k) d[k] = hi[k] - lo[k];
  const std::size_t last = n - 2;  // positions with two more values after them
  for (k = 0; k + kBlock <= last; k += kBlock)
    for (std::size_t j = 0; j < kBlock; ++j)
      m[k + j] = raise(raise(raise(0.0f, d[k + j]), d[k + j + 1]), d[k + j + 2]);
  for (; k < last; ++k) m[k] = raise(raise(raise(0.0f, d[k]), d[k + 1]), d[k + 2]);
  for (int x = 0; x < w; ++x) out[x] = m[static_cast<std::size_t>(x) * C];
}

}  // namespace

void local_range_rows(const core::Grid<float>& rgb, int s,
                      const std::function<void(int, const float*)>& row, int row_step) {
  const int C = rgb.channels(), w = rgb.width();
  const std::size_t n = static_cast<std::size_t>(w) * C;
  std::vector<float> d(n), m(n), range(static_cast<std::size_t>(w));
  // Both extremes of all channels come from one pass over the interleaved picture.
  core::window_extremes<float>(rgb, s, core::Border::Reflect, true, true,
                               [&](int y, const float* lo, const float* hi) {
                                 spread_row(lo, hi, n, C, w, d.data(), m.data(), range.data());
                                 row(y, range.data());
                               },
                               row_step);
}

core::Grid<float> local_range(const core::Grid<float>& rgb, int s) {
  core::Grid<float> range(rgb.height(), rgb.width(), 1, 0.0f);
  local_range_rows(rgb, s, [&](int y, const float* r) { std::copy(r, r + rgb.width(), range.row(y)); });
  return range;
}

}  // namespace vexel_svg::tracer::detail
