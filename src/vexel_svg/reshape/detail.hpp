#pragma once
// Helpers shared by the files of the reshape module (internal; tests may use them).
#include <vector>

#include "vexel_svg/reshape/reshape.hpp"

namespace vexel_svg::reshape::detail {

// The start and every segment end divided by px: n + 1 points for n segments.
Polyline anchor_points(Point start, const std::vector<Segment>& segs, double px);

// Every point divided by k.
Polyline divided(Polyline P, double k);

// Length of the closed loop P, the edge from its last point back to its first included.
double perimeter(const Polyline& P);

// Each coordinate filtered by a Gaussian of `sig` samples, wrap-around (`wrap`) or
// edge-repeating borders. A periodic Gaussian much wider than its loop is flat to far below
// double precision, so it is taken as the mean instead of a kernel of that many taps.
Polyline gauss(const Polyline& P, double sig, bool wrap);

// The Subpath that starts at segment r of the loop and runs round it once: segments r .. n-1
// then 0 .. r-1, starting at the end of segment r - 1 (the start itself for r = 0).
Subpath rotated(Point start, const std::vector<Segment>& segs, int r);

// What the straightening steps see of one subpath: its anchors in work pixels and its dense
// polyline resampled at 0.5 work pixel, with the spacing. Nothing for fewer than 3 segments
// or a loop whose last end lies more than 1e-6 work pixels from its start.
struct Ring {
  Polyline anc, P;
  double ds = 0.0;
};
std::optional<Ring> closed_ring(Point start, const std::vector<Segment>& segs, double px);

// The corner anchors of a closed loop: `P` is its ring resampled at spacing ds (> 0) in work
// pixels and `anc` its anchors (start, then segment ends) in work pixels. The ring is
// smoothed by a wrap-around Gaussian of `sigma` work pixels, its corners found with `deg` and
// `reach`, and for each corner the anchor nearest to the unsmoothed ring point, when it lies
// within `radius`, is taken (the closing anchor is left out). Ascending, without repeats.
std::vector<int> corner_anchors(const Polyline& P, double ds, const Polyline& anc, double sigma,
                                double deg, double reach, double radius);

// Distance of every point of `R` from the line through `o` along the unit vector u.
std::vector<double> line_offsets(const Polyline& R, Point o, Point u);

}  // namespace vexel_svg::reshape::detail
