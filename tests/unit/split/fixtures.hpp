#pragma once
// Shapes for the drawing tests: filled rectangles and stroked polylines in artboard units.
#include <string>
#include <vector>

#include "../svg/fixtures.hpp"
#include "vexel_svg/split/split.hpp"
#include "vexel_svg/svg/svgshape.hpp"

namespace splittest {

// The closed ring of the rectangle from (x, y) with width w and height h.
inline core::Subpath rect_ring(double x, double y, double w, double h) {
  return svgtest::poly({x, y}, {{x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}});
}
// A filled rectangle shape.
inline vexel_svg::SvgShape rect(double x, double y, double w, double h,
                                const std::string& fill = "#202020") {
  return vexel_svg::SvgShape{fill, {rect_ring(x, y, w, h)}};
}
// A stroked open line through `pts`.
inline vexel_svg::SvgShape line(std::vector<core::Point> pts, double width,
                                const std::string& fill = "#202020") {
  core::Point start = pts.front();
  pts.erase(pts.begin());
  return vexel_svg::SvgShape{fill, {svgtest::poly(start, pts)}, width};
}

// The index lists of pieces, in order.
inline std::vector<std::vector<size_t>> idx_of(const std::vector<vexel_svg::split::Piece>& ps) {
  std::vector<std::vector<size_t>> out;
  for (const auto& p : ps) out.push_back(p.idx);
  return out;
}

}  // namespace splittest
