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

}  // namespace contour_test
