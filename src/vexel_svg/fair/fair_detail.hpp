#pragma once
// Module-private steps of curve fairing and primitive fitting, shared by the fair module's files
// and open to its tests; callers use fair.hpp.
#include "vexel_svg/fair/fair.hpp"

namespace vexel_svg::fair {

// The three points (c1, c2, end) of a cubic Segment, in order.
inline std::array<Point, 3> _cubic_points(const Segment& s) { return {s.c1, s.c2, s.p}; }

// The working form of a subpath: every cubic kept (even one of no size); a line of length
// 1e-9 or less is dropped but still moves the current point to its end, where the next
// FairSegment then starts. No closing line is added.
std::vector<FairSegment> _segments(Point start, const std::vector<Segment>& segs);

// Dense samples of a piece: its start, each line's end and 16 points (t = k/16, k = 1 .. 16)
// of each cubic; 1 + lines + 16 * cubics rows.
core::Polyline _sample(Piece piece);

// The 17 points of a cubic at t = k/16, k = 0 .. 16; first and last rows are p0 and p3.
core::Polyline _bez_points(const Bez& bz);

// Largest perpendicular distance of the points from the line through the first and the last,
// and the distance between those two; (infinity, 0.0) when they are 1e-9 or less apart.
// P holds at least one point.
std::pair<double, double> _line_dev(std::span<const Point> P);

// The piece's FairSegments as Segments, unchanged (the start of each is dropped).
std::vector<Segment> _plain(Piece piece);

// Refits a piece of several cubics with fewer cubics through its samples `P` (= _sample of the
// piece) between its own end points and end tangents. Nothing when a tangent is missing, the
// fitter fails, the fit needs as many cubics as the piece has, or either point set strays more
// than 1.25 * curve_tol from the other. The result starts after the piece's start and ends on
// its end; cubics that `_bez_is_line(., eps_line)` accepts come out as lines.
std::optional<std::vector<Segment>> _refit(Piece piece, std::span<const Point> P,
                                           double curve_tol, double max_turn, double eps_line);

// Greedy walk that replaces every longest straight run of two or more FairSegments (within
// min(straight_tol, LINE_SHARE * chord) of its chord, at least RUN_MIN * straight_tol long,
// meeting its neighbours within JOIN_DEG) by one line; other FairSegments come out unchanged.
// Callers pass straight_tol > 0.
std::vector<Segment> _straight_runs(Piece piece, double straight_tol);

// One stretch between corners as Segments (the piece's start not repeated, its end kept): one
// line when the whole stretch is straight, else a refit with fewer cubics, else its straight
// runs, else its segments as they were. A tolerance of 0 or less switches its step off.
std::vector<Segment> _piece_out(Piece piece, double straight_tol, double curve_tol,
                                double max_turn, double eps_line);

// Mean of the points and the direction of largest spread (first right singular vector of the
// centred points, with u.x > 0, or u.y > 0 when u.x is 0); an axis within AXIS_DEG of the
// horizontal or vertical becomes (1, 0) or (0, 1).
Frame _frame(std::span<const Point> P);

// Signed distance of each frame point from the rounded box centred at the origin with half
// sizes a, b and corner radius rr (0 <= rr <= min(a, b)): negative inside.
std::vector<double> _box_dist(std::span<const Point> q, double a, double b, double rr);

// Unit directions of travel at the start (a) and at the end (b) of a FairSegment. A line gives
// its direction twice. A cubic takes c1 - p0 (else c2 - p0) for a and p3 - c2 (else p3 - c1)
// for b; the chord is never used, so either may be missing.
struct Tangents {
  std::optional<Point> a, b;
};
Tangents _tangents(const FairSegment& seg);

}  // namespace vexel_svg::fair
