#pragma once
// Circle fit and circular arcs as cubic Beziers.
// Coordinates are pixels in the y-down image frame; angles come from atan2(y, x), so a growing
// angle turns clockwise on screen.
#include <vector>

#include "core/geometry.hpp"

namespace vexel_svg::contour {

struct CircleFit {
  core::Point c;    // centre
  double r = 0.0;   // radius; 0.0 when the points give no real circle
  double res = 0.0; // largest |distance to c - r| over the points; +inf when r is 0.0
};

// Algebraic (Kasa) least-squares circle through `P`. The linear system is solved for its
// minimum-norm solution, so collinear or repeated points still give an answer (then usually a
// non-positive squared radius, reported as r = 0.0 and res = +inf). Never throws.
CircleFit fit_circle(const core::Polyline& P);

// The arc of the circle (c, r) from `p_start` to `p_end` as cubics of equal angle, each at most
// 1.03 * `max_step` radians. The side of `t_start` against the direction of growing angle at the
// start decides the sense of travel (a dot product of 0 counts as growing). An end within 1e-6 rad
// past the start (or equal to it) gives a full turn. The first cubic starts exactly at `p_start`
// and the last ends exactly at `p_end`; inner joints lie on the circle; every handle has length
// 4/3*tan(step/4)*r along the circle's tangent. Never empty, never throws.
std::vector<core::Bez> arc_cubics(core::Point c, double r, core::Point p_start, core::Point p_end,
                                  core::Point t_start, double max_step = 1.5707963267948966);

}  // namespace vexel_svg::contour
