#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "vexel_svg/strokes/strokes.hpp"
#include "vexel_svg/strokes/strokes_detail.hpp"

namespace vexel_svg::strokes {

using core::Point;
using core::Segment;
using core::Subpath;

namespace {

using core::norm;

// The larger of m and v; a NaN on either side wins, so that it reaches the checked cast.
double top(double m, double v) {
  if (std::isnan(m)) return m;
  return std::isnan(v) || v > m ? v : m;
}

Point unit_or_zero(Point t) { return t / std::max(norm(t), 1e-9); }

// The straight piece from a to b as a cubic with handles at a third and two thirds.
Segment straight_cubic(Point a, Point b) {
  const Point ch = b - a;
  return Segment::cubic(a + ch / 3.0, a + 2.0 * ch / 3.0, b);
}

}  // namespace

std::optional<Subpath> fit_polyline(const std::vector<Point>& pts, double err) {
  // A repeat is measured against its predecessor in the input, so a slow creep of tiny steps
  // is dropped as a whole.
  std::vector<Point> p;
  for (size_t i = 0; i < pts.size(); ++i)
    if (i == 0 || norm(pts[i] - pts[i - 1]) > 1e-9) p.push_back(pts[i]);
  const int n = static_cast<int>(p.size());
  if (n < 2) return std::nullopt;
  const int k = std::min(4, std::max(1, n / 4));
  const Point t0 = unit_or_zero(p[static_cast<size_t>(std::min(k, n - 1))] - p.front());
  const Point t1 = unit_or_zero(p.back() - p[static_cast<size_t>(std::max(0, n - 1 - k))]);
  Subpath sp{p.front(), {}};
  for (const CubicTo& c : _fit_cubic(p, t0, t1, err)) sp.segs.push_back(Segment::cubic(c.c1, c.c2, c.end));
  return sp;
}

std::optional<Subpath> _designer_line(const std::vector<Point>& pts, double err, double unit,
                                      const Snapper& snap) {
  if (pts.empty()) return std::nullopt;
  const Point a = pts.front(), b = pts.back();
  const bool closed = norm(b - a) < 1.0 && pts.size() > 8;
  if (closed) {
    std::vector<Subpath> sub{Subpath{a, {}}};
    for (size_t i = 1; i < pts.size(); ++i) sub[0].segs.push_back(Segment::line(pts[i]));
    double ymax = a.y, xmax = a.x;
    for (const Point& q : pts) {
      xmax = top(xmax, q.x);
      ymax = top(ymax, q.y);
    }
    // Nothing lies over any part of the line, so every subpath may be considered. Checked
    // casts: a coordinate that is not a number or too large must not size a raster.
    const int64_t lh = core::to_int64(ymax) + 4, lw = core::to_int64(xmax) + 4;
    if (lh < 0 || lw < 0) throw core::ValueError("negative dimensions are not allowed");
    if (lh > std::numeric_limits<int>::max() || lw > std::numeric_limits<int>::max())
      throw core::OverflowError("integer out of range");
    const core::Mask later(static_cast<int>(lh), static_cast<int>(lw));
    auto [snapped, count] = snap(sub, later, unit);
    if (count > 0 && !snapped.empty()) {
      const Subpath& s = snapped.front();
      Subpath out{s.start, {}};
      Point cur = s.start;
      for (const Segment& sg : s.segs) {
        out.segs.push_back(sg.is_cubic() ? sg : straight_cubic(cur, sg.end()));
        cur = sg.end();
      }
      return out;
    }
  } else {
    const Point ch = b - a;
    const double cl = norm(ch);
    if (cl > 0.0) {
      // Distance from the infinite line through the ends: points that run on past an end
      // along the same line still count as on it.
      double dev = 0.0;
      for (const Point& q : pts)
        dev = std::max(dev, std::abs(ch.x * (q.y - a.y) - ch.y * (q.x - a.x)) / cl);
      if (dev <= err) return Subpath{a, {straight_cubic(a, b)}};
    }
  }
  return fit_polyline(pts, err);
}

}  // namespace vexel_svg::strokes
