#include "vexel_svg/tracer/input/window.hpp"

#include <algorithm>
#include <vector>

#include "core/filters.hpp"
#include "core/threads.hpp"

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

void local_range_bands(const core::Grid<float>& rgb, int s,
                       const std::function<void(int, const float*)>& row, int row_step,
                       int band_rows) {
  const int h = rgb.height();
  if (row_step < 1) row_step = 1;
  if (band_rows < 1) band_rows = 1;
  const int bands = h > 0 ? (h + band_rows - 1) / band_rows : 0;
  if (bands <= 1) {
    local_range_rows(rgb, s, row, row_step);
    return;
  }
  // A row's window reads s / 2 rows above it and s - 1 - s / 2 below; a band copied with that
  // many rows on either side (clipped at the picture's edges) gives its own rows exactly as the
  // whole picture does, whatever happens at the copy's cut edges. The copy starts on a multiple
  // of row_step, so its wanted rows are the copy's own multiples of row_step.
  const long long above = s / 2, below = s - 1 - s / 2;
  core::parallel_for(bands, [&](int b) {
    const int y0 = b * band_rows, y1 = std::min(h, y0 + band_rows);
    long long top = std::max(0LL, y0 - above);
    top -= top % row_step;
    const long long bottom = std::min<long long>(h, y1 + below);
    core::Grid<float> part(static_cast<int>(bottom - top), rgb.width(), rgb.channels());
    std::copy(rgb.row(static_cast<int>(top)), rgb.row(static_cast<int>(top)) + part.size(),
              part.data());
    local_range_rows(part, s, [&](int y, const float* r) {
      const int at = y + static_cast<int>(top);
      if (at >= y0 && at < y1) row(at, r);
    }, row_step);
  });
}

int local_range_band_rows(const core::Grid<float>& rgb, int s) {
  // About 64K pixels a band, and bands several windows tall so that the copied rows above and
  // below stay a small part of the work; a window as tall as the picture keeps one band.
  const int h = rgb.height();
  const long long by_pixels = 1 + (1LL << 16) / (static_cast<long long>(rgb.width()) + 1);
  const long long rows = std::max<long long>(by_pixels, 4LL * std::max(s, 1));
  return static_cast<int>(std::min<long long>(std::max(h, 1), rows));
}

core::Grid<float> local_range(const core::Grid<float>& rgb, int s) {
  core::Grid<float> range(rgb.height(), rgb.width(), 1, 0.0f);
  local_range_bands(rgb, s, [&](int y, const float* r) { std::copy(r, r + rgb.width(), range.row(y)); },
                    1, local_range_band_rows(rgb, s));
  return range;
}

core::Mask local_range_at_least(const core::Grid<float>& rgb, int s, float threshold) {
  core::Mask m(rgb.height(), rgb.width());
  const int w = rgb.width();
  local_range_bands(rgb, s, [&](int y, const float* r) {
    uint8_t* out = m.row(y);
    for (int x = 0; x < w; ++x) out[x] = r[x] >= threshold;
  }, 1, local_range_band_rows(rgb, s));
  return m;
}

}  // namespace vexel_svg::tracer::detail
