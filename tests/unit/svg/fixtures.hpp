#pragma once
// Small geometry fixtures shared by the writer and reader tests.
#include <vector>

#include "core/geometry.hpp"

namespace svgtest {

// A subpath of straight segments from `start` through `pts`.
inline core::Subpath poly(core::Point start, std::vector<core::Point> pts) {
  core::Subpath sp{start, {}};
  for (core::Point p : pts) sp.segs.push_back(core::Segment::line(p));
  return sp;
}
// An axis-aligned square of side s at (x, y), its last segment ending on its start.
inline core::Subpath square(double x, double y, double s) {
  return poly({x, y}, {{x + s, y}, {x + s, y + s}, {x, y + s}, {x, y}});
}

}  // namespace svgtest
