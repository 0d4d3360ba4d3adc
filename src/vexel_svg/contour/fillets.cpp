#include "vexel_svg/contour/fillets.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/LU>

#include "vexel_svg/contour/arcs.hpp"
#include "vexel_svg/contour/curve.hpp"
#include "vexel_svg/contour/curve_detail.hpp"

namespace vexel_svg::contour {

namespace {
using core::dot;
}  // namespace

std::optional<Fillet> fillet(const LineTriple& line1, const LineTriple& line2, const core::Polyline& pts,
                             double arc_tol) {
  const auto& [a1, b1, u1] = line1;
  const auto& [a2, b2, u2] = line2;
  if (pts.size() < 4) return std::nullopt;
  const CircleFit fit = fit_circle(pts);
  const core::Point cf = fit.c;
  const double rf = fit.r;
  const double turn = cross(u1, u2);
  const core::Point perp1{-u1.y, u1.x};
  const bool parallel = std::abs(turn) <= 0.05;
  double sgn;
  if (parallel)
    sgn = dot(a2 - b1, perp1) >= 0.0 ? 1.0 : -1.0;
  else
    sgn = turn >= 0.0 ? 1.0 : -1.0;
  // Unit normals of both lines on the inside of the bend, toward the centre.
  const core::Point n1 = sgn * perp1;
  const core::Point n2 = sgn * core::Point{-u2.y, u2.x};
  core::Point c;
  double r;
  if (!parallel) {
    if (!std::isfinite(rf) || rf <= 0.0) return std::nullopt;
    r = rf;
    // Centre at distance rf from both lines: rows n1, n2; right-hand side rf + b1.n1, rf + a2.n2.
    // The determinant is `turn`, not small here. Solved by LU with partial pivoting.
    Eigen::Matrix2d M;
    M << n1.x, n1.y, n2.x, n2.y;
    const Eigen::Vector2d rhs(rf + dot(b1, n1), rf + dot(a2, n2));
    const Eigen::Vector2d sol = M.partialPivLu().solve(rhs);
    c = {sol(0), sol(1)};
  } else {
    if (dot(u1, u2) > 0.0) return std::nullopt;
    r = dot(a2 - b1, n1) / 2.0;
    if (r <= 0.0) return std::nullopt;
    c = b1 + r * n1 + dot(cf - b1, u1) * u1;
  }
  const core::Point T1 = c - r * n1;
  const core::Point T2 = c - r * n2;
  const double len1 = dot(b1 - a1, u1);
  const double len2 = dot(b2 - a2, u2);
  if (dot(T1 - a1, u1) < 0.2 * len1 || dot(b2 - T2, u2) < 0.2 * len2) return std::nullopt;
  const std::vector<double> d_l1 = _seg_dist(pts, a1, T1);
  const std::vector<double> d_l2 = _seg_dist(pts, T2, b2);
  double worst = 0.0;
  for (size_t k = 0; k < pts.size(); ++k) {
    const double d_arc = std::abs(std::hypot(pts[k].x - c.x, pts[k].y - c.y) - r);
    worst = std::max(worst, std::min({d_arc, d_l1[k], d_l2[k]}));
  }
  if (worst > arc_tol) return std::nullopt;
  return Fillet{T1, T2, c, r};
}

}  // namespace vexel_svg::contour
