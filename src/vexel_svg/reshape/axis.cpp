// Mirror axis search: the straight line about which an object's outline best matches its own
// mirror image, found coarse to fine in angle, then by a sideways shift, preferring an exactly
// level axis that is nearly as good.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/numbers.hpp"
#include "core/stats.hpp"
#include "vexel_svg/contour/keys.hpp"
#include "vexel_svg/reshape/detail.hpp"
#include "vexel_svg/reshape/reshape.hpp"

namespace vexel_svg::reshape {

namespace {

double rad(double deg) { return deg * (std::numbers::pi / 180.0); }

}  // namespace

Polyline _even_points(const Shape& sub, int n) {
  // The stacked loops resampled as one closed chain, at the spacing that gives exactly n points.
  const Polyline P = outline(sub);
  const double step = detail::perimeter(P) / n;
  return contour::_resample_closed(P, step > 0.0 ? step : 1.0, n).first;
}

Point _centroid(const Shape& sub) {
  double A = 0.0, Cx = 0.0, Cy = 0.0;
  std::vector<double> xs, ys;
  for (const Subpath& sp : sub) {
    const Polyline P = dense(sp.start, sp.segs, 8);
    double a = 0.0, mx = 0.0, my = 0.0;
    for (std::size_t i = 0; i < P.size(); ++i) {
      const Point& p = P[i];
      const Point& q = P[(i + 1) % P.size()];
      const double cr = p.x * q.y - q.x * p.y;
      a += cr, mx += (p.x + q.x) * cr, my += (p.y + q.y) * cr;
      xs.push_back(p.x), ys.push_back(p.y);
    }
    A += a / 2.0, Cx += mx / 6.0, Cy += my / 6.0;
  }
  if (std::abs(A) < 1e-12) return {core::mean(xs), core::mean(ys)};
  return {Cx / A, Cy / A};
}

Polyline _mirror(const Polyline& P, Point c, double ang) {
  const Point u{std::cos(ang), std::sin(ang)};
  Polyline out(P.size());
  for (std::size_t i = 0; i < P.size(); ++i) {
    const Point d = P[i] - c;
    const double along = d.x * u.x + d.y * u.y;
    out[i] = c + 2.0 * along * u - d;
  }
  return out;
}

Axis find_axis(const Shape& sub, double px) {
  const Polyline pts = _even_points(sub);
  const core::KdTree tree(pts);
  const Point c = _centroid(sub);
  double net = 0.0;
  for (const Subpath& sp : sub) net += _area(dense(sp.start, sp.segs, 8));
  const double size = std::sqrt(std::max(std::abs(net), 1e-9));

  const auto cost = [&](double ang, double off) {
    const Point q = c + off * Point{-std::sin(ang), std::cos(ang)};
    return core::mean(tree.nearest_dist(_mirror(pts, q, ang)));
  };
  // The first of equal costs wins everywhere below.
  const auto argmin = [](const std::vector<double>& xs, auto&& f) {
    double best = xs[0], bc = f(xs[0]);
    for (std::size_t i = 1; i < xs.size(); ++i) {
      const double ci = f(xs[i]);
      if (ci < bc) best = xs[i], bc = ci;
    }
    return std::pair{best, bc};
  };

  std::vector<double> coarse;
  for (int d = 0; d < 180; d += 2) coarse.push_back(rad(d));
  double best = argmin(coarse, [&](double a) { return cost(a, 0.0); }).first;
  for (const double step : {1.0, 0.25, 0.05}) {
    std::vector<double> cands;
    for (int k = -3; k <= 3; ++k) cands.push_back(best + rad(k * step));
    best = argmin(cands, [&](double a) { return cost(a, 0.0); }).first;
  }
  std::vector<double> offs(17);
  const double lo = -0.04 * size, hi = 0.04 * size, d = (hi - lo) / 16.0;
  for (int i = 0; i < 16; ++i) offs[static_cast<std::size_t>(i)] = lo + i * d;
  offs[16] = hi;
  auto [off, m] = argmin(offs, [&](double o) { return cost(best, o); });

  for (const double snap : {0.0, std::numbers::pi / 2.0}) {
    const double diff =
        std::abs(core::pmod(best - snap + std::numbers::pi / 2.0, std::numbers::pi) -
                 std::numbers::pi / 2.0);
    if (diff > rad(SYM_SNAP)) continue;
    const auto [o2, c2] = argmin(offs, [&](double o) { return cost(snap, o); });
    if (c2 <= m * SYM_SNAP_COST) best = snap, off = o2, m = c2;
  }

  Axis out;
  out.centre = c + off * Point{-std::sin(best), std::cos(best)};
  out.ang = core::pmod(best, std::numbers::pi);
  // A tiny negative angle's floored remainder rounds up to pi itself, the same axis as 0.
  if (out.ang >= std::numbers::pi) out.ang = 0.0;
  out.miss = m / px;
  out.pct = std::max(0.0, 100.0 * (1.0 - m / (0.1 * size)));
  return out;
}

}  // namespace vexel_svg::reshape
