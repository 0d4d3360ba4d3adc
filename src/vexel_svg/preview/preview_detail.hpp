#pragma once
// The rasteriser's own pieces: its edge lists, the coverage of a window, the outlines that
// feed it, and the colour profile of the JPEG file. The preview's files and its tests use
// them; callers use preview.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/grid.hpp"
#include "vexel_svg/preview/preview.hpp"
#include "vexel_svg/svg/svgshape.hpp"

namespace vexel_svg::preview {

inline constexpr int SUBROWS = 8;           // sample lines per pixel row
inline constexpr double FLAT_TOL = 0.1;     // curve flatness tolerance, output pixels

// One directed straight edge in output pixels. The edges of a ring chain head to tail and
// every ring is closed.
struct Edge {
  double x0, y0, x1, y1;
  friend bool operator==(const Edge&, const Edge&) = default;
};
using Edges = std::vector<Edge>;

// Coverage of a window of `w` x `h` pixels at picture column `x0`, row `y0` (w, h >= 1) by the
// closed rings `edges`: per pixel, the mean over its SUBROWS sample lines (y = r + (k + 0.5) /
// SUBROWS) of the inside length of the line within the pixel, exact in x, in 0 .. 1. Result:
// h rows x w columns. Horizontal edges take no part.
core::Image _coverage(const Edges& edges, bool evenodd, int64_t x0, int64_t y0, int w, int h);

// The edge array of a filled outline: one closed ring per drawing subpath, in subpath order and
// direction, on the points of the written path data (whole hundredths), cubics flattened to at
// most 512 spans each within FLAT_TOL pixels by Wang's bound. Empty when none draws.
Edges _polylines(const std::vector<core::Subpath>& subpaths, double scale);

// The outline of a stroked centre line (`sh.stroke` wide, round caps and joins) as clockwise
// polygons whose union is the stroke: a rectangle over every straight span of the sampled
// line (8 spans per cubic) and a 12-gon on every sample point. Fill it nonzero.
Edges _stroke_edges(const SvgShape& sh, double scale);

// The standard sRGB ICC profile made in memory, or nothing when it cannot be made.
std::optional<std::string> _srgb_icc();

}  // namespace vexel_svg::preview
