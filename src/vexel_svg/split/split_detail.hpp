#pragma once
// Module-private steps of icon finding, layer grouping and icon artboards, shared by the split
// module's files and open to the tests that drive them one at a time; callers use split.hpp.
#include "vexel_svg/split/split.hpp"

namespace vexel_svg::split {

// ---- Outline points and bounds -----------------------------------------------------------

// Every stored point of the subpaths, in order: each start, then per segment the end point of
// an 'L' and the two control points and end point of a 'C'.
std::vector<core::Point> _points(const std::vector<core::Subpath>& sub);
// The box of the shape's stored points, control points included (so a curve's box encloses
// its control polygon). A shape without subpaths has no box: core::ValueError.
Box _bbox(const SvgShape& sh);
// The subpath as a polygon scaled by k: the start, then the end of every 'L' and 8 points of
// every 'C' at t = 1/8 .. 8/8 (the last its end). No closing point is added.
std::vector<core::Point> _flat(const core::Point& start, const std::vector<core::Segment>& segs,
                               double k);
// (x1 - x0) * (y1 - y0), unclamped: a box with swapped corners in one direction is negative.
double _area(const Box& b);
// The smallest box enclosing boxes[i] for every i of idx. An empty idx raises core::ValueError,
// an index outside `boxes` core::IndexError.
Box _box_of(const std::vector<Box>& boxes, const std::vector<std::size_t>& idx);

// ---- Drawing blobs -----------------------------------------------------------------------

// Groups in order of their first member: (a label of this one call, member indices).
using BlobGroups = std::vector<std::pair<int, std::vector<std::size_t>>>;

// Which of the kept shapes form one separate drawing. The silhouettes of the shapes in `keep`
// (every subpath, or only the first with `every_part` false; holes filled, strokes drawn as
// bands of their width) are drawn on a raster whose longer side has MASK_SIDE pixels, grown by
// a disc of radius 7 pixels, and split into 4-connected blobs; shapes whose subpath starts
// lie in a common blob, directly or through a chain of shapes, form one group. The groups
// partition `keep`, each keeping the order of `keep`.
// Raises core::IndexError for an index outside `shapes`, core::ValueError for a kept shape
// from which no subpath is taken, for an artboard whose larger side is not a positive finite
// number, and for coordinates that are not finite.
BlobGroups _blobs(const std::vector<SvgShape>& shapes, const std::vector<std::size_t>& keep,
                  double width, double height, bool every_part = true);

// ---- Piece joining and reading order -----------------------------------------------------

// Hands every small piece, in order, to the big piece whose (current, possibly grown) box is
// nearest to the small piece's box centre (lowest position on ties); the receiving piece's
// index list is extended by the small one's and its box recomputed from `boxes`.
// Raises core::ValueError when `small` has entries but `items` is empty.
std::vector<Piece> _join_small(std::vector<Piece> items, const std::vector<Piece>& small,
                               const std::vector<Box>& boxes);
// The pieces in reading order: rows from top to bottom (a piece joins the last row when its
// middle height lies within that row's band, ends included), left to right within a row
// (stable on equal edges); every index list sorted ascending.
std::vector<Piece> _reading_order(const std::vector<Piece>& items);

// ---- Background test ---------------------------------------------------------------------

// Whether a "#RRGGBB" colour (either case) has every channel at 200 or more. A text that does
// not hold six hexadecimal digits after the "#" is not light.
bool _light(std::string_view fill);
// Whether a shape with this box and colour is background on a w x h artboard: its box spans at
// least 0.9 of both sides, or its colour is light and its box covers a quarter of the area.
bool _is_background(const Box& box, std::string_view fill, double w, double h);

// ---- Icon artboards ----------------------------------------------------------------------

// Every point (x, y) of the subpaths moved to ((x - dx) * k, (y - dy) * k).
std::vector<core::Subpath> _move(const std::vector<core::Subpath>& sub, double k, double dx,
                                 double dy);

// ---- The blob raster ---------------------------------------------------------------------

namespace detail {
// The raster of `_blobs`: scale from artboard units to pixels and the pixel size, the longer
// side MASK_SIDE and each side at least 1 (the ceiling of side x k).
struct BlobRaster {
  double k = 1.0;
  int width = 1, height = 1;
};
BlobRaster blob_raster(double width, double height);
// The dilation radius of `_blobs` in pixels (7 with the tuning above).
int blob_radius();
}  // namespace detail

}  // namespace vexel_svg::split
