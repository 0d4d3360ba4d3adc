#pragma once
// Curve fairing of traced outlines and the small curve utilities around it.
//
// - Bezier evaluation and turning: cubic points and derivatives at many parameters, unit
//   vectors, total turning of a tangent sequence (the run fitter of subpath simplification).
// - Vertex moves for edge alignment: shifting one vertex of an outline together with the
//   handles attached to it, and the union-find root lookup over edge indices.
// - Curve fairing: every loop is rebuilt between its corners from single lines, refitted
//   cubics, straight runs or its own segments; a loop without corners may become an exact
//   rounded box or ellipse.
// - Exact primitive fitting: the principal frame of a point set, rounded-box and ellipse fits,
//   and their outlines as closed cubic loops.
//
// Conventions: a vector "has no length" when its Euclidean length is 1e-9 or less; every
// operation here is a pure function of its arguments (the vertex move and `find` change only
// the object they are handed). Lengths are in the unit of the points the caller passes.
#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/geometry.hpp"

namespace vexel_svg::fair {

using core::Bez;
using core::Point;
using core::Segment;
using core::Subpath;

// ---------------------------------------------------------------- Bezier evaluation, turning

// The 8 parameters k/8 for k = 1 .. 8 (0 left out, 1 included), each exact.
inline constexpr std::array<double, 8> BZ_SAMPLES = {0.125, 0.25, 0.375, 0.5,
                                                    0.625, 0.75, 0.875, 1.0};
// The 33 parameters k/32 for k = 0 .. 32, both ends included.
inline constexpr std::array<double, 33> TURN_SAMPLES = [] {
  std::array<double, 33> t{};
  for (int k = 0; k <= 32; ++k) t[k] = k / 32.0;
  return t;
}();

// Points of the cubic (p0, p1, p2, p3) at every parameter of `t` (not clamped), row k for t[k]:
// mt^3 p0 + 3 mt mt t p1 + 3 mt t t p2 + t^3 p3 with mt = 1 - t; t = 0 gives p0 and t = 1
// gives p3 exactly. An empty `t` gives an empty result.
std::vector<Point> _bez(Point p0, Point p1, Point p2, Point p3, std::span<const double> t);
// First derivative d/dt: 3 mt mt (p1 - p0) + 6 mt t (p2 - p1) + 3 t t (p3 - p2).
std::vector<Point> _bez_d1(Point p0, Point p1, Point p2, Point p3, std::span<const double> t);
// Second derivative: 6 (1 - t) (p2 - 2 p1 + p0) + 6 t (p3 - 2 p2 + p1).
std::vector<Point> _bez_d2(Point p0, Point p1, Point p2, Point p3, std::span<const double> t);

// v / |v| when |v| > 1e-9 (strictly), else nothing (also for a NaN length).
std::optional<Point> _unit(Point v);

// The unit vector of every row (a row of no length, or of NaN length, gives (0, 0)) and a flag
// per row, true exactly for the rows that were normalised.
struct UnitRows {
  std::vector<Point> out;
  std::vector<bool> ok;
};
UnitRows _unit_rows(std::span<const Point> v);

// Sum of the absolute signed angles atan2(cross, dot) between consecutive rows, in radians;
// rows need not be unit vectors; a pair with a zero row adds 0; fewer than 2 rows give 0.0.
double _turning(std::span<const Point> tangents);

// The three points (c1, c2, end) of a cubic Segment, in order.
inline std::array<Point, 3> _cubic_points(const Segment& s) { return {s.c1, s.c2, s.p}; }

// ------------------------------------------------------------ Vertex moves, edge groups

// Moves vertex `vertex` (0 .. m, m = number of segments >= 1) of `subpath` by `delta`, with the
// cubic handles attached to it. Vertex 0 is the start, vertex k >= 1 the end of segment k - 1.
// A subpath "closes" when its last end point equals the start within 1e-6 + 1e-5 * |start|
// per coordinate (NaN never closes); in a closed subpath vertex 0 and vertex m name the same
// point and both move the start, the last end (with its incoming handle) and the first
// segment's outgoing handle. Otherwise vertex 0 moves the start and the first segment's c1;
// vertex k >= 1 moves the end (and c2) of segment k - 1 and, when k < m, c1 of segment k.
// A vertex outside 0 .. m raises IndexError; a subpath without segments only has vertex 0.
void _move_vertex(Subpath& subpath, int vertex, Point delta);

// Union-find root of `i` in `parent` (parent[i] == i marks a root), with path halving: each
// visited entry is pointed at its grandparent on the way. The root is the same as without it.
int find(std::vector<int>& parent, int i);

}  // namespace vexel_svg::fair
