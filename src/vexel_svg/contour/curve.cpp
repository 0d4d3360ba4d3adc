#include "vexel_svg/contour/curve.hpp"

#include <algorithm>
#include <cmath>

namespace vexel_svg::contour {

using core::Bez;
using core::Point;
using core::Polyline;

std::optional<Point> _unit(Point v) {
  double n = std::hypot(v.x, v.y);
  if (n > 1e-12) return Point{v.x / n, v.y / n};
  return std::nullopt;
}

Point bez_at(const Bez& p, double t) {
  double u = 1.0 - t;
  double a = u * u * u, b = 3.0 * u * u * t, c = 3.0 * u * t * t, d = t * t * t;
  return {a * p[0].x + b * p[1].x + c * p[2].x + d * p[3].x,
          a * p[0].y + b * p[1].y + c * p[2].y + d * p[3].y};
}

std::vector<Point> _bez(const Bez& p, const std::vector<double>& t) {
  std::vector<Point> out;
  out.reserve(t.size());
  for (double tt : t) out.push_back(bez_at(p, tt));
  return out;
}

std::vector<Point> _bez_d1(const Bez& p, const std::vector<double>& t) {
  std::vector<Point> out;
  out.reserve(t.size());
  Point d0 = p[1] - p[0], d1 = p[2] - p[1], d2 = p[3] - p[2];
  for (double tt : t) {
    double u = 1.0 - tt;
    double a = 3.0 * u * u, b = 6.0 * u * tt, c = 3.0 * tt * tt;
    out.push_back({a * d0.x + b * d1.x + c * d2.x, a * d0.y + b * d1.y + c * d2.y});
  }
  return out;
}

std::vector<Point> _bez_d2(const Bez& p, const std::vector<double>& t) {
  std::vector<Point> out;
  out.reserve(t.size());
  Point e0{p[2].x - 2.0 * p[1].x + p[0].x, p[2].y - 2.0 * p[1].y + p[0].y};
  Point e1{p[3].x - 2.0 * p[2].x + p[1].x, p[3].y - 2.0 * p[2].y + p[1].y};
  for (double tt : t) {
    double a = 6.0 * (1.0 - tt), b = 6.0 * tt;
    out.push_back({a * e0.x + b * e1.x, a * e0.y + b * e1.y});
  }
  return out;
}

double _turn(const Bez& p) {
  std::vector<double> t(33);
  for (int i = 0; i < 33; ++i) t[i] = i / 32.0;
  std::vector<Point> d = _bez_d1(p, t);
  std::vector<Point> u;
  u.reserve(d.size());
  for (const Point& v : d) {
    double n = std::hypot(v.x, v.y);
    if (n > 1e-12) u.push_back({v.x / n, v.y / n});
  }
  if (u.size() < 2) return 0.0;
  double total = 0.0;
  for (size_t i = 0; i + 1 < u.size(); ++i) {
    const Point& a = u[i];
    const Point& b = u[i + 1];
    total += std::fabs(std::atan2(a.x * b.y - a.y * b.x, a.x * b.x + a.y * b.y));
  }
  return total;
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
    run += std::fabs(std::atan2(_cross(e0, e1), e0.x * e1.x + e0.y * e1.y));
    c[i] = run;
  }
  c[n - 1] = run;
  return c;
}

int _half_turn_index(const Polyline& P) {
  std::vector<double> c = _turn_profile(P);
  int n = static_cast<int>(P.size());
  double total = c[n - 1];
  if (total <= 1e-9) return n / 2;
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
    t = std::clamp(t, 0.0, 1.0);
    out.push_back(std::hypot(p.x - (a.x + t * d.x), p.y - (a.y + t * d.y)));
  }
  return out;
}

}  // namespace vexel_svg::contour
