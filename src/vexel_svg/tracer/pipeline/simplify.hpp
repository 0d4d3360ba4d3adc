#pragma once
// Fewer anchors for traced outlines: runs of consecutive cubic segments are replaced by one
// cubic wherever one cubic stands for the whole run within an error bound and angle limits.
// Used by the "potrace" engine, whose library outlines come as many short cubics.
#include <optional>
#include <vector>

#include "core/geometry.hpp"

namespace vexel_svg::tracer {

// One cubic for a run of cubic segments, or no value when none fits.
//   start: where the run begins; segs: the run (non-empty, every segment a cubic "C"), each
//   segment beginning where the previous one ends.
//   max_err: largest distance, in the coordinates' unit, between any of the run's 1 + 8 n
//   samples and the fitted curve at the sample's own parameter (equality passes).
//   max_angle: when given (radians), no sample's tangent may differ from the fitted curve's
//   tangent at that sample by more than this.
//   max_turn: when given (radians), the fitted curve's total absolute turning may not exceed it.
// The fit keeps the run's start, end point and end tangent directions (taken from the first
// segment's handles at the start and the last segment's at the end) and chooses the two handle
// lengths by least squares, refined by four Newton passes over the sample parameters. A run
// without usable end tangents, of (almost) no length, or whose handles come out shorter than
// 1e-6 * max(chord, 1) is refused. The result ends exactly on the run's last end point.
// Errors: core::ValueError for an empty run or a segment that is not a cubic.
std::optional<core::Segment> _fit_run(const core::Point& start,
                                      const std::vector<core::Segment>& segs, double max_err,
                                      std::optional<double> max_angle = std::nullopt,
                                      std::optional<double> max_turn = std::nullopt);

// Greedy run-by-run simplification of every subpath. Along each subpath, a run starts at a
// cubic and grows one cubic at a time while `_fit_run` (with `max_err` and the two limits,
// given in degrees) accepts it, up to `max_run` segments; the longest accepted run becomes one
// cubic, and the first refused length ends the growth (no backtracking). A lone cubic, every
// non-cubic segment and every run end point stay exactly as they were, runs never wrap across
// the start, and every start point is kept, so closed outlines stay closed.
// `max_err` <= 0 returns the input unchanged. The result has the same subpaths in the same
// order, each with at most as many segments as before.
std::vector<core::Subpath> simplify_subpaths(const std::vector<core::Subpath>& subpaths,
                                             double max_err, int max_run = 32,
                                             std::optional<double> max_angle_deg = std::nullopt,
                                             std::optional<double> max_turn_deg = std::nullopt);

}  // namespace vexel_svg::tracer
