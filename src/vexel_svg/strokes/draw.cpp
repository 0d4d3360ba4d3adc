/*
 * Paints stroke centre lines into a mask and measures their length, both by sampling each cubic at
 * even parameters and joining the samples with straight chords. In as_stroke the measured lengths
 * come first: the region's area divided by their sum gives the width at which the lines are then
 * painted and compared with the region.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/draw.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "vexel_svg/strokes/strokes.hpp"
#include "vexel_svg/strokes/strokes_detail.hpp"

namespace vexel_svg::strokes {

using core::Point;
using core::Segment;
using core::Subpath;

namespace {

// Centre lines hold cubics only (straight pieces are straight cubics); anything else is a
// caller's mistake that must not be drawn or measured as something else.
const Segment& cubic_only(const Segment& sg) {
  if (!sg.is_cubic()) throw core::ValueError("not enough values to unpack (expected 3, got 1)");
  return sg;
}

// The last value is n / n, exactly 1, so a sampled cubic ends on its own end point.
std::vector<double> even_steps(int n, bool with_zero) {
  std::vector<double> t;
  for (int i = with_zero ? 0 : 1; i <= n; ++i) t.push_back(static_cast<double>(i) / n);
  return t;
}

}  // namespace

core::Mask _draw_stroke(const std::vector<Subpath>& subpaths, double width, int h, int w) {
  if (h < 0 || w < 0) throw core::ValueError("negative dimensions are not allowed");
  core::Mask m(h, w);
  const double r = width / 2.0;
  const int lw = std::max(1, core::rhe_int(width));
  // Parameter 0 is left out because pts already ends with the point the cubic starts from.
  const std::vector<double> t = even_steps(8, false);
  for (const Subpath& sp : subpaths) {
    std::vector<Point> pts{sp.start};
    Point cur = sp.start;
    for (const Segment& s : sp.segs) {
      const Segment& sg = cubic_only(s);
      const std::vector<Point> q = core::bez({cur, sg.c1, sg.c2, sg.p}, t);
      pts.insert(pts.end(), q.begin(), q.end());
      cur = sg.p;
    }
    // A subpath without segments has one point and no line; the discs below still leave a dot.
    if (pts.size() > 1) core::draw_polyline(m, pts, lw, true);
    for (const Point& e : {pts.front(), pts.back()})
      core::fill_ellipse(m, e.x - r, e.y - r, e.x + r, e.y + r);
  }
  return m;
}

double _curve_length(const Subpath& sp) {
  // Zero is included here, or the chord from the start to the first sample would be missing from
  // the sum.
  const std::vector<double> t = even_steps(16, true);
  double total = 0.0;
  Point cur = sp.start;
  for (const Segment& s : sp.segs) {
    const Segment& sg = cubic_only(s);
    const std::vector<Point> q = core::bez({cur, sg.c1, sg.c2, sg.p}, t);
    for (size_t i = 1; i < q.size(); ++i) total += std::hypot(q[i].x - q[i - 1].x, q[i].y - q[i - 1].y);
    cur = sg.p;
  }
  return total;
}

}  // namespace vexel_svg::strokes
