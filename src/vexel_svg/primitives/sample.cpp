// How outlines become point sequences for measuring, and how point sequences become pixels.
// Every distance, coverage and notch test of the snapper and the hidden-outline smoothing reads
// outlines through these conventions: lines are sampled as densely as curves, so a traced
// polygon and its cubic replacement are measured alike.
#include <algorithm>
#include <cmath>

#include "core/bezier.hpp"
#include "core/draw.hpp"
#include "vexel_svg/primitives/primitives.hpp"
#include "vexel_svg/primitives/primitives_detail.hpp"

namespace vexel_svg::primitives {

namespace {

using core::norm;

bool finite(const Polyline& pts) {
  return std::all_of(pts.begin(), pts.end(),
                     [](const Point& q) { return std::isfinite(q.x) && std::isfinite(q.y); });
}

}  // namespace

Polyline _flatten(Point start, const std::vector<Segment>& segs, int n) {
  Polyline out;
  out.reserve(1 + static_cast<size_t>(n) * segs.size());
  out.push_back(start);
  Point cur = start;
  for (const Segment& s : segs) {
    for (int k = 1; k <= n; ++k) {
      const double t = k == n ? 1.0 : static_cast<double>(k) / n;
      if (s.is_cubic()) {
        out.push_back(core::bez_at({cur, s.c1, s.c2, s.p}, t));
      } else {
        out.push_back(cur + t * (s.p - cur));
      }
    }
    cur = s.p;
  }
  return out;
}

Polyline _seg_points(Point start, const Segment& seg, int n) {
  Polyline p = _flatten(start, {seg}, n);
  p.erase(p.begin());
  return p;
}

Spacing _spacing(const Polyline& pts, double step) {
  Spacing sp;
  sp.loop = pts;
  Polyline& loop = sp.loop;
  if (norm(loop.back() - loop.front()) > 1e-9) loop.push_back(loop.front());
  sp.s.assign(loop.size(), 0.0);
  std::vector<double>& s = sp.s;
  for (size_t i = 1; i < loop.size(); ++i) s[i] = s[i - 1] + norm(loop[i] - loop[i - 1]);
  const double L = s.back();
  sp.step = step;
  // A loop of no length, or of no finite length, has nothing to space out; the single point
  // it comes back as is too short for every measure that follows.
  sp.flat = !(L > 0.0) || !std::isfinite(L);
  if (!sp.flat) sp.m = static_cast<size_t>(std::ceil(L / step));
  return sp;
}

Polyline _resample(const Polyline& pts, double step) {
  const Spacing sp = _spacing(pts, step);
  if (sp.flat) return {sp.loop.front()};
  Polyline out;
  out.reserve(sp.m);
  size_t j = 0;
  for (size_t i = 0; i < sp.m; ++i) out.push_back(_spaced_point(sp, i, j));
  return out;
}

std::pair<Point, Point> _tangents(Point start, const Segment& seg) {
  if (seg.is_cubic()) {
    const Point t0 = norm(seg.c1 - start) > 1e-9 ? seg.c1 - start : seg.c2 - start;
    const Point t1 = norm(seg.p - seg.c2) > 1e-9 ? seg.p - seg.c2 : seg.p - seg.c1;
    return {t0, t1};
  }
  return {seg.p - start, seg.p - start};
}

int _anchors(const std::vector<Subpath>& sub) {
  size_t n = 0;
  for (const Subpath& s : sub) n += s.segs.size();
  return static_cast<int>(n);
}

core::Mask _raster(const std::vector<Subpath>& subpaths, int h, int w) {
  core::Mask m(h, w);
  for (const Subpath& sp : subpaths) {
    const Polyline pts = _flatten(sp.start, sp.segs, 12);
    // A non-finite subpath cannot be placed on the grid; it adds nothing to either of the
    // two rasters the snapper compares, so it cancels like any unchanged subpath.
    if (pts.size() < 3 || !finite(pts)) continue;
    core::Mask im(h, w);
    core::fill_polygon(im, pts);
    for (size_t i = 0; i < m.vec().size(); ++i) m.vec()[i] ^= im.vec()[i];
  }
  return m;
}

bool _covered(const Polyline& poly, const core::Mask& later) {
  if (poly.empty() || !finite(poly)) return false;
  double xmin = poly[0].x, xmax = poly[0].x, ymin = poly[0].y, ymax = poly[0].y;
  for (const Point& q : poly) {
    xmin = std::min(xmin, q.x);
    xmax = std::max(xmax, q.x);
    ymin = std::min(ymin, q.y);
    ymax = std::max(ymax, q.y);
  }
  // The bounds test runs on doubles, so a far-away polygon never reaches an integer cast.
  const double fx0 = std::floor(xmin) - 1.0, fy0 = std::floor(ymin) - 1.0;
  const double fx1 = std::ceil(xmax) + 2.0, fy1 = std::ceil(ymax) + 2.0;
  if (fx0 < 0.0 || fy0 < 0.0 || fx1 > later.width() || fy1 > later.height()) return false;
  const int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
  const int x1 = static_cast<int>(fx1), y1 = static_cast<int>(fy1);
  core::Mask im(y1 - y0, x1 - x0);
  Polyline shifted;
  shifted.reserve(poly.size());
  for (const Point& q : poly) shifted.push_back({q.x - x0, q.y - y0});
  core::fill_polygon(im, shifted, true);
  for (int r = 0; r < im.height(); ++r)
    for (int c = 0; c < im.width(); ++c)
      if (im(r, c) && !later(y0 + r, x0 + c)) return false;
  return true;
}

}  // namespace vexel_svg::primitives
