#pragma once
// Edge alignment: the last geometric pass of a contour-engine trace. Straight edges that
// continue each other along one line (as a rule edges of neighbouring shapes, which tracing
// leaves slightly apart and slightly askew) are gathered into groups and their end vertices
// are moved onto the line of the longest edge of the group, so that they line up exactly.
// Short straight stubs next to an edge of a group follow when their far end lies close to
// that line.
#include <vector>

#include "core/geometry.hpp"

namespace vexel_svg::tracer {

// Thresholds of the pass, in artboard units (degrees for the angle); they do not follow the
// picture's scale, only the tolerance does.
inline constexpr double ALIGN_MIN = 6.0;      // shortest straight edge that takes part
inline constexpr double ALIGN_ANGLE = 1.5;    // largest angle between two edges of a group
inline constexpr double ALIGN_GAP = 8.0;      // largest gap along the line between two edges
inline constexpr double ALIGN_OVERLAP = 2.0;  // largest overlap along the line

// `shape_paths`: the subpaths of every shape in paint order (closed rings and open lines
// alike, artboard units). `tol`: the largest sideways move, artboard units.
// Edges are the straight segments at least ALIGN_MIN long (never cubics, never the implied
// closing edge). Two edges join a group when they run the same way within ALIGN_ANGLE, both
// ends of the shorter lie within `tol` of the longer's line, and along that line they leave a
// gap of at most ALIGN_GAP and overlap by at most ALIGN_OVERLAP. Each member of a group is
// moved sideways onto the line of the group's longest edge (the first in shape, subpath,
// segment order on equal lengths), its handles following its vertices; the seam of a closed
// subpath moves as one point. A straight neighbour of a group edge shorter than
// 2 * ALIGN_MIN has its far end put on that line when it lies within `tol` of it.
// Result: the same nesting, counts, order and segment kinds. When `tol` <= 0, when there are
// fewer than two edges, or when no member moves, the input comes back unchanged.
std::vector<std::vector<core::Subpath>> align_edges(
    const std::vector<std::vector<core::Subpath>>& shape_paths, double tol);

}  // namespace vexel_svg::tracer
