#pragma once
// Stroke lines: a traced region that is a line of one even width becomes centre lines stroked
// at one width (round caps and joins) instead of a filled outline.
//
// Frame: every mask here is one region's bounding box of the work picture; the pixel in row r,
// column c is the point (c, r) (pixel centres at whole numbers, origin at the centre of the
// top-left pixel). Centre lines come back in that frame; the caller moves and scales them.
// Refusals are absent results, never errors. Nothing keeps state between calls.
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/geometry.hpp"
#include "core/grid.hpp"
#include "vexel_svg/strokes/leaf.hpp"

namespace vexel_svg::strokes {

// Smallest and largest stroke width, times unit.
inline constexpr double STROKE_MIN_W = 1.5;
inline constexpr double STROKE_MAX_W = 32.0;
// A skeleton half-width is even when it lies within STROKE_EVEN * median of the median; at
// least STROKE_EVEN_SHARE of the skeleton pixels must be even.
inline constexpr double STROKE_EVEN = 0.25;
inline constexpr double STROKE_EVEN_SHARE = 0.8;
// Largest count of missed pixels, and separately of spilled pixels, as a share of the area.
inline constexpr double STROKE_FIT = 0.08;
// Floor of the centre-line fitting tolerance, times unit.
inline constexpr double STROKE_ERR = 0.4;
// Largest count of spilled pixels over other content, as a share of the area.
inline constexpr double STROKE_COVER = 0.03;
// Width the trace adds to a recognised stroke (times unit) so that it closes the seams to its
// neighbours; not used inside this module.
inline constexpr double STROKE_SEAM = 0.25;
// Neighbour order (row, column) of the skeleton walk.
inline constexpr std::array<std::array<int, 2>, 8> N8{
    {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}}};

// A skeleton branch: pixel positions (row, column) in walk order. A closed branch repeats its
// first position as its last.
using Pixel = std::array<int, 2>;
using Branch = std::vector<Pixel>;

// Primitive snapping as the designer lines use it: given one-subpath list `sub` (pixels), an
// all-false raster `later` of rows by columns in the same frame and the length scale `unit`,
// it returns the list with every subpath recognised as a circle, ellipse, rectangle or rounded
// rectangle replaced by that exact shape ("C" arcs, "L" sides), and the number replaced.
using Snapper = std::function<std::pair<std::vector<core::Subpath>, int>(
    const std::vector<core::Subpath>& sub, const core::Mask& later, double unit)>;

// A recognised stroke: non-empty centre lines (all "C" segments; open lines are never closed
// by an extra segment) and the full stroke width in pixels of the mask, within
// [STROKE_MIN_W * unit, STROKE_MAX_W * unit].
struct Stroke {
  std::vector<core::Subpath> paths;
  double width = 0.0;
};

// Zhang-Suen parallel thinning of `mask` (nonzero = set) to lines one pixel wide; positions
// outside the mask count as unset. The skeleton's pixels are a subset of the mask's.
core::Mask thin(const core::Mask& mask);

// Cuts a one-pixel-wide skeleton into branches: chains from a node (an end, a junction or an
// isolated pixel; neighbours as in the walk, a diagonal neighbour not counting where a pixel
// shares an edge with both) to the next node, node walks first (nodes in row-major order,
// their neighbours in N8 order), then node-free rings, each starting at its first pixel in
// row-major order and closed by repeating it. Every non-node pixel lies in exactly one branch.
std::vector<Branch> branches(const core::Mask& skel);

// An open subpath of "C" segments from the first to the last point of `pts`, fitted within
// `err` with end tangents from the first and last few points. Points within 1e-9 of their
// predecessor are dropped first; fewer than 2 points left give nothing.
std::optional<core::Subpath> fit_polyline(const std::vector<core::Point>& pts, double err);

// Paints the centre lines at the full `width` into an h x w mask: each subpath flattened to
// 8 points per cubic and drawn as an open polyline of round(width) (halves to even, at least
// 1) pixels with round joints, plus a disc of radius width / 2 on its first and last point
// (also for a subpath without segments). Clipped at the border. A segment that is not a cubic,
// a negative size, and a width or coordinate that is not a number raise ValueError; a width
// too large for a whole-pixel line raises OverflowError.
core::Mask _draw_stroke(const std::vector<core::Subpath>& subpaths, double width, int h, int w);

// Decides whether the region `visible` (h x w, nonzero = set) is a line of one even width.
// `others` (h x w) marks where spill beyond `visible` would show over other content; `hidden`
// (h x w, optional) where spill is covered by later shapes and does not count; `unit` > 0 is
// the pixel scale of every threshold; `snap` is primitive snapping for closed lines. Returns
// the centre lines and the unwidened width, or nothing. Masks of another size than `visible`
// raise ValueError.
std::optional<Stroke> as_stroke(const core::Mask& visible, const core::Mask& others, double unit,
                                const std::optional<core::Mask>& hidden, const Snapper& snap);

}  // namespace vexel_svg::strokes
