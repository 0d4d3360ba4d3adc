#pragma once
// The finished shapes of one picture seen as separate drawings: the layer groups of an SVG
// document ("background", "object-1", "object-2", ... or "artwork"), the icons of an icon
// sheet in reading order, and each icon moved onto an artboard of its own.
//
// Everything works in artboard units (x right, y down) on the geometry of `SvgShape` records;
// nothing here keeps state or changes its arguments. Refusal is an empty result, never an
// error; errors come only from malformed input (a shape without subpaths, a bad index, an
// artboard without size).
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/geometry.hpp"
#include "vexel_svg/svg/svgshape.hpp"
#include "vexel_svg/svg/svgwriter.hpp"

namespace vexel_svg::split {

// ---- Tuning ------------------------------------------------------------------------------

// Gap bridged between the silhouettes of one drawing, as a share of the artboard's longer side.
inline constexpr double GAP = 0.012;
// Margin around an icon on its own artboard, as a share of the icon's longer side.
inline constexpr double MARGIN = 0.06;
// Drawings below this share of the typical drawing's box area are details, not icons.
inline constexpr double SMALL = 0.15;
// Drawings below this share (of the typical icon, or of the largest drawing for the layer
// groups) are crumbs.
inline constexpr double CRUMB = 0.01;
// Least number of kept shapes and of icons that make an icon sheet.
inline constexpr int MIN_ICONS = 2;
// Pixels of the longer side of the raster on which drawings are told apart.
inline constexpr int MASK_SIDE = 1200;

// ---- Boxes and pieces --------------------------------------------------------------------

// An axis-aligned rectangle: least x, least y, greatest x, greatest y (artboard units).
struct Box {
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
  friend bool operator==(const Box&, const Box&) = default;
};

// One drawing (or a part of one): the box enclosing its shapes' boxes and the shapes' indices
// (positions in the shape list, hence paint order).
struct Piece {
  Box box;
  std::vector<std::size_t> idx;
  friend bool operator==(const Piece&, const Piece&) = default;
};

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

// ---- Icon finding, layer groups, icon artboards ------------------------------------------

// The icons of an icon sheet in reading order, or nothing when the shapes are not a sheet of
// at least MIN_ICONS icons. Background shapes (wherever they stand) and crumbs belong to no
// icon; details join the nearest icon. Raises as `_bbox` for a shape without subpaths.
std::vector<Piece> find_icons(const std::vector<SvgShape>& shapes, double width, double height);

// The layer groups of a document: the leading run of background shapes as "background" (the
// last shape is never background), then one group per separate drawing, "object-1",
// "object-2", ... in reading order, or the single group "artwork". Every index 0 .. n-1 stands
// in exactly one group; the index lists are ascending. Usable as the SVG writer's grouper.
// Raises as `_bbox` for a shape without subpaths.
std::vector<LayerGroup> layer_groups(const std::vector<SvgShape>& shapes, double width,
                                     double height);

// Shapes of one icon on an artboard of its own.
struct IconArtboard {
  std::vector<SvgShape> shapes;
  double width = 0.0, height = 0.0;
};

// Every point (x, y) of the subpaths moved to ((x - dx) * k, (y - dy) * k).
std::vector<core::Subpath> _move(const std::vector<core::Subpath>& sub, double k, double dx,
                                 double dy);

// The shapes `idx` (in that order) of the icon with box `box`, moved onto an artboard of area
// `area` in the proportions of the box grown on every side by MARGIN of its longer side, the
// grown box's top-left corner becoming the origin. Strokes keep every subpath and scale their
// width; rings of filled shapes whose area falls below the tracer's speck share of `area` are
// dropped, and a filled shape left without rings is left out. A box that is a single point
// stands in the middle of a square artboard of side sqrt(area) at scale 1.
// Raises core::ValueError for an `area` that is negative or NaN, core::IndexError for an index
// outside `shapes`.
IconArtboard icon_shapes(const std::vector<SvgShape>& shapes, const Box& box,
                         const std::vector<std::size_t>& idx, double area);

}  // namespace vexel_svg::split
