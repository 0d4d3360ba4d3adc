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

// The unit chord from P[0] to the first later point whose arc length (from `s`, the `_arc` of
// `P`) reaches min(span, half the run); at least P[1]. None when that chord is not longer than
// 1e-12. The end tangent of a run is this operation on the reversed run.
std::optional<core::Point> _tangent_at_start(const core::Polyline& P,
                                             const std::vector<double>& s, double span);

// ---- The steps of `fit_open`, exposed for the fitters that share them. ----

// One cubic for the whole run and how far it strays: the largest distance `e` of a point from
// the curve at that point's parameter, and the index `split` where it occurs.
struct OpenFit {
  core::Bez bez;
  double e = 0.0;
  int split = 0;
};

// Fits `P` split at index `split` (clamped to 2 .. n-3, or 1 for n = 4) with a shared tangent
// from the chord of the points within `tan_span` arc length around the split. n >= 4.
std::vector<core::Bez> _split_at(const core::Polyline& P, int split, core::Point t1,
                                 core::Point t2, double err, double max_turn, double tan_span,
                                 int depth);

// The best single cubic: chord-length parameters refined by at most 8 Newton passes, each kept
// only when it lowers the largest error by more than 1e-4.
OpenFit _single(const core::Polyline& P, core::Point t1, core::Point t2);

// Least-squares handle lengths along t1 and t2 for the parameters `u`; a third of the chord for
// both when the system is singular or either length is not above 1e-6 * chord.
core::Bez _generate(const core::Polyline& P, const std::vector<double>& u, core::Point p0,
                    core::Point p3, core::Point t1, core::Point t2);

// One Newton step per point towards its nearest curve point; clamped to [0, 1], ends pinned to
// 0 and 1, made non-decreasing by a running maximum.
std::vector<double> _reparam(const core::Polyline& P, const core::Bez& bez,
                             const std::vector<double>& u);

// (largest distance of P[i] from the curve at u[i], first index where it occurs).
std::pair<double, int> _max_err(const core::Polyline& P, const core::Bez& bez,
                                const std::vector<double>& u);

// True when the run turns one way: no turning at all, or net turning >= 85 % of the total.
bool _is_convex(const core::Polyline& P);

// True when the cubic's curvature changes sign over t in [0.02, 0.98] (25 samples), ignoring
// samples below 2 % of the largest absolute curvature value.
bool _has_inflection(const core::Bez& bez);

}  // namespace vexel_svg::contour
