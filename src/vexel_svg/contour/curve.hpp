#pragma once
// The cubic evaluation and vector functions of core/bezier.hpp and core/geometry.hpp under the
// names the curve fitters use. The fitters' own measures (turning, arc length, unit vectors,
// distances to a segment) are module-private: curve_detail.hpp.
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

}  // namespace vexel_svg::contour
