#pragma once
// Module-private: the flank fit of corner sharpening, open to the tests that check single
// flanks; callers use sharpen.hpp.
#include "vexel_svg/contour/sharpen.hpp"

namespace vexel_svg::contour {

// One straight flank beside a corner: the centroid `cen` of its straight run, the unit
// direction `u` of the line through it pointing away from the corner, and `k`, how many walked
// points next to the corner stray from that line (this side's share of the rounding).
struct FlankFit {
  core::Point cen, u;
  int k = 0;
};

// Walks from corner `c` of the closed outline `P` in direction `step` (-1 or +1), at most
// `stop` points and at most `reach` arc length (`s` is the closed arc-length table of n + 1
// values: s[0] = 0, s[n] = perimeter), and fits a straight flank whose points lie within `tol`
// of its line, allowing only the points nearest the corner to stray. None when fewer than 6
// points are walked, the outer half is short (< 4 points) or not straight, a point strays
// after the straight run has begun, or the run bows like an arc of radius below 2 * reach.
std::optional<FlankFit> _flank(const core::Polyline& P, const std::vector<double>& s, int c,
                               int step, double reach, int stop, double tol);

}  // namespace vexel_svg::contour
