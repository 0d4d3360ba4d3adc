#pragma once
// Fewer anchors for traced outlines: runs of consecutive cubic segments are replaced by one
// cubic wherever one cubic stands for the whole run within an error bound and angle limits.
// Used by the "potrace" engine, whose library outlines come as many short cubics.
#include <optional>
#include <vector>

#include "core/geometry.hpp"

namespace vexel_svg::tracer {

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
