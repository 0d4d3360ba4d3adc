#pragma once
// Curve records' numeric primitives shared by the curve fitters: cubic Bezier evaluation and
// derivatives, turning measures, arc length, cross products, unit vectors and point-to-segment
// distances. Pure functions: no state, no writes to arguments, no errors of their own.
// Angles are radians. Polylines are treated as open (no closing edge).
#include <optional>
#include <vector>

#include "core/geometry.hpp"

namespace vexel_svg::contour {

// v / |v|, or nothing when |v| <= 1e-12 (no direction).
std::optional<core::Point> _unit(core::Point v);

// Points, first and second derivatives of the cubic p at each parameter of t (not clamped).
std::vector<core::Point> _bez(const core::Bez& p, const std::vector<double>& t);
std::vector<core::Point> _bez_d1(const core::Bez& p, const std::vector<double>& t);
std::vector<core::Point> _bez_d2(const core::Bez& p, const std::vector<double>& t);
// The cubic at one parameter (same formula as _bez).
core::Point bez_at(const core::Bez& p, double t);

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

// z of the cross product a x b.
inline double _cross(core::Point a, core::Point b) { return a.x * b.y - a.y * b.x; }

// Distance of each point to the closed segment a-b (to a when the segment is shorter than
// 1e-6, i.e. its squared length is below 1e-12).
std::vector<double> _seg_dist(const core::Polyline& pts, core::Point a, core::Point b);

}  // namespace vexel_svg::contour
