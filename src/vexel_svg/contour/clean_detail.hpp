#pragma once
// Module-private: the short-run merge that segment cleaning runs first, open to the tests that
// drive it alone; callers use clean.hpp.
#include "vexel_svg/contour/clean.hpp"

namespace vexel_svg::contour {

// Replaces every run of two or more consecutive segments shorter than `min_len` (chord from
// start to end point) whose inner junctions lie within `tol` of the run's chord line by one
// straight segment to the run's end. Control points are not looked at. With fewer than three
// segments, or all of them short, the input comes back unchanged. `closed`: the subpath is a ring
// ending on its start, and a short run that wraps across the start is first rotated to the front
// (the start moves); an open chain is never rotated, so its two end points stay.
core::Subpath _merge_short_runs(core::Point start, const std::vector<core::Segment>& segs, double min_len,
                                double tol, bool closed);

}  // namespace vexel_svg::contour
