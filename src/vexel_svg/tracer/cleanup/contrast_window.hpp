#pragma once
// The side of the square window in which the passes measure local contrast (module-private to
// the cleanup passes and their tests).
#include <algorithm>
#include <cmath>

#include "core/numbers.hpp"

namespace vexel_svg::tracer::cleanup_detail {

// Side of a square contrast window: `window` rounded half to even, its lowest bit set, at least
// 3 (2.0 -> 3, 4.0 -> 5, 5.5 -> 7). A window that is not a number gives 3.
inline int odd_window(double window) {
  if (!std::isfinite(window)) return 3;
  // Windows far beyond any picture are cut off by the filters anyway; keep the cast in range.
  const double r = core::rhe(std::clamp(window, -1e9, 1e9));
  return std::max(static_cast<int>(r) | 1, 3);
}

}  // namespace vexel_svg::tracer::cleanup_detail
