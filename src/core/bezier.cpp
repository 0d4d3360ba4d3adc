/*
 * Evaluates cubic Bezier curves and their first two derivatives at lists of parameters, and
 * measures how much a row of tangents turns. The curve form goes point by point through bez_at,
 * while the derivative forms take differences of control points once and only reweight them for
 * each parameter. Nothing is shared between calls, and the output of bez_d1 can be fed to turning.
 */
#include "core/bezier.hpp"

#include <cmath>

namespace core {

Point bez_at(const Bez& p, double t, Cubes cubes) {
  const double u = 1.0 - t;
  // `pow` affects only the cubes; `pow_all` affects the squares as well.
  const bool cubes_pow = cubes != Cubes::product, all_pow = cubes == Cubes::pow_all;
  const double a = cubes_pow ? std::pow(u, 3.0) : u * u * u;
  const double b = all_pow ? 3.0 * std::pow(u, 2.0) * t : 3.0 * u * u * t;
  const double c = all_pow ? 3.0 * u * std::pow(t, 2.0) : 3.0 * u * t * t;
  const double d = cubes_pow ? std::pow(t, 3.0) : t * t * t;
  return {a * p[0].x + b * p[1].x + c * p[2].x + d * p[3].x,
          a * p[0].y + b * p[1].y + c * p[2].y + d * p[3].y};
}

std::vector<Point> bez(const Bez& p, std::span<const double> t, Cubes cubes) {
  std::vector<Point> out;
  out.reserve(t.size());
  for (const double tk : t) out.push_back(bez_at(p, tk, cubes));
  return out;
}

std::vector<Point> bez_d1(const Bez& p, std::span<const double> t) {
  std::vector<Point> out;
  out.reserve(t.size());
  const Point d0 = p[1] - p[0], d1 = p[2] - p[1], d2 = p[3] - p[2];
  for (const double tk : t) {
    const double u = 1.0 - tk;
    const double a = 3.0 * u * u, b = 6.0 * u * tk, c = 3.0 * tk * tk;
    out.push_back({a * d0.x + b * d1.x + c * d2.x, a * d0.y + b * d1.y + c * d2.y});
  }
  return out;
}

std::vector<Point> bez_d2(const Bez& p, std::span<const double> t) {
  std::vector<Point> out;
  out.reserve(t.size());
  const Point e0 = p[2] - 2.0 * p[1] + p[0], e1 = p[3] - 2.0 * p[2] + p[1];
  for (const double tk : t) {
    const double a = 6.0 * (1.0 - tk), b = 6.0 * tk;
    out.push_back({a * e0.x + b * e1.x, a * e0.y + b * e1.y});
  }
  return out;
}

double turning(std::span<const Point> tangents) {
  double total = 0.0;
  // Starting at 1 leaves the sum at zero for an empty or single-element row.
  for (std::size_t i = 1; i < tangents.size(); ++i) {
    const Point a = tangents[i - 1], b = tangents[i];
    // The absolute value is taken per step, so opposite bends add up: +0.5 and -0.5 give 1.0, not
    // 0.
    total += std::abs(std::atan2(cross(a, b), dot(a, b)));
  }
  return total;
}

}  // namespace core
