// Level lines: a line within AXIS_DEG of the horizontal or vertical is made exactly level by
// moving both ends to their mean height (or abscissa); cubic handles follow their end points
// so curves keep joining the lines with the same tangents.
#include <cmath>
#include <numbers>

#include "vexel_svg/reshape/detail.hpp"

namespace vexel_svg::reshape {

Subpath _level_lines(Point start, const std::vector<Segment>& segs, double /*px*/,
                     std::optional<double> tol) {
  const std::size_t n = segs.size();
  Polyline pts;
  pts.reserve(n + 1);
  pts.push_back(start);
  for (const Segment& s : segs) pts.push_back(s.p);
  // In a closed loop the last end and the start are one point: moving one moves the other.
  const Point gap = pts[n] - pts[0];
  const bool closed = std::hypot(gap.x, gap.y) < 1e-6;
  const auto at = [&](std::size_t k) -> Point& { return closed && k == n ? pts[0] : pts[k]; };
  const double lim = std::tan(AXIS_DEG * std::numbers::pi / 180.0);

  for (std::size_t i = 0; i < n; ++i) {
    if (segs[i].kind != 'L') continue;
    Point& a = at(i);
    Point& b = at(i + 1);
    const double dx = std::abs(b.x - a.x), dy = std::abs(b.y - a.y);
    if (tol && std::min(dx, dy) / 2.0 > *tol) continue;
    if (dx > 1e-9 && dy / dx <= lim && dy > 1e-9) {
      const double m = (a.y + b.y) / 2.0;
      a.y = m;
      b.y = m;
    } else if (dy > 1e-9 && dx / dy <= lim && dx > 1e-9) {
      const double m = (a.x + b.x) / 2.0;
      a.x = m;
      b.x = m;
    }
  }

  std::vector<Segment> out;
  out.reserve(n);
  Point prev = at(0);
  for (std::size_t i = 0; i < n; ++i) {
    const Point end = at(i + 1);
    if (segs[i].kind == 'C') {
      const Point old0 = i == 0 ? start : segs[i - 1].p;
      const Point old1 = segs[i].p;
      out.push_back(Segment::cubic(segs[i].c1 + (prev - old0), segs[i].c2 + (end - old1), end));
    } else {
      out.push_back(Segment::line(end));
    }
    prev = end;
  }
  return {at(0), out};
}

}  // namespace vexel_svg::reshape
