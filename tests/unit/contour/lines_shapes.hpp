#pragma once
// Outline fixtures shared by the line, fillet and assembly tests.
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/geometry.hpp"
#include "vexel_svg/contour/lines.hpp"

namespace lines_test {

// A rounded square: straight sides of 8 px (9 points each), quarter-circle corners of radius 10
// (15 inner points each), clockwise on screen, closed (first point repeated at the end); and its
// four side runs, the first starting at point 0.
inline std::pair<core::Polyline, std::vector<vexel_svg::contour::LineRun>> rounded_square() {
  using core::Point;
  core::Polyline P;
  std::vector<vexel_svg::contour::LineRun> runs;
  const Point dirs[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  const Point starts[4] = {{-4, -14}, {14, -4}, {4, 14}, {-14, 4}};
  const Point centres[4] = {{4, -4}, {4, 4}, {-4, 4}, {-4, -4}};
  for (int s = 0; s < 4; ++s) {
    const int i0 = static_cast<int>(P.size());
    for (int k = 0; k <= 8; ++k) P.push_back(starts[s] + dirs[s] * static_cast<double>(k));
    runs.push_back({i0, i0 + 8, P[static_cast<size_t>(i0)], P.back(), dirs[s]});
    for (int k = 1; k < 16; ++k) {
      const double a = -std::numbers::pi / 2 + s * std::numbers::pi / 2 + k * std::numbers::pi / 32;
      P.push_back(centres[s] + Point{10 * std::cos(a), 10 * std::sin(a)});
    }
  }
  P.push_back(P.front());
  return {P, runs};
}

// Both coordinates within `tol`.
inline void expect_near(core::Point a, core::Point b, double tol = 1e-9) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
}

}  // namespace lines_test
