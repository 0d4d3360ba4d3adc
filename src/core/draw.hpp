#pragma once
// Drawing into 1-bit masks. One coverage convention for every caller:
//   - coordinates are doubles in the pixel frame: x = column, y = row, and the centre of the
//     pixel in row r, column c is the point (c, r);
//   - a pixel is set when its centre is covered; nothing is ever cleared (value 1 only);
//   - whatever falls outside the mask is clipped without error;
//   - NaN or infinite coordinates raise ValueError.
#include <array>
#include <cstdint>
#include <vector>

#include "core/geometry.hpp"
#include "core/grid.hpp"

namespace core {

// Filled polygon through `poly` (closed from the last point back to the first), even-odd rule
// at pixel centres: on row r the edges cross the line y = r at sorted x positions x_0, x_1, ...
// (an edge from y_a to y_b counts when min(y_a, y_b) <= r < max(y_a, y_b)), and the pixels with
// x_(2k) <= c < x_(2k+1) are set. With `outline` the polygon's edges,
// the closing edge included, are drawn as well (draw_line, width 1), so that every pixel whose
// centre lies on the boundary is set. Fewer than 3 points fill nothing (the outline is still
// drawn).
void fill_polygon(Mask& m, const std::vector<Point>& poly, bool outline = false);

// The pixels fill_polygon(m, poly, outline) sets on an h x w mask, without the mask: pieces of
// rows {row, first column, one past the last}, the fill's runs row by row and then the edges'
// pixels; pieces may overlap or touch.
std::vector<std::array<int32_t, 3>> polygon_pieces(int h, int w, const std::vector<Point>& poly,
                                                   bool outline);

// Flips (0 <-> 1) exactly the pixels fill_polygon without outline sets, so that the loops of
// one shape flipped in turn into a mask give their even-odd union without a mask per loop.
void flip_polygon(Mask& m, const std::vector<Point>& poly);

// Straight line from a to b.
// width 1: a thin 8-connected line: for every whole coordinate along the longer axis between
//   the end points the pixel nearest to the line (rounded half to even) is set, and so are the
//   pixels of both end points rounded half to even. Every pixel centre lying exactly on the
//   segment is set.
// width >= 2: a flat-ended band of that width centred on the segment: centres whose
//   projection falls within the segment (end points included) and whose signed offset s from
//   the line (positive to the left of a -> b in the y-down frame) has -width/2 <= s < width/2.
//   A zero-length segment draws nothing at width >= 2.
// width < 1 raises ValueError.
void draw_line(Mask& m, Point a, Point b, int width = 1);

// Open polyline through `pts` (no closing edge), each segment as draw_line with `width`.
// With `round_joints` (and width >= 2) a disk of diameter `width` (centres within width/2) is
// added at every interior point so that segments meet without notches. A single point draws
// its rounded pixel at width 1 and nothing at width >= 2.
void draw_polyline(Mask& m, const std::vector<Point>& pts, int width = 1,
                   bool round_joints = false);

// Filled ellipse inscribed in the box from (x0, y0) to (x1, y1) (corners in either order):
// centre ((x0+x1)/2, (y0+y1)/2), semi-axes a = |x1-x0|/2, b = |y1-y0|/2; a pixel is set when
// its centre (c, r) satisfies (c-cx)^2 b^2 + (r-cy)^2 a^2 <= a^2 b^2. The pixel nearest to the
// centre (rounded half to even) is always set, so a tiny ellipse still marks its place.
void fill_ellipse(Mask& m, double x0, double y0, double x1, double y1);

}  // namespace core
