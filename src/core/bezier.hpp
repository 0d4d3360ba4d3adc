#pragma once
// The cubic Bezier kit of every stage: points and derivatives at many parameters, and the total
// turning of a tangent sequence. Pure functions; parameters are not clamped.
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/geometry.hpp"

namespace core {

// The 33 parameters k/32 for k = 0 .. 32, both ends included: where turning is measured.
inline constexpr std::array<double, 33> TURN_SAMPLES = [] {
  std::array<double, 33> t{};
  for (int k = 0; k <= 32; ++k) t[k] = k / 32.0;
  return t;
}();

// How the powers in the weights are formed. `product` multiplies (u * u * u, 3 u u t); `pow`
// takes the cubes (1 - t)^3 and t^3 through std::pow, as whole-array arithmetic does;
// `pow_all` takes the squares through std::pow too (3 pow(u, 2) t, 3 u pow(t, 2)). The forms can
// differ in the last bit, so each stage keeps the form its results were made with: curve
// fairing and the run fitter of subpath simplification use `pow`, the editor's object outlines
// `pow_all`, every other stage `product`.
enum class Cubes { product, pow, pow_all };

// The cubic p at t: mt^3 p0 + 3 mt mt t p1 + 3 mt t t p2 + t^3 p3 with mt = 1 - t, summed left
// to right; t = 0 gives p0 and t = 1 gives p3 exactly.
Point bez_at(const Bez& p, double t, Cubes cubes = Cubes::product);
// bez_at at every parameter of `t`, row k for t[k]; an empty `t` gives an empty result.
std::vector<Point> bez(const Bez& p, std::span<const double> t, Cubes cubes = Cubes::product);
// First derivative d/dt: 3 mt mt (p1 - p0) + 6 mt t (p2 - p1) + 3 t t (p3 - p2).
std::vector<Point> bez_d1(const Bez& p, std::span<const double> t);
// Second derivative: 6 (1 - t) (p2 - 2 p1 + p0) + 6 t (p3 - 2 p2 + p1).
std::vector<Point> bez_d2(const Bez& p, std::span<const double> t);

// The normal equations of the two handle lengths of a least-squares cubic: at every sample the
// curve is `rest` + a1 A1 + a2 A2 (A1, A2 the weighted handle directions), fitted to zero. The
// sums run in sample order, so every fitter that adds the same rows gets the same bits.
struct HandleSums {
  double c00 = 0.0, c01 = 0.0, c11 = 0.0, x0 = 0.0, x1 = 0.0;
  void add(Point A1, Point A2, Point rest) {
    c00 += dot(A1, A1);
    c01 += dot(A1, A2);
    c11 += dot(A2, A2);
    x0 += dot(A1, rest);
    x1 += dot(A2, rest);
  }
  // The lengths (a1, a2) by Cramer's rule, or nothing when |det| <= 1e-12 (or NaN).
  std::optional<std::pair<double, double>> solve() const {
    const double det = c00 * c11 - c01 * c01;
    if (!(std::abs(det) > 1e-12)) return std::nullopt;
    return std::pair{(x0 * c11 - x1 * c01) / det, (c00 * x1 - c01 * x0) / det};
  }
};

// Sum of the absolute signed angles atan2(cross, dot) between consecutive rows, in radians;
// rows need not be unit vectors; a pair with a zero row adds 0; fewer than 2 rows give 0.0.
double turning(std::span<const Point> tangents);

}  // namespace core
