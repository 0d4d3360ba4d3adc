#pragma once
// The convex hull of a 2-D point set.
#include <optional>
#include <vector>

#include "core/geometry.hpp"

namespace core {

// Indices (into pts) of the hull's corner points in boundary order: counterclockwise in a
// y-up frame (which is clockwise on screen, where y grows down), starting at the point with
// the smallest x (then the smallest y). Points on the hull's edges that are not corners are
// left out; of repeated points the first index is used.
// Degenerate input - fewer than 3 distinct points, or all points on one straight line in any
// direction - has no hull and gives std::nullopt. NaN or infinite coordinates raise ValueError.
// Points given sorted by x, then y, are not sorted again.
std::optional<std::vector<int>> convex_hull(const std::vector<Point>& pts);

}  // namespace core
