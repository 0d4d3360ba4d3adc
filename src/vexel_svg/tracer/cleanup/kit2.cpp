#include "vexel_svg/tracer/cleanup/kit2.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/labeling.hpp"
#include "core/numbers.hpp"

namespace vexel_svg::tracer::cleanup_detail {

int odd_window(double window) {
  if (!std::isfinite(window)) return 3;
  // Windows far beyond any picture are cut off by the filters anyway; keep the cast in range.
  const double r = core::rhe(std::clamp(window, -1e9, 1e9));
  return std::max(static_cast<int>(r) | 1, 3);
}

int neighbour_bands(int h, int w) {
  return core::row_band_count(h, static_cast<long long>(h) * w, 1 << 17);
}

std::vector<std::array<double, 3>> lab_rows(const std::vector<std::array<double, 3>>& mean) {
  std::vector<std::array<double, 3>> lab(mean.size());
  for (std::size_t k = 0; k < mean.size(); ++k) {
    const auto l = lab_of(mean[k]);
    lab[k] = {l[0], l[1], l[2]};
  }
  return lab;
}

}  // namespace vexel_svg::tracer::cleanup_detail
