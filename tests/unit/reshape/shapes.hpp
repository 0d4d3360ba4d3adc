#pragma once
// Small outlines that the reshape tests build for themselves.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "vexel_svg/fair/fair.hpp"
#include "vexel_svg/reshape/reshape.hpp"

namespace reshape_test {

using core::Point;
using core::Polyline;
using core::Segment;
using core::Subpath;
using vexel_svg::reshape::Shape;

inline constexpr double pi = std::numbers::pi;

// A closed ring of lines through the points, ending exactly on the first.
inline Subpath ring(const std::vector<Point>& pts) {
  Subpath s{pts[0], {}};
  for (std::size_t i = 1; i < pts.size(); ++i) s.segs.push_back(Segment::line(pts[i]));
  s.segs.push_back(Segment::line(pts[0]));
  return s;
}

inline Subpath rect(double x0, double y0, double x1, double y1) {
  return ring({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// A circle of four cubic quarters about c, clockwise on screen.
inline Subpath circle(Point c, double r) {
  Subpath s = vexel_svg::fair::_ellipse_loop(r, r);
  s.start = s.start + c;
  for (Segment& g : s.segs) g.c1 = g.c1 + c, g.c2 = g.c2 + c, g.p = g.p + c;
  return s;
}

// The same subpath run the other way round.
inline Subpath reversed(const Subpath& s) {
  Subpath r{s.segs.back().p, {}};
  std::vector<Point> starts{s.start};
  for (const Segment& g : s.segs) starts.push_back(g.p);
  for (std::size_t i = s.segs.size(); i-- > 0;) {
    const Segment& g = s.segs[i];
    r.segs.push_back(g.kind == 'C' ? Segment::cubic(g.c2, g.c1, starts[i])
                                   : Segment::line(starts[i]));
  }
  return r;
}

// Points on a polyline through `pts` in order, one every `step` (a closed loop when the last
// equals the first).
inline Polyline walk(const std::vector<Point>& pts, double step) {
  Polyline out;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    const Point d = pts[i + 1] - pts[i];
    const int n = std::max(1, static_cast<int>(std::round(std::hypot(d.x, d.y) / step)));
    for (int k = 0; k < n; ++k) out.push_back(pts[i] + (static_cast<double>(k) / n) * d);
  }
  return out;
}

inline std::string kinds(const Subpath& s) {
  std::string k;
  for (const Segment& g : s.segs) k += g.kind;
  return k;
}

inline double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace reshape_test
