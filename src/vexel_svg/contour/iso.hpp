#pragma once
// Iso-contours: the closed iso-lines of a field of samples at one level (marching squares with
// a fixed case table, saddles decided by the cell mean, closed chains only).
//
// The result is a contract that every later stage inherits: the order of the loops, the point
// each loop starts at, its direction and its exact coordinates.
#include <vector>

#include "core/geometry.hpp"
#include "core/grid.hpp"

namespace vexel_svg::contour {

// Closed iso-lines of `f` (H rows x W columns, one channel; sample (i, j) stands at the point
// x = j, y = i) at `level`. A sample is inside when >= level. Each loop has at least 4 points,
// does not repeat its first point, and keeps the inside on its right in the y-down frame:
// loops around inside areas run clockwise on screen (positive shoelace area), holes the other
// way. Each point lies on a grid edge, interpolated linearly between the edge's two samples in
// the field's own precision (float for a float field). Loops come in the order of their first
// edge in the crossing lists (by case group, then cell position) and start at that edge; chains
// that run off the array are dropped whole. Fields with fewer than 2 rows or columns give no
// loops. Throws ValueError for a field with more than one channel.
std::vector<core::Polyline> iso_contours(const core::Grid<float>& f, double level = 0.5);
std::vector<core::Polyline> iso_contours(const core::Grid<double>& f, double level = 0.5);

}  // namespace vexel_svg::contour
