#pragma once
// Nearly opposite neighbouring runs made exactly parallel, and the outline points in the gap
// between two runs.
#include "core/geometry.hpp"
#include "vexel_svg/contour/lines.hpp"

namespace vexel_svg::contour {

// Gives A and B one common direction u (A.u = u, B.u = -u, u snapped to an axis within
// AXIS_SNAP_DEG), each turned about its own midpoint with its length kept. When one run is
// shorter than 0.6 of the other the longer one sets the direction; otherwise the mean of A.u and
// -B.u does. Nothing changes when that mean has no direction, or when `max_shift` > 0 and either
// run's ends would move sideways by more than max_shift (half length times sine of the turn).
void make_parallel(LineRecord& A, LineRecord& B, double max_shift = 0.0);

}  // namespace vexel_svg::contour
