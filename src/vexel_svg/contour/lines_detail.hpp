#pragma once
// Module-private line measures shared by the contour module's files (run detection, key-point
// lines, sharpening) and open to its tests; callers use lines.hpp.
#include "vexel_svg/contour/lines.hpp"

namespace vexel_svg::contour {

// Total-least-squares line through `P` (at least 2 points): the centroid c and the unit
// direction u of the principal axis, oriented so that (last - first) . u >= 0. Points that fix
// no direction give some unit vector.
std::pair<core::Point, core::Point> _line_fit(const core::Polyline& P);

// `u` turned into the exact axis direction (vertical tried first, then horizontal) when it lies
// within `limit_deg` degrees of it (inclusive), else `u` itself. A limit of 0 or less (absent:
// AXIS_SNAP_DEG) never snaps.
core::Point _axis_snap(core::Point u, std::optional<double> limit_deg = std::nullopt);

// Smoothed tangent angle at every point of the open polyline `P` (n >= 2), unwrapped into one
// continuous sequence; `sig_pts` is the smoothing width in points (0.3 or less: unsmoothed).
// Clockwise bending on screen gives growing angles.
std::vector<double> _direction(const core::Polyline& P, double sig_pts);

}  // namespace vexel_svg::contour
