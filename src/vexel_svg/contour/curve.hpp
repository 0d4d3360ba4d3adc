#pragma once
// Curve records' numeric primitives shared by the curve fitters: turning measures, arc length,
// unit vectors and point-to-segment distances (cubic evaluation is core/bezier.hpp). Pure functions: no state, no writes to arguments, no errors of their own.
// Angles are radians. Polylines are treated as open (no closing edge).
#include <optional>
#include <vector>

#include "core/bezier.hpp"
#include "core/geometry.hpp"

namespace vexel_svg::contour {

using core::bez;
using core::bez_at;
using core::bez_d1;
using core::bez_d2;
using core::cross;
using core::dot;
using core::norm;

// v / |v|, or nothing when |v| <= 1e-12 (no direction).
inline std::optional<core::Point> _unit(core::Point v) { return core::unit(v, 1e-12); }

}  // namespace vexel_svg::contour
