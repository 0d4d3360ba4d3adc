#pragma once
// Module-private steps of the open-curve fit, shared by the contour module's fitters and open to
// its tests; callers use fit_open.hpp.
#include "vexel_svg/contour/fit_open.hpp"

namespace vexel_svg::contour {

// The unit chord from P[0] to the first later point whose arc length (from `s`, the `_arc` of
// `P`) reaches min(span, half the run); at least P[1]. None when that chord is not longer than
// 1e-12. The end tangent of a run is this operation on the reversed run.
std::optional<core::Point> _tangent_at_start(const core::Polyline& P,
                                             const std::vector<double>& s, double span);

// One cubic for the whole run and how far it strays: the largest distance `e` of a point from
// the curve at that point's parameter, and the index `split` where it occurs.
struct OpenFit {
  core::Bez bez;
  double e = 0.0;
  int split = 0;
};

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

// True when the run turns one way: no turning at all, or net turning >= 85 % of the total.
bool _is_convex(const core::Polyline& P);

// True when the cubic's curvature changes sign over t in [0.02, 0.98] (25 samples), ignoring
// samples below 2 % of the largest absolute curvature value.
bool _has_inflection(const core::Bez& bez);

}  // namespace vexel_svg::contour
