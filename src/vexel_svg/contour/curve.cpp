/*
 * Measures bends and lengths of point runs and cubics for the fitters. Turning is summed from
 * absolute angles, so the two halves of an S-bend add up instead of cancelling. _half_turn_index
 * relies on _turn_profile never decreasing, which is what makes its bisection valid.
 */
#include "vexel_svg/contour/curve.hpp"
#include "vexel_svg/contour/curve_detail.hpp"

#include <algorithm>
#include <cmath>

namespace vexel_svg::contour {

using core::Bez;
using core::Point;
using core::Polyline;

double _turn(const Bez& p) {
  std::vector<Point> u;
  u.reserve(core::TURN_SAMPLES.size());
  for (const Point& v : bez_d1(p, core::TURN_SAMPLES))
    if (const auto d = _unit(v)) u.push_back(*d);
  return core::turning(u);
}

std::vector<double> _arc(const Polyline& P) {
  std::vector<double> s(P.size(), 0.0);
  for (size_t i = 1; i < P.size(); ++i)
    s[i] = s[i - 1] + std::hypot(P[i].x - P[i - 1].x, P[i].y - P[i - 1].y);
  return s;
}

std::vector<double> _turn_profile(const Polyline& P) {
  size_t n = P.size();
  std::vector<double> c(n, 0.0);
  if (n < 2) return c;
  double run = 0.0;
  for (size_t i = 1; i + 1 < n; ++i) {
    Point e0 = P[i] - P[i - 1], e1 = P[i + 1] - P[i];
    run += std::fabs(std::atan2(cross(e0, e1), dot(e0, e1)));
    c[i] = run;
  }
  c[n - 1] = run;
  return c;
}

int _half_turn_index(const Polyline& P) {
  std::vector<double> c = _turn_profile(P);
  int n = static_cast<int>(P.size());
  double total = c[n - 1];
  // With no turning, the search would stop at index 0, which is useless as a cut.
  if (total <= 1e-9) return n / 2;
  // A profile of 0, 0.2, 1.0, 1.0 has its half at 0.5, giving index 2.
  auto it = std::lower_bound(c.begin(), c.end(), total / 2.0);
  return static_cast<int>(it - c.begin());
}

std::vector<double> _seg_dist(const Polyline& pts, Point a, Point b) {
  std::vector<double> out;
  out.reserve(pts.size());
  Point d = b - a;
  double L2 = d.x * d.x + d.y * d.y;
  for (const Point& p : pts) {
    if (L2 < 1e-12) {
      out.push_back(std::hypot(p.x - a.x, p.y - a.y));
      continue;
    }
    double t = ((p.x - a.x) * d.x + (p.y - a.y) * d.y) / L2;
    // Points beyond an end of the segment measure to that end.
    t = std::clamp(t, 0.0, 1.0);
    out.push_back(std::hypot(p.x - (a.x + t * d.x), p.y - (a.y + t * d.y)));
  }
  return out;
}

}  // namespace vexel_svg::contour
