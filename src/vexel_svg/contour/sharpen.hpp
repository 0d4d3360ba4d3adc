#pragma once
// Corner sharpening: outlines traced from a pixel mask come out with their sharp corners
// rounded off over a few pixels. For a corner that is the rounded meeting of two straight edges
// this finds the sharp corner where the lines fitted to the two edges (the flanks) cross, and
// which outline points around the corner that point replaces.
#include <map>
#include <optional>
#include <vector>

#include "core/geometry.hpp"

namespace vexel_svg::contour {

// The longest rounded run that may be replaced, as a multiple of the sharpening radius.
inline constexpr double SHARPEN_ARC = 1.6;

// The sharp corner `x` for corner c and the rounded run it replaces: the ka + kb + 1 points
// (c - ka) mod n ... (c + kb) mod n, c included. The points just outside the run begin the two
// straight flanks and stay in the outline.
struct CornerFix {
  core::Point x;
  int ka = 0, kb = 0;
  friend bool operator==(const CornerFix&, const CornerFix&) = default;
};

// For each corner of the ascending list `corners` (indices into the closed outline `P`, in
// pixels) that is a rounded meeting of two straight flanks, the sharp corner and its rounded
// run. A corner is refused (no entry) when a flank is missing, the flanks meet at less than
// 15 degrees or turn by less than `min_angle` (radians), they are parallel, the new corner
// lies farther than `radius` from the old one, the rounded run is longer than
// SHARPEN_ARC * radius, or the run lies farther than max(2 * tol, 0.2 * radius) from the two
// new edges. Each flank stays within 4/5 of the index steps and 0.8 of the arc length to the
// neighbouring corner and within 2 * window arc length. Empty for radius <= 0, no corners,
// fewer than 8 points or a zero perimeter.
std::map<int, CornerFix> sharpen_corners(const core::Polyline& P, const std::vector<int>& corners,
                                         double window, double min_angle, double tol,
                                         double radius);

}  // namespace vexel_svg::contour
