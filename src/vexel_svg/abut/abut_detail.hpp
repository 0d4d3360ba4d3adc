#pragma once
// Module-private steps of shared-border tracing, open to the tests that drive them one at a time;
// callers use abut.hpp.
#include "vexel_svg/abut/abut.hpp"

namespace vexel_svg::abut {

// Bilinear colour of `col` (h x w, at least 3 channels, RGB in its own units) at each point
// (vertex frame): 3 values per point, point-major. Coordinates are moved to the pixel-centre
// frame and clamped to 0 .. w - 1.001 and 0 .. h - 1.001 (lower bound first), so a point on or
// beyond the last centre takes 0.999 of it and 0.001 of its neighbour. A picture one pixel wide
// (or high) samples its single column (row). An empty picture or fewer than 3 channels raise
// ValueError; a non-finite coordinate raises ValueError.
std::vector<double> _sample(const core::Image& col, const core::Polyline& pts);

// The same curve traced backwards: starts at the last end point; cubic handles swap.
core::Subpath _reverse(const core::Subpath& sp);

// (start, segs) unchanged, or (start, one line to P's last point) when `segs` has more than one
// segment and every point of `P` lies within min(tol, 0.012 * chord) of the chord line from P's
// first to its last point. A chain whose ends coincide is never straightened.
core::Subpath _straighten(core::Point start, const std::vector<core::Segment>& segs, const core::Polyline& P,
                          double tol);

}  // namespace vexel_svg::abut
