#pragma once
// Finishing a traced shape's outlines before they are scaled and written. Two entries, both
// pure geometry on one shape's subpaths in work pixels of its region's bounding box (x = column,
// y = row, the centre of the box pixel in row r, column c at (c, r)):
//   - snap_primitives replaces outlines that are, within tolerance, a circle, an ellipse, a
//     rectangle or a rounded rectangle by that exact shape, judged on the part that shows;
//   - smooth_hidden simplifies stretches of outline that lie wholly under later shapes.
// "later" masks are h x w (rows x columns) in that frame, nonzero where a shape painted later
// covers the pixel. Nothing here keeps state or raises an error of its own; an outline that
// fails a test comes back exactly as it was. Lengths are multiples of `unit` unless said.
#include <optional>
#include <utility>
#include <vector>

#include "core/geometry.hpp"
#include "core/grid.hpp"

namespace vexel_svg::primitives {

using core::Point;
using core::Polyline;
using core::Segment;
using core::Subpath;

// --- Thresholds (multiples of unit unless noted) -------------------------------------------
inline constexpr double PRIM_TOL = 0.5;        // distance tolerance of a visible point
inline constexpr double PRIM_RMS = 0.2;        // root-mean-square bound over the close points
inline constexpr double PRIM_MIN = 6.0;        // least extent of an outline on either axis
inline constexpr double PRIM_SEEN = 0.35;      // least share of visible outline points (ratio)
inline constexpr double PRIM_FIT = 0.9;        // least share of close points (ratio)
inline constexpr double PRIM_NOTCH = 2.0;      // largest distance of any visible point (+ reach)
inline constexpr double PRIM_NOTCH_LEN = 6.0;  // longest run of stray points, as arc length
inline constexpr double PRIM_STRAIGHT = 0.2;   // least share of chords along a rectangle frame
// Control-arm factor of every cubic quarter arc built here.
inline constexpr double KAPPA = 0.5522847498;
inline constexpr double NOTCH_L = 3.0;      // stretch on each side of a notch sample, least chord
inline constexpr double NOTCH_DEPTH = 0.5;  // least distance of a notch sample from its chord
inline constexpr double NOTCH_TURN = 20.0;  // largest turn across a notch, in degrees
inline constexpr double HIDDEN_FIT = 0.35;  // fitting tolerance of a hidden stretch refit
// Moving-average windows of the two refit trials of a hidden stretch, tried in this order.
inline constexpr double HIDDEN_SMOOTH[2] = {5.0, 3.0};

// --- Entries ---------------------------------------------------------------------------------

// Replaces each subpath of `sub` that is, on its visible part, a circle, an ellipse, a
// rectangle or a rounded rectangle by the exact closed shape (four "C" quarter arcs; four "L"
// sides; or "L" sides with "C" quarter-circle corners), when the shape has fewer segments than
// the traced subpath and the pixels it would change in view never hold a whole disc of radius
// ceil((PRIM_NOTCH * unit + reach) / 2) (at least 1). Points on `hidden` pixels are ignored
// (`later` decides when `hidden` is not given); visible points on `later` pixels are allowed
// `reach` more distance. Returns the subpaths in the order of `sub` (untouched ones equal to
// their input) and how many were replaced. A subpath with a non-finite coordinate is left as
// it is. This fits strokes::Snapper through a lambda that leaves hidden and reach at their
// defaults.
std::pair<std::vector<Subpath>, int> snap_primitives(const std::vector<Subpath>& sub,
                                                     const core::Mask& later, double unit,
                                                     const std::optional<core::Mask>& hidden = {},
                                                     double reach = 0.0);

// In every closed subpath of three or more segments, replaces each maximal run of two or more
// consecutive segments that lie on `hidden` pixels (all 8 samples of each segment) by one
// cubic continuing the visible neighbours' directions, else a straight line, else a smoothed
// refit (windows HIDDEN_SMOOTH), taking the first whose swept area lies wholly under `later`.
// Replaced runs are put back, newest first, while the subpath has more notches than before and
// putting one back lowers the count. A subpath whose segment 0 is hidden comes back read from
// its first visible segment (an implied closing edge is then kept as an explicit "L").
// Returns one subpath per input subpath and the number of runs replaced.
std::pair<std::vector<Subpath>, int> smooth_hidden(const std::vector<Subpath>& sub,
                                                   const core::Mask& later,
                                                   const core::Mask& hidden, double unit);

// Number of notches of the closed outline (start, segs): runs of samples, 0.25 * unit apart,
// standing at least NOTCH_DEPTH * unit off the chord over NOTCH_L * unit of arc on each side,
// where that chord is at least NOTCH_L * unit long and the outline turns by at most NOTCH_TURN
// degrees across the stretch. A run across the loop's seam counts once. Loops of fewer than 49
// samples have none.
int notch_count(Point start, const std::vector<Segment>& segs, double unit);

// --- Building blocks (used by the entries; exposed for their tests) --------------------------

// The start followed by n samples per segment at the parameters 1/n .. 1 (lines too), so
// 1 + n * segs.size() points; an implied closing edge is not sampled.
Polyline _flatten(Point start, const std::vector<Segment>& segs, int n = 16);
// The n samples of one segment drawn from `start`, without `start`; the last is its end.
Polyline _seg_points(Point start, const Segment& seg, int n = 8);
// Closes `pts` (unless its ends lie within 1e-9) and returns points `step` apart in arc length
// from pts[0], never repeating the first; a loop of no length, or with a non-finite
// coordinate, gives pts[0] alone.
Polyline _resample(const Polyline& pts, double step);
// Unnormalised directions in which the segment leaves `start` and arrives at its end. A cubic
// control point within 1e-9 of its end point is replaced by the other control point.
std::pair<Point, Point> _tangents(Point start, const Segment& seg);
// v / |v|, or nothing when |v| <= 1e-9.
inline std::optional<Point> _unit(Point v) { return core::unit(v, 1e-9); }
// Distance from each of `qs` to the nearest of `pts`, equal to core::KdTree(pts).nearest_dist(qs)
// bit for bit (infinity for every query when `pts` is empty; the tree's errors on non-finite
// input), but built in linear time for point sets that are measured only once.
std::vector<double> _nearest_dist(const Polyline& pts, const Polyline& qs);
// Total number of segments.
int _anchors(const std::vector<Subpath>& sub);

// A general ellipse: centre, semi-axis a along the angle phi (radians from +x towards +y),
// semi-axis b across it.
struct Ellipse {
  double cx = 0, cy = 0, a = 0, b = 0, phi = 0;
};
// Direct least-squares ellipse fit of the points (any order, at least one). Nothing when the
// points determine no real ellipse or a solve is singular. `a` may be the smaller semi-axis.
std::optional<Ellipse> _ellipse_fit(const std::vector<Point>& p);

// An exact outline that may replace a traced one: `dense` points on the true shape (used for
// measuring) and the closed subpath itself.
struct Candidate {
  Polyline dense;
  Subpath sub;
};
// Four "C" quarter arcs from c + a*u (u = (cos phi, sin phi)), turning towards v = u turned a
// quarter towards +y, explicitly closed; dense = max(64, int(4 (a + b)),
// ceil(2 pi max(a, b) / 0.25)) points of the true ellipse at even parameter angles (so at most
// 0.25 apart), the first at the start.
Candidate _ellipse_shape(double cx, double cy, double a, double b, double phi);

// A rectangle frame: centre, unit axes (v is u turned a quarter towards +y) and half-sizes.
struct RectFrame {
  Point c, u, v;
  double hw = 0, hh = 0;
};
// The frame of the outline `p` (closed, evenly sampled, first point not repeated) measured on
// the points flagged in `seen`; nothing when fewer than 16 are flagged or under PRIM_STRAIGHT
// of the visible 3-unit chords run along the frame's directions.
std::optional<RectFrame> _rect_frame(const Polyline& p, const std::vector<bool>& seen,
                                     double unit);

// The rectangle c +- hw u +- hh v with corners rounded by min(r, hw, hh): "L","C" x 4 from
// the end of corner 4's arc on the side at -hh, running towards +u; a radius <= 1e-6 gives
// four "L" from the corner (-hw, -hh). Explicitly closed. dense: the outline 0.25 apart.
Candidate _rrect_shape(Point c, Point u, Point v, double hw, double hh, double r);

// Even-odd raster of the subpaths into an h x w mask: each subpath flattened with 12 samples
// per segment, filled at pixel centres, combined by XOR. Subpaths without segments, or with a
// non-finite coordinate, add nothing.
core::Mask _raster(const std::vector<Subpath>& subpaths, int h, int w);

// The pixels not on `later` (h x w) that replacing the subpath `was` by `now` changes in
// _raster, as rows y0 .. y0 + height - 1 of that raster (y0 set here); no pixel outside them
// changes. Each outline's own rows only are drawn, instead of two whole rasters.
core::Mask _changed_band(const Subpath& was, const Subpath& now, const core::Mask& later, int& y0);

// True when every pixel of the polygon (interior and edges, closing edge included) is set in
// `later`. A polygon whose box widened by one pixel (floor(min) - 1 .. ceil(max) + 1) leaves
// the mask, or with a non-finite coordinate, is not covered.
bool _covered(const Polyline& poly, const core::Mask& later);

// The hidden stretch `old` (at least 1 point) resampled every 0.5 * unit, smoothed twice over
// `window` units and refitted by cubics within HIDDEN_FIT * unit, leaving along t_in and
// arriving along t_out (unit vectors); drawn from old.front(), ending exactly at old.back().
// Nothing when the stretch is shorter than 4 * window * unit.
std::optional<std::vector<Segment>> _smooth_refit(const Polyline& old, Point t_in, Point t_out,
                                                  double unit, double window);

}  // namespace vexel_svg::primitives
