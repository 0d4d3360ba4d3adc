#pragma once
// Editor objects: the shapes of a result split into the pieces the object editor shows, and
// the outline polygons with which the editor measures, splits and compares them.
//
// A filled shape is painted even-odd, so one of its outlines is a hole when an odd number of
// the shape's other outlines contain it. The editor gives every outer outline, with the holes
// that lie directly in it, an object of its own; outer outlines that cross each other stay in
// one object. Opening and saving both split the file afresh and must get the same list, so the
// split depends on the shapes alone.
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/geometry.hpp"
#include "vexel_svg/svg/svgshape.hpp"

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
double _area(const Polygon& p);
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

// The editor objects of one shape, never empty. A stroke or a shape of fewer than two subpaths
// stays whole; a filled shape gives one object per outer outline carrying the holes that lie
// directly in it (an island in a hole is an object of its own), crossing outer outlines
// sharing an object. Objects come in the order of their first subpath, subpaths in their input
// order; every subpath lands in exactly one object, with the shape's fill and stroke.
std::vector<SvgShape> split_shape(const SvgShape& sh);
// The editor objects of all shapes, shape after shape. Object i has the id "o<i>".
std::vector<SvgShape> objects(const std::vector<SvgShape>& shapes);

// Raises core::ValueError "data path berisi angka yang tidak valid" when a point of `s` (its
// start, an end or a control point) is not finite.
void _check_finite(const core::Subpath& s);

// The subpaths of path data that the page sends for an object: those of `_subpaths` that draw
// at least one segment, in order (none or empty text: no subpath). Raises core::ValueError
// "data path berisi angka yang tidak valid" for a coordinate that is not finite (a number too
// large for a double), and the errors of `_subpaths` for malformed data.
std::vector<core::Subpath> _parse(std::optional<std::string_view> d);

}  // namespace vexel_svg::polish
