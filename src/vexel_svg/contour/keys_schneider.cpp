// One cubic with fixed end directions: least-squares handle lengths alternated with Newton
// correction of the samples' curve parameters.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "vexel_svg/contour/curve.hpp"
#include "vexel_svg/contour/keys.hpp"
#include "vexel_svg/contour/keys_detail.hpp"

namespace vexel_svg::contour {
namespace {

using core::dot;

}  // namespace

// The points must be non-empty. Both end directions point into the curve, so a caller holding the
// travel direction at the far end passes it negated. The returned errors belong to the returned
// cubic at the final parameters.
SchneiderFit _schneider(const core::Polyline& pts, core::Point t0, core::Point t1, int iters) {
  const std::size_t m = pts.size();
  const core::Point p0 = pts.front(), p3 = pts.back();
  std::vector<double> u(m, 0.0);
  for (std::size_t q = 1; q < m; ++q)
    u[q] = u[q - 1] + std::hypot(pts[q].x - pts[q - 1].x, pts[q].y - pts[q - 1].y);
  // The floor keeps the division finite when the points coincide. Otherwise steps of 1 and 3 give
  // u = 0, 0.25, 1.
  const double total = std::max(u.back(), 1e-09);
  for (double& v : u) v /= total;
  const double chord = std::hypot(p3.x - p0.x, p3.y - p0.y);

  core::Bez b{p0, p0, p3, p3};
  for (int it = 0; it < std::max(iters, 1); ++it) {
    core::HandleSums sums;
    for (std::size_t q = 0; q < m; ++q) {
      const double s = 1.0 - u[q];
      const double b1 = 3.0 * s * s * u[q], b2 = 3.0 * s * u[q] * u[q];
      // Since each handle is its end point plus a length times a fixed direction, the end points'
      // full weights move to the right-hand side and two scalar lengths remain unknown.
      sums.add(b1 * t0, b2 * t1, pts[q] - (s * s * s + b1) * p0 - (b2 + u[q] * u[q] * u[q]) * p3);
    }
    // Negative defaults fail the range test below, so an unsolvable system also gets handles of a
    // third of the chord.
    double a1 = -1.0, a2 = -1.0;
    if (const auto a = sums.solve()) std::tie(a1, a2) = *a;
    // One handle out of range resets both: a handle pointing backwards or overshooting the
    // chord makes a loop or a cusp.
    if (a1 < 0.001 * chord || a2 < 0.001 * chord || a1 > 2 * chord || a2 > 2 * chord ||
        std::isnan(a1) || std::isnan(a2))
      a1 = a2 = chord / 3.0;
    b = {p0, p0 + a1 * t0, p3 + a2 * t1, p3};

    const std::vector<core::Point> q0 = bez(b, u), q1 = bez_d1(b, u), q2 = bez_d2(b, u);
    for (std::size_t q = 0; q < m; ++q) {
      const core::Point d = q0[q] - pts[q];
      const double num = dot(d, q1[q]);
      const double den = dot(q1[q], q1[q]) + dot(d, q2[q]);
      // One Newton step towards a zero of (curve - point) . tangent; a vanishing derivative leaves
      // the parameter as it was.
      if (std::abs(den) > 1e-12) u[q] -= num / den;
    }
    for (double& v : u) v = std::clamp(v, 0.0, 1.0);
    u.front() = 0.0;
    u.back() = 1.0;
    // Newton steps can swap neighbours; the running maximum restores the order along the curve.
    for (std::size_t q = 1; q < m; ++q) u[q] = std::max(u[q], u[q - 1]);
  }
  const std::vector<core::Point> at = bez(b, u);
  std::vector<double> err(m);
  for (std::size_t q = 0; q < m; ++q) err[q] = std::hypot(at[q].x - pts[q].x, at[q].y - pts[q].y);
  return {b, err};
}

}  // namespace vexel_svg::contour
