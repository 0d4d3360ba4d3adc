#pragma once
// Small outlines for the fairing tests.
#include <cmath>
#include <numbers>
#include <vector>

#include "core/geometry.hpp"
#include "vexel_svg/fair/fair.hpp"
#include "vexel_svg/fair/fair_detail.hpp"

namespace fair_test {

using core::Point;
using core::Segment;
using vexel_svg::fair::FairSegment;

inline constexpr double pi = std::numbers::pi;

// The circular arc of radius r about c from angle t0 to t1 (radians, y down) as n cubics.
inline std::vector<FairSegment> arc(Point c, double r, double t0, double t1, int n) {
  std::vector<FairSegment> out;
  const double d = (t1 - t0) / n;
  const double h = 4.0 / 3.0 * std::tan(d / 4.0) * r;
  for (int k = 0; k < n; ++k) {
    const double a = t0 + k * d, b = a + d;
    const Point p0 = c + r * Point{std::cos(a), std::sin(a)};
    const Point p3 = c + r * Point{std::cos(b), std::sin(b)};
    const Point c1 = p0 + h * Point{-std::sin(a), std::cos(a)};
    const Point c2 = p3 - h * Point{-std::sin(b), std::cos(b)};
    out.push_back(FairSegment::cubic(p0, c1, c2, p3));
  }
  return out;
}

// Segments of FairSegments (their starts dropped).
inline std::vector<Segment> segs_of(const std::vector<FairSegment>& f) {
  return vexel_svg::fair::_plain(f);
}

// n points evenly spaced on the ellipse with semi-axes a, b about c, first axis at angle rot.
inline std::vector<Point> ellipse_points(Point c, double a, double b, double rot, int n,
                                         bool clockwise = true) {
  std::vector<Point> P;
  const Point u{std::cos(rot), std::sin(rot)}, v{-u.y, u.x};
  for (int k = 0; k < n; ++k) {
    const double t = (clockwise ? 1 : -1) * 2 * pi * k / n;
    P.push_back(c + a * std::cos(t) * u + b * std::sin(t) * v);
  }
  return P;
}

// Shoelace area (positive for clockwise on screen, y down) of a subpath's anchors and handles
// flattened by 16 samples per cubic.
inline double signed_area(const core::Subpath& s) {
  std::vector<Point> P{s.start};
  Point cur = s.start;
  for (const Segment& g : s.segs) {
    if (g.kind == 'C') {
      const auto B = vexel_svg::fair::_bez_points({cur, g.c1, g.c2, g.p});
      P.insert(P.end(), B.begin() + 1, B.end());
    } else {
      P.push_back(g.p);
    }
    cur = g.p;
  }
  double S = 0;
  for (std::size_t i = 0; i < P.size(); ++i) {
    const Point a = P[(i + P.size() - 1) % P.size()], b = P[i];
    S += a.x * b.y - b.x * a.y;
  }
  return S / 2;
}

}  // namespace fair_test
