#pragma once
// Module-private: the gap points between two runs, shared by piece assembly and the flat-run
// pass and open to the tests; callers use parallel.hpp.
#include "vexel_svg/contour/parallel.hpp"

namespace vexel_svg::contour {

// The outline points from A.i1 through B.i0 (both included; none when B.i0 < A.i1). With `wrap`
// (the pair that closes a closed piece, whose last point repeats its first), the points from
// A.i1 to the end followed by points 1 .. B.i0.
core::Polyline _gap_points(const core::Polyline& piece, const LineRecord& A, const LineRecord& B, bool wrap);

}  // namespace vexel_svg::contour
