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

}  // namespace vexel_svg::primitives
