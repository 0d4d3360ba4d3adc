// Cubic evaluation, unit vectors and turning for the run fitter and the fairing.
#include <cmath>

#include "vexel_svg/fair/fair.hpp"

namespace vexel_svg::fair {

// The cubes go through pow as the array arithmetic they mirror does, and every sum runs left to
// right in the order of the formula, so results match that arithmetic to the last bit.
std::vector<Point> _bez(Point p0, Point p1, Point p2, Point p3, std::span<const double> t) {
  std::vector<Point> out;
  out.reserve(t.size());
  for (const double tk : t) {
    const double mt = 1.0 - tk;
    const double w0 = std::pow(mt, 3.0);
    const double w1 = 3.0 * mt * mt * tk;
    const double w2 = 3.0 * mt * tk * tk;
    const double w3 = std::pow(tk, 3.0);
    out.push_back({w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x,
                   w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y});
  }
  return out;
}

std::vector<Point> _bez_d1(Point p0, Point p1, Point p2, Point p3, std::span<const double> t) {
  std::vector<Point> out;
  out.reserve(t.size());
  const Point d0 = p1 - p0, d1 = p2 - p1, d2 = p3 - p2;
  for (const double tk : t) {
    const double mt = 1.0 - tk;
    const double w0 = 3.0 * mt * mt;
    const double w1 = 6.0 * mt * tk;
    const double w2 = 3.0 * tk * tk;
    out.push_back({w0 * d0.x + w1 * d1.x + w2 * d2.x, w0 * d0.y + w1 * d1.y + w2 * d2.y});
  }
  return out;
}

std::vector<Point> _bez_d2(Point p0, Point p1, Point p2, Point p3, std::span<const double> t) {
  std::vector<Point> out;
  out.reserve(t.size());
  const Point a = p2 - 2.0 * p1 + p0, b = p3 - 2.0 * p2 + p1;
  for (const double tk : t) {
    const double w0 = 6.0 * (1.0 - tk);
    const double w1 = 6.0 * tk;
    out.push_back({w0 * a.x + w1 * b.x, w0 * a.y + w1 * b.y});
  }
  return out;
}

std::optional<Point> _unit(Point v) {
  const double n = std::hypot(v.x, v.y);
  if (n > 1e-9) return v / n;  // false for NaN as well
  return std::nullopt;
}

UnitRows _unit_rows(std::span<const Point> v) {
  UnitRows r;
  r.out.assign(v.size(), Point{0.0, 0.0});
  r.ok.assign(v.size(), false);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double n = std::hypot(v[i].x, v[i].y);
    if (n > 1e-9) {
      r.out[i] = v[i] / n;
      r.ok[i] = true;
    }
  }
  return r;
}

double _turning(std::span<const Point> tangents) {
  double total = 0.0;
  for (std::size_t i = 1; i < tangents.size(); ++i) {
    const Point a = tangents[i - 1], b = tangents[i];
    const double cross = a.x * b.y - a.y * b.x;
    const double dot = a.x * b.x + a.y * b.y;
    total += std::abs(std::atan2(cross, dot));
  }
  return total;
}

}  // namespace vexel_svg::fair
