#pragma once
// Editor objects: the shapes of a result split into the pieces the object editor shows, and
// the outline polygons with which the editor measures, splits and compares them.
//
// A filled shape is painted even-odd, so one of its outlines is a hole when an odd number of
// the shape's other outlines contain it. The editor gives every outer outline, with the holes
// that lie directly in it, an object of its own; outer outlines that cross each other stay in
// one object. Opening and saving both split the file afresh and must get the same list, so the
// split depends on the shapes alone.
#include <vector>

#include "core/geometry.hpp"
#include "vexel_svg/svg/svgshape.hpp"

namespace vexel_svg::polish {

// The editor objects of one shape, never empty. A stroke or a shape of fewer than two subpaths
// stays whole; a filled shape gives one object per outer outline carrying the holes that lie
// directly in it (an island in a hole is an object of its own), crossing outer outlines
// sharing an object. Objects come in the order of their first subpath, subpaths in their input
// order; every subpath lands in exactly one object, with the shape's fill and stroke.
std::vector<SvgShape> split_shape(const SvgShape& sh);
// The editor objects of all shapes, shape after shape. Object i has the id "o<i>".
std::vector<SvgShape> objects(const std::vector<SvgShape>& shapes);

}  // namespace vexel_svg::polish
