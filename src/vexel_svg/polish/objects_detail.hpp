#pragma once
// The outline polygons with which the editor measures, splits and compares objects, and the
// reading of the path data the page sends. The editor's own files and its tests use them;
// callers use objects.hpp.
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/geometry.hpp"
#include "vexel_svg/polish/objects.hpp"

namespace vexel_svg::polish {

// Points one cubic segment adds to an outline polygon.
inline constexpr int SAMPLES = 8;

// An outline polygon: at least one point, closed by an implied edge from the last point back
// to the first; repeated points are kept.
using Polygon = std::vector<core::Point>;
// (x0, y0, x1, y1), ends included.
using Box = std::array<double, 4>;

// The outline polygon of one subpath: its start, SAMPLES points of every cubic (t = k/8,
// k = 1..8, the last one the end point itself) and the end point of every line, so
// 1 + 8c + l points. Nothing is added to close it.
Polygon _poly(const core::Point& start, const std::vector<core::Segment>& segs);
// Shoelace area over all edges, the closing one included: positive for a ring running
// clockwise on screen (y down), negative the other way round, 0 below three distinct points.
inline double _area(const Polygon& p) { return core::shoelace_area(p); }
// Sum of the edge lengths, the closing edge included; 0 for a single point.
double _perimeter(const Polygon& p);
// Even-odd test with a ray towards growing x. Points on the outline get no special care: for
// an axis-aligned square its smallest-x and smallest-y sides count as inside, the others not.
bool _inside(const core::Point& pt, const Polygon& p);
// The point of ring `p` (a vertex or an edge midpoint, both thinned to at most 126 candidates)
// farthest from the points of `others` (each thinned to at most 511 points); the earliest on a
// tie, the first vertex when `others` is empty.
core::Point _probe(const Polygon& p, const std::vector<const Polygon*>& others);
// Whether ring `p` runs both inside and outside ring `q` (whose box is `qbox`), judged on at
// most 95 of p's points that lie in the box.
bool _crosses(const Polygon& p, const Polygon& q, const Box& qbox);

// The subpaths of path data that the page sends for an object: those of `read_path_data` that draw
// at least one segment, in order (none or empty text: no subpath). Raises core::ValueError
// "data path berisi angka yang tidak valid" for a coordinate that is not finite (a number too
// large for a double), and the errors of `read_path_data` for malformed data.
std::vector<core::Subpath> _parse(std::optional<std::string_view> d);

}  // namespace vexel_svg::polish
