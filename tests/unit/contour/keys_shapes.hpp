#pragma once
// Outline fixtures of the key-point fitter tests.
#include <cmath>
#include <numbers>

#include "core/geometry.hpp"

namespace keys_test {

// n points evenly on the circle (c, r), growing angle (clockwise on screen, positive area).
inline core::Polyline circle(core::Point c, double r, int n) {
  core::Polyline P;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    P.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  return P;
}

// The axis-aligned square with corner `o` and side `s`, sampled every `step` along its edges,
// starting at `o` and running clockwise on screen (x first, then y).
inline core::Polyline square(core::Point o, double s, double step = 1.0) {
  core::Polyline P;
  const core::Point c[4] = {o, {o.x + s, o.y}, {o.x + s, o.y + s}, {o.x, o.y + s}};
  const int per = static_cast<int>(std::lround(s / step));
  for (int e = 0; e < 4; ++e)
    for (int q = 0; q < per; ++q) P.push_back(c[e] + (c[(e + 1) % 4] - c[e]) * (double(q) / per));
  return P;
}

inline bool finite(const core::Subpath& sp) {
  auto ok = [](core::Point p) { return std::isfinite(p.x) && std::isfinite(p.y); };
  if (!ok(sp.start)) return false;
  for (const auto& s : sp.segs)
    if (!ok(s.p) || !ok(s.c1) || !ok(s.c2)) return false;
  return true;
}

}  // namespace keys_test
