#pragma once
// Turning fitted cubics into outline segments, and the straightness tests that decide where a
// run of outline points or a fitted cubic is drawn as one straight line.
#include <vector>

#include "core/geometry.hpp"

namespace vexel_svg::contour {

// True when every point of the open run `P` lies within `err` (inclusive) of the infinite line
// through its first and last point. A run whose ends coincide (closer than 1e-9) is never
// straight. Points beyond either end along the chord count as on the line.
bool _is_straight(const core::Polyline& P, double err);

// One Segment per cubic, in order: "L" to p3 where `_bez_is_line(bez, eps_line)` holds (the
// handles are dropped), else "C" with c1, c2, p3. The list carries no start point; the caller
// pairs it with the first cubic's p0 or its own start.
std::vector<core::Segment> _emit(const std::vector<core::Bez>& beziers, double eps_line);

}  // namespace vexel_svg::contour
