#pragma once
// Outline fixtures shared by the contour tests.
#include <cmath>
#include <numbers>

#include "core/geometry.hpp"

namespace contour_test {

inline constexpr double pi = std::numbers::pi;

// n points evenly on the circle of radius r about the origin, from angle 0.
inline core::Polyline circle(double r, int n) {
  core::Polyline P;
  for (int i = 0; i < n; ++i)
    P.push_back({r * std::cos(2 * pi * i / n), r * std::sin(2 * pi * i / n)});
  return P;
}

// Signed shoelace area in the y-down frame: positive for loops running clockwise on screen.
inline double area(const core::Polyline& P) {
  double a = 0;
  for (std::size_t k = 0; k < P.size(); ++k) {
    const core::Point p = P[k], q = P[(k + 1) % P.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return a / 2;
}

}  // namespace contour_test
