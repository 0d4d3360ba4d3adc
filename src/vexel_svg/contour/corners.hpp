#pragma once
// Corner finding on closed outlines: points where the outline turns sharply within a short
// stretch of arc, as opposed to bending gently over a long one.
#include <vector>

#include "core/geometry.hpp"

namespace vexel_svg::contour {

// Corners of the closed outline `P` (n points, first not repeated; the closing edge counts).
// At every point the turning between the chords to the points `window` arc length behind and
// ahead is measured (`big`), and again with window / 3 (`small`). A point is a candidate when
// big >= min_angle and small >= concentration * big. The strongest candidates (largest `big`,
// equal ones in ascending index order) are taken first; each suppresses the candidates within
// `reach` points on either side, `reach` being the window as a count of points from the spacing
// at the outline's start. Returns ascending indices; empty for fewer than 8 points, an outline
// shorter than 6 * window, or no candidate.
std::vector<int> find_corners(const core::Polyline& P, double window, double min_angle,
                              double concentration);

}  // namespace vexel_svg::contour
