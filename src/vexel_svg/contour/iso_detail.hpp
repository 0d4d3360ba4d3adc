#pragma once
// Module-private: the edge numbering that links the crossings of neighbouring cells, open to the
// tests; callers use iso.hpp.
#include "vexel_svg/contour/iso.hpp"

namespace vexel_svg::contour {

// Identifier of side `which` ("T", "B", "L", anything else is "R") of cell (i, j) in a field of
// H x W samples: horizontal edges r*W + c, vertical edges H*W + r*W + c. Two cells sharing an
// edge give it the same identifier.
long long _edge_ids(char which, long long i, long long j, long long H, long long W);

}  // namespace vexel_svg::contour
