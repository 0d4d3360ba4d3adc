#pragma once
// Module-private: the edge numbering that links the crossings of neighbouring cells, open to the
// tests; callers use iso.hpp.
#include "vexel_svg/contour/iso.hpp"

namespace vexel_svg::contour {

// Identifier of side `which` ("T", "B", "L", anything else is "R") of cell (i, j) in a field of
// H x W samples: horizontal edges r*W + c, vertical edges H*W + r*W + c. Two cells sharing an
// edge give it the same identifier.
long long _edge_ids(char which, long long i, long long j, long long H, long long W);

// iso_contours with the cells' cases sorted in bands of rows of about `band_cells` cells each,
// side by side: the same loops in the same order, whatever the split.
std::vector<core::Polyline> _iso_contours_in_bands(const core::Grid<float>& f, double level,
                                                   long long band_cells);
std::vector<core::Polyline> _iso_contours_in_bands(const core::Grid<double>& f, double level,
                                                   long long band_cells);

}  // namespace vexel_svg::contour
