#pragma once
// Curve records' numeric primitives shared by the curve fitters: turning measures, arc length,
// unit vectors and point-to-segment distances (cubic evaluation is core/bezier.hpp). Pure
// functions: no state, no writes to arguments, no errors of their own. Angles are radians.
// Polylines are treated as open (no closing edge). Module-private: shared by the contour
// module's files and open to its tests.
#include <optional>
#include <vector>

#include "vexel_svg/contour/curve.hpp"

namespace vexel_svg::contour {

// v / |v|, or nothing when |v| <= 1e-12 (no direction).
inline std::optional<core::Point> _unit(core::Point v) { return core::unit(v, 1e-12); }

// Total absolute turning of the cubic's tangent, sampled at 33 even parameters; tangents of
// length <= 1e-12 are skipped; fewer than two usable samples give 0.
double _turn(const core::Bez& p);

// Cumulative edge length from the first point to each point ([0] for a single point).
std::vector<double> _arc(const core::Polyline& P);

// Cumulative absolute turning up to each point (n >= 2): c[0] = 0, c[i] includes point i's
// own turn, c[n-1] is the total.
std::vector<double> _turn_profile(const core::Polyline& P);

// First index where half the total turning is reached; the middle index n/2 when the polyline
// does not turn (total <= 1e-9).
int _half_turn_index(const core::Polyline& P);

// Distance of each point to the closed segment a-b (to a when the segment is shorter than
// 1e-6, i.e. its squared length is below 1e-12).
std::vector<double> _seg_dist(const core::Polyline& pts, core::Point a, core::Point b);

}  // namespace vexel_svg::contour
