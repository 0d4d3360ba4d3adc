/*
 * Fits a circle to points with a linear least-squares solve, and writes a circular arc as a chain
 * of cubic Beziers. The two functions share no state: the fit reports centre, radius and worst
 * deviation, while the arc builder takes any centre and radius along with its exact end points.
 */
#include "vexel_svg/contour/arcs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/SVD>

#include "core/numbers.hpp"

namespace vexel_svg::contour {

// Expanding |p - c|^2 = r^2 gives 2*x*cx + 2*y*cy + (r^2 - |c|^2) = x^2 + y^2, which is linear in
// three unknowns. Each point supplies one row, and the third unknown is turned back into a radius
// after the solve.
CircleFit fit_circle(const core::Polyline& P) {
  const Eigen::Index n = static_cast<Eigen::Index>(P.size());
  Eigen::MatrixXd A(n, 3);
  Eigen::VectorXd rhs(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const auto& p = P[static_cast<size_t>(i)];
    A(i, 0) = 2.0 * p.x;
    A(i, 1) = 2.0 * p.y;
    A(i, 2) = 1.0;
    rhs(i) = p.x * p.x + p.y * p.y;
  }
  CircleFit out;
  if (n == 0) {  // no points, no circle
    out.res = std::numeric_limits<double>::infinity();
    return out;
  }
  // Minimum-norm least squares: singular values up to eps*max(n, 3) of the largest count as
  // zero, the cut-off the rest of the system's numerics were tuned against.
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
  svd.setThreshold(std::numeric_limits<double>::epsilon() *
                   static_cast<double>(std::max<Eigen::Index>(n, 3)));
  Eigen::Vector3d sol = svd.solve(rhs);
  out.c = {sol(0), sol(1)};
  const double r2 = sol(2) + out.c.x * out.c.x + out.c.y * out.c.y;
  // The negated comparison also sends a NaN here, which `r2 <= 0.0` would let through to the
  // square root.
  if (!(r2 > 0.0)) {
    out.r = 0.0;
    out.res = std::numeric_limits<double>::infinity();
    return out;
  }
  out.r = std::sqrt(r2);
  double res = 0.0;
  for (const auto& p : P) res = std::max(res, std::abs(std::hypot(p.x - out.c.x, p.y - out.c.y) - out.r));
  out.res = res;
  return out;
}

std::vector<core::Bez> arc_cubics(core::Point c, double r, core::Point p_start, core::Point p_end,
                                  core::Point t_start, double max_step) {
  constexpr double two_pi = 6.283185307179586;
  const double a0 = std::atan2(p_start.y - c.y, p_start.x - c.x);
  const double a1 = std::atan2(p_end.y - c.y, p_end.x - c.x);
  const core::Point up{-std::sin(a0), std::cos(a0)};
  const double sgn = (t_start.x * up.x + t_start.y * up.y) >= 0.0 ? 1.0 : -1.0;
  // The angle difference is measured in the direction of travel: from 0 to -pi/2 with growing
  // angle is 3*pi/2, not a quarter turn back.
  double sweep = core::pmod(sgn * (a1 - a0), two_pi);
  if (sweep < 1e-06) sweep = two_pi;
  // The 3% slack keeps rounding from splitting a quarter turn in two. With the default step the
  // limit is about 1.618, so a full turn gives ceil(3.88) = 4 cubics.
  const int n = std::max(1, static_cast<int>(std::ceil(sweep / (max_step * 1.03))));
  const double step = sweep / n;
  const double k = 1.3333333333333333 * std::tan(step / 4.0);
  const double h = k * r;
  std::vector<core::Bez> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double t0 = a0 + sgn * step * i;
    const double t1 = a0 + sgn * step * (i + 1);
    // The outer ends reuse the caller's points instead of recomputed ones, so neighbouring
    // segments join without a rounding gap.
    const core::Point q0 = i == 0 ? p_start : core::Point{c.x + r * std::cos(t0), c.y + r * std::sin(t0)};
    const core::Point q3 = i < n - 1 ? core::Point{c.x + r * std::cos(t1), c.y + r * std::sin(t1)} : p_end;
    const core::Point d0{sgn * -std::sin(t0), sgn * std::cos(t0)};
    const core::Point d1{sgn * -std::sin(t1), sgn * std::cos(t1)};
    out.push_back({q0, q0 + h * d0, q3 - h * d1, q3});
  }
  return out;
}

}  // namespace vexel_svg::contour
