/*
 * Splits a channel out of an interleaved picture and measures local contrast as the largest
 * channel spread in a window. The row version streams its results through a callback, and
 * local_range collects those rows into a grid.
 */
#include "vexel_svg/tracer/detail/window.hpp"

#include <algorithm>
#include <vector>

#include "core/filters.hpp"

namespace vexel_svg::tracer::detail {

core::Grid<float> plane(const core::Grid<float>& pic, int c) {
  core::Grid<float> p(pic.height(), pic.width());
  const int C = pic.channels();
  // Samples are interleaved: with 3 channels and c = 1, pixel 4 comes from index 13.
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = pic[i * C + c];
  return p;
}

void local_range_rows(const core::Grid<float>& rgb, int s,
                      const std::function<void(int, const float*)>& row) {
  const int C = rgb.channels(), w = rgb.width();
  // One buffer serves every row, so the callback must copy what it wants to keep.
  std::vector<float> range(static_cast<std::size_t>(w));
  // Both extremes of all channels come from one pass over the interleaved picture.
  core::window_extremes<float>(rgb, s, core::Border::Reflect, true, true,
                        [&](int y, const float* lo, const float* hi) {
                          for (int x = 0; x < w; ++x) {
                            const std::size_t i = static_cast<std::size_t>(x) * C;
                            float r = 0.0f;
                            // Spreads of 0.1, 0.4 and 0 give 0.4. Channels past the third are
                            // skipped, and fewer than three would break the indexing.
                            for (int c = 0; c < 3; ++c) r = std::max(r, hi[i + c] - lo[i + c]);
                            range[x] = r;
                          }
                          row(y, range.data());
                        });
}

core::Grid<float> local_range(const core::Grid<float>& rgb, int s) {
  core::Grid<float> range(rgb.height(), rgb.width(), 1, 0.0f);
  local_range_rows(rgb, s, [&](int y, const float* r) { std::copy(r, r + rgb.width(), range.row(y)); });
  return range;
}

}  // namespace vexel_svg::tracer::detail
