#pragma once
// The cubic Bezier kit of every stage: points and derivatives at many parameters, and the total
// turning of a tangent sequence. Pure functions; parameters are not clamped.
#include <array>
#include <span>
#include <vector>

#include "core/geometry.hpp"

namespace core {

// The 33 parameters k/32 for k = 0 .. 32, both ends included: where turning is measured.
inline constexpr std::array<double, 33> TURN_SAMPLES = [] {
  std::array<double, 33> t{};
  for (int k = 0; k <= 32; ++k) t[k] = k / 32.0;
  return t;
}();

// How the cubes of the weights (1 - t)^3 and t^3 are formed. `product` multiplies (u * u * u);
// `pow` goes through std::pow, as whole-array arithmetic does. The two can differ in the last
// bit, so each stage keeps the form its results were made with: curve fairing and the run
// fitter of subpath simplification use `pow`, every other stage `product`.
enum class Cubes { product, pow };

// The cubic p at t: mt^3 p0 + 3 mt mt t p1 + 3 mt t t p2 + t^3 p3 with mt = 1 - t, summed left
// to right; t = 0 gives p0 and t = 1 gives p3 exactly.
Point bez_at(const Bez& p, double t, Cubes cubes = Cubes::product);
// bez_at at every parameter of `t`, row k for t[k]; an empty `t` gives an empty result.
std::vector<Point> bez(const Bez& p, std::span<const double> t, Cubes cubes = Cubes::product);
// First derivative d/dt: 3 mt mt (p1 - p0) + 6 mt t (p2 - p1) + 3 t t (p3 - p2).
std::vector<Point> bez_d1(const Bez& p, std::span<const double> t);
// Second derivative: 6 (1 - t) (p2 - 2 p1 + p0) + 6 t (p3 - 2 p2 + p1).
std::vector<Point> bez_d2(const Bez& p, std::span<const double> t);

// Sum of the absolute signed angles atan2(cross, dot) between consecutive rows, in radians;
// rows need not be unit vectors; a pair with a zero row adds 0; fewer than 2 rows give 0.0.
double turning(std::span<const Point> tangents);

}  // namespace core
