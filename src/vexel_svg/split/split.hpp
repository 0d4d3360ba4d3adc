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
