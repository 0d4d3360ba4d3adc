/*
 * Fits a chain of cubics to an open run of points, and averages runs before they are fitted.
 * _fit_cubic gives each point a parameter, then alternates _solve, which places the handles for
 * those parameters, with _newton, which moves the parameters to suit that curve. If the best round
 * still misses the tolerance, a run of four or more points is cut in two and each half is fitted
 * the same way, down to a depth limit.
 */
#include "vexel_svg/strokes/leaf.hpp"
#include "vexel_svg/strokes/leaf_detail.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <optional>

#include "core/errors.hpp"
#include "vexel_svg/contour/curve.hpp"

namespace vexel_svg::strokes {

using core::Point;

namespace {

using core::dot;
using core::norm;

// One parameter per point, and at least one point: the exposed steps must not read past
// either array.
void check_run(const std::vector<Point>& p, const std::vector<double>& u) {
  if (p.empty()) throw core::IndexError("index 0 is out of bounds for axis 0 with size 0");
  if (u.size() != p.size()) throw core::ValueError("one parameter per point is needed");
}

}  // namespace

std::pair<Point, Point> _solve(const std::vector<Point>& p, const std::vector<double>& u,
                               Point t0, Point t1) {
  check_run(p, u);
  const Point a = p.front(), b = p.back();
  // Both handles sit on their end points here, so base is the part of the curve that does not
  // depend on the handle lengths.
  const std::vector<Point> base = core::bez({a, a, b, b}, u);
  // The curve is base(u) + a1 b1(u) t0 - a2 b2(u) t1; the normal equations of the two handle
  // lengths only need the sums below.
  core::HandleSums sums;
  for (size_t i = 0; i < p.size(); ++i) {
    const double v = u[i], w = 1.0 - v;
    // The weights are the inner Bernstein terms, both 0.375 at v = 0.5. Negating t1 makes a
    // positive a2 reach back from the end.
    sums.add((3.0 * v * w * w) * t0, (3.0 * v * v * w) * (Point{0.0, 0.0} - t1), p[i] - base[i]);
  }
  // If the run ends where it began, the chord is 0, the test below lets only zero lengths stand,
  // and the cubic collapses to a point; _fit_cubic then has to split the run.
  const double chord = norm(b - a);
  double a1 = chord / 3.0, a2 = chord / 3.0;
  if (const auto s = sums.solve()) std::tie(a1, a2) = *s;
  // Backward, vanishing or overlong handles make loops or cusps; a third of the chord is the
  // neutral choice. (Negated tests so that a NaN length is replaced as well.)
  if (!(a1 >= 1e-6 * chord) || !(a2 >= 1e-6 * chord) || !(a1 <= 2.0 * chord) ||
      !(a2 <= 2.0 * chord)) {
    a1 = a2 = chord / 3.0;
  }
  return {a + a1 * t0, b - a2 * t1};
}

std::vector<double> _newton(const std::vector<Point>& p, const std::vector<double>& u, Point p0,
                            Point c1, Point c2, Point p3) {
  check_run(p, u);
  const size_t n = p.size();
  const std::vector<Point> q = core::bez({p0, c1, c2, p3}, u);
  std::vector<double> nu(u);
  for (size_t i = 0; i < n; ++i) {
    const double t = u[i], s = 1.0 - t;
    const Point d1 = 3.0 * ((s * s) * (c1 - p0) + (2.0 * s * t) * (c2 - c1) + (t * t) * (p3 - c2));
    const Point d2 = 6.0 * (s * (c2 - 2.0 * c1 + p0) + t * (p3 - 2.0 * c2 + c1));
    const Point off = q[i] - p[i];
    const double num = dot(off, d1);
    // This is half the second derivative of the squared distance, as num is half the first, so num
    // / den is the Newton step.
    const double den = dot(d1, d1) + dot(off, d2);
    if (std::abs(den) > 1e-12) {
      const double step = t - num / den;
      if (!std::isnan(step)) nu[i] = step;
    }
    nu[i] = std::clamp(nu[i], 0.0, 1.0);
  }
  nu.front() = 0.0;
  nu.back() = 1.0;
  // Neighbours may have overtaken each other: 0.4 followed by 0.35 becomes 0.4 and 0.4, which
  // keeps the points in travel order.
  for (size_t i = 1; i < n; ++i) nu[i] = std::max(nu[i], nu[i - 1]);
  return nu;
}

std::vector<CubicTo> _fit_cubic(const std::vector<Point>& p, Point t0, Point t1, double err,
                                int depth) {
  const size_t n = p.size();
  if (n == 0) throw core::IndexError("index 0 is out of bounds for axis 0 with size 0");
  // Recursion can end here: no tolerance is checked, since the curve meets both points.
  if (n == 2) {
    const double d = norm(p[1] - p[0]) / 3.0;
    return {CubicTo{p[0] + d * t0, p[1] - d * t1, p[1]}};
  }
  std::vector<double> u(n, 0.0);
  for (size_t i = 1; i < n; ++i) u[i] = u[i - 1] + norm(p[i] - p[i - 1]);
  const double total = u[n - 1];
  // Must come before the division below; it also catches a single point and a run of coinciding
  // points.
  if (!(total > 0.0)) return {CubicTo{p.front(), p.back(), p.back()}};
  // Parameters are shares of the travelled length: distances 0, 3 and 4 become 0, 0.75 and 1.
  for (double& v : u) v /= total;

  struct Best {
    std::vector<double> d;
    double worst;
    Point c1, c2;
  };
  // A later round can fit worse than an earlier one, so the best is kept along with its distances,
  // which choose the split point.
  std::optional<Best> best;
  for (int it = 0; it < 6; ++it) {
    const auto [c1, c2] = _solve(p, u, t0, t1);
    const std::vector<Point> q = core::bez({p.front(), c1, c2, p.back()}, u);
    std::vector<double> d(n);
    double worst = 0.0;
    for (size_t i = 0; i < n; ++i) {
      d[i] = norm(p[i] - q[i]);
      worst = i == 0 ? d[i] : std::max(worst, d[i]);
    }
    if (!best || worst < best->worst) best = Best{d, worst, c1, c2};
    if (worst <= err) break;
    if (it < 5) u = _newton(p, u, p.front(), c1, c2, p.back());
  }
  // Three points, or a call at depth 13, accept the best cubic even when it misses err.
  if (best->worst <= err || n < 4 || depth > 12) return {CubicTo{best->c1, best->c2, p.back()}};

  // Split at the worst point; both halves share it and one tangent through it, so the chain
  // stays smooth there.
  size_t k = static_cast<size_t>(std::max_element(best->d.begin(), best->d.end()) - best->d.begin());
  // An inner index keeps p[k - 1] and p[k + 1] in range and leaves each half at least two points.
  k = std::clamp<size_t>(k, 1, n - 2);
  Point tm = p[k + 1] - p[k - 1];
  tm = tm / std::max(norm(tm), 1e-9);
  // Point k goes into both halves: 10 points cut at k = 4 give runs of 5 and 6.
  const std::vector<Point> head(p.begin(), p.begin() + static_cast<long>(k) + 1);
  const std::vector<Point> tail(p.begin() + static_cast<long>(k), p.end());
  std::vector<CubicTo> out = _fit_cubic(head, t0, tm, err, depth + 1);
  const std::vector<CubicTo> rest = _fit_cubic(tail, tm, t1, err, depth + 1);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::vector<Point> _smooth(const std::vector<Point>& p, int k) {
  if (k < 0) throw core::ValueError("negative dimensions are not allowed");
  const long n = static_cast<long>(p.size());
  // At least three points must have a full window: k = 2 needs 7 points, and then points 2, 3 and
  // 4 are averaged.
  if (n < 2L * k + 3) return p;
  std::vector<Point> q(p);
  const double w = 1.0 / static_cast<double>(2 * k + 1);
  for (long i = k; i < n - k; ++i) {
    double sx = 0.0, sy = 0.0;
    for (long j = i - k; j <= i + k; ++j) {
      sx += p[static_cast<size_t>(j)].x * w;
      sy += p[static_cast<size_t>(j)].y * w;
    }
    q[static_cast<size_t>(i)] = {sx, sy};
  }
  return q;
}

}  // namespace vexel_svg::strokes
