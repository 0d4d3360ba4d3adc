#pragma once
// Curve fairing of traced outlines and the small curve utilities around it.
//
// - Unit vectors of tangent rows (the run fitter of subpath simplification).
// - Vertex moves for edge alignment: shifting one vertex of an outline together with the
//   handles attached to it.
// - Curve fairing: every loop is rebuilt between its corners from single lines, refitted
//   cubics, straight runs or its own segments; a loop without corners may become an exact
//   rounded box or ellipse.
// - Exact primitive fitting: the principal frame of a point set, rounded-box and ellipse fits,
//   and their outlines as closed cubic loops.
//
// Conventions: a vector "has no length" when its Euclidean length is 1e-9 or less; every
// operation here is a pure function of its arguments (the vertex move changes only
// the object it is handed). Lengths are in the unit of the points the caller passes.
#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/bezier.hpp"
#include "core/geometry.hpp"

namespace vexel_svg::fair {

using core::Bez;
using core::Point;
using core::Segment;
using core::Subpath;

// ---------------------------------------------------------------- Bezier evaluation, turning
// Cubics are evaluated by core/bezier.hpp in its `pow` form (core::Cubes::pow), the form every
// fairing result was made with.

// The 8 parameters k/8 for k = 1 .. 8 (0 left out, 1 included), each exact.
inline constexpr std::array<double, 8> BZ_SAMPLES = {0.125, 0.25, 0.375, 0.5,
                                                    0.625, 0.75, 0.875, 1.0};
using core::TURN_SAMPLES;

// v / |v| when |v| > 1e-9 (strictly), else nothing (also for a NaN length).
inline std::optional<Point> _unit(Point v) { return core::unit(v, 1e-9); }

// The unit vector of every row (a row of no length, or of NaN length, gives (0, 0)) and a flag
// per row, true exactly for the rows that were normalised.
struct UnitRows {
  std::vector<Point> out;
  std::vector<bool> ok;
};
UnitRows _unit_rows(std::span<const Point> v);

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

// ---------------------------------------------------------------- Curve fairing

// A joint whose direction changes by more than this many degrees is a corner.
inline constexpr double CORNER_DEG = 20.0;
// A stretch is straight when it strays from its chord by at most this share of the chord's
// length (and at most the straightness tolerance).
inline constexpr double LINE_SHARE = 0.012;
// A straight run must meet the segments on either side within this many degrees.
inline constexpr double JOIN_DEG = 10.0;
// A straight run must be at least RUN_MIN times the straightness tolerance long.
inline constexpr double RUN_MIN = 20.0;
// Samples per cubic.
inline constexpr int SAMPLES = 16;
// Accepted error of an exact primitive, as a share of half the shape's shorter side.
inline constexpr double PRIM_SHARE = 0.03;
// A principal axis this many degrees or less from the picture's axes is snapped to them.
inline constexpr double AXIS_DEG = 1.5;
// Control-arm length, as a share of the radius, of a cubic quarter circle (used as written).
inline constexpr double KAPPA = 0.5522847498;

// One segment that carries its own start: "L" uses pts[0] (start) and pts[1] (end); "C" uses
// pts[0] (start), pts[1], pts[2] (handles) and pts[3] (end).
struct FairSegment {
  char kind = 'L';
  std::array<Point, 4> pts{};

  static FairSegment line(Point a, Point b) { return {'L', {a, b, {}, {}}}; }
  static FairSegment cubic(Point p0, Point c1, Point c2, Point p3) {
    return {'C', {p0, c1, c2, p3}};
  }
  const Point& start() const { return pts[0]; }
  const Point& end() const { return kind == 'L' ? pts[1] : pts[3]; }
  friend bool operator==(const FairSegment& a, const FairSegment& b) {
    if (a.kind != b.kind || !(a.pts[0] == b.pts[0])) return false;
    if (a.kind == 'L') return a.pts[1] == b.pts[1];
    return a.pts == b.pts;
  }
};
// A piece: consecutive FairSegments (at least one); it starts at the first one's start and
// ends at the last one's end.
using Piece = std::span<const FairSegment>;

// Fairs one loop: corners are joints that turn more than CORNER_DEG (or lack a direction on
// either side); the stretches between corners go through `_piece_out` and the result starts
// at the first corner. A corner-free loop is only touched when straight_tol > 0: it becomes
// the exact primitive when one fits, else its straight runs, starting at its sharpest joint.
// Fewer than two FairSegments: the input comes back unchanged. A loop that stops short of its
// start and must start at a later joint gets an explicit closing line first, so the outline
// keeps its shape.
Subpath fair_loop(Point start, const std::vector<Segment>& segs, double straight_tol,
                  double curve_tol, double max_turn = 0.0);

// Every subpath through `fair_loop`, in order; the input itself (as a copy) when both
// tolerances are 0 or less. max_turn (radians, 0 = no limit) bounds one refitted cubic.
std::vector<Subpath> fair_subpaths(const std::vector<Subpath>& sub, double straight_tol,
                                   double curve_tol, double max_turn = 0.0);

// ---------------------------------------------------------------- Exact primitives
// Shape frame: centre c and unit first axis u; v = (-u.y, u.x). A frame point (s, t) stands
// for c + s u + t v (a rotation, so orientation is kept).

struct Frame {
  Point c;
  Point u;
};

// The frame of `P` moved onto the centre of the points' bounding box in that frame: `q` holds
// the points in the centred frame, `v` the second axis and `size` half the shorter side of the
// box (0 for points on one line along u; 0 with an empty q for no points).
struct CentredFrame {
  Frame f;
  Point v;
  std::vector<Point> q;
  double size = 0.0;
};
CentredFrame _centred_frame(std::span<const Point> P);

// A frame outline mapped into the picture: every frame point (s, t) becomes c + s u + t v,
// segment kinds and order kept.
Subpath _from_frame(const Frame& f, const Subpath& loop);

// Rounded box fit in frame coordinates: half sizes are the 0.995 quantiles of |x| and |y|;
// radius the best of 24 shares 0.08 .. 1.00 of min(a, b) (ties keep the smaller); e is the
// largest absolute box distance. q holds at least one point.
struct BoxFit {
  double a = 0, b = 0, rr = 0, e = 0;
};
BoxFit _fit_box(std::span<const Point> q);

// Axis-aligned ellipse s1 x^2 + s2 y^2 = 1 by minimum-norm least squares; e is the largest
// radial deviation of the points. Nothing when s1 or s2 is not positive.
struct EllipseFit {
  double a = 0, b = 0, e = 0;
};
std::optional<EllipseFit> _fit_ellipse(std::span<const Point> q);

// The exact rounded box, capsule, circle or ellipse that the loop's dense samples `P` trace,
// within min(tol, PRIM_SHARE * half the shorter side), as a closed subpath in P's frame that
// runs clockwise on screen and ends exactly on its start. Nothing for fewer than 12 points, a
// shape of no width, or an error above the limit.
std::optional<Subpath> primitive(std::span<const Point> P, double tol);

// Frame outlines, positive shoelace area, ending exactly on the start. Rounded box with half
// sizes a, b and corner radius rr (0 <= rr <= min(a, b)): starts at (-(a - rr), -b); straight
// sides of half length 1e-9 or less are left out (4 quarter curves for a circle).
Subpath _box_loop(double a, double b, double rr);
// Ellipse with semi-axes a, b: four quarter curves starting at (a, 0), towards (0, b) first.
Subpath _ellipse_loop(double a, double b);

}  // namespace vexel_svg::fair
