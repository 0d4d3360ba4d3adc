#include "vexel_svg/tracer/detail/window.hpp"

#include <algorithm>

#include "core/filters.hpp"

namespace vexel_svg::tracer::detail {

core::Grid<float> plane(const core::Grid<float>& pic, int c) {
  core::Grid<float> p(pic.height(), pic.width());
  const int C = pic.channels();
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = pic[i * C + c];
  return p;
}

core::Grid<float> local_range(const core::Grid<float>& rgb, int s) {
  core::Grid<float> range(rgb.height(), rgb.width(), 1, 0.0f);
  // The window filters treat every channel on its own, so the three planes are filtered in
  // one go on the picture itself instead of being copied out one by one.
  const int C = rgb.channels();
  const core::Grid<float> hi = core::maximum_filter(rgb, s), lo = core::minimum_filter(rgb, s);
  for (int c = 0; c < 3; ++c)
    for (std::size_t i = 0; i < range.size(); ++i)
      range[i] = std::max(range[i], hi[i * C + c] - lo[i * C + c]);
  return range;
}

}  // namespace vexel_svg::tracer::detail
