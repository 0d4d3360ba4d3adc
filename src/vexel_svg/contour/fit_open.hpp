#pragma once
// Open-curve fitting: a chain of cubic Beziers through an open run of outline points whose end
// tangents are fixed by the caller.
//
// Every cubic made here has c1 = p0 + a1*t1 and c2 = p3 + a2*t2 with a1, a2 >= 0: `t1` points
// from the run's first point into the curve, `t2` from its last point back into the curve (a
// caller that knows the leaving direction d passes -d). Where the run is split, the two cubics
// meet on a point of the run with collinear handles on opposite sides of it, so the chain is
// smooth there. Lengths are in the units of the points.
#include <optional>
#include <vector>

#include "core/geometry.hpp"

namespace vexel_svg::contour {

// Fits `P` (at least 1 point; callers pass 2 or more) from P[0] to P[n-1].
//  err       largest allowed distance of a point from its curve point (inclusive);
//  max_turn  largest turning of one cubic in radians (5 % slack); <= 0 switches off both the
//            turning limit and the split of runs that turn more than 1.1 * max_turn;
//  tan_span  arc length on each side of a split point over which the split tangent is taken;
//  depth     splits above this call; at depth > 24 (or n <= 3) the cubic gets straight handles
//            of a third of the chord, so a run is split at most 25 levels deep.
// Returns one or more cubics in order; each ends exactly where the next begins.
std::vector<core::Bez> fit_open(const core::Polyline& P, core::Point t1, core::Point t2,
                                double err, double max_turn, double tan_span, int depth = 0);

}  // namespace vexel_svg::contour
