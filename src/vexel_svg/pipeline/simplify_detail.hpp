#pragma once
// Module-private: the one-run fit of subpath simplification, open to the tests that drive it
// alone; callers use simplify.hpp.
#include "vexel_svg/pipeline/simplify.hpp"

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

}  // namespace vexel_svg::tracer
