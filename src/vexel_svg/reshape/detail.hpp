#pragma once
// Helpers shared by the files of the reshape module (internal; tests may use them).
#include <functional>
#include <vector>

#include "core/grid.hpp"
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

// ---- the raster recipe of symmetrize and merge

// The polygon through Q (raster coordinates: pixel k covers k .. k + 1) filled into a tile
// that covers its extent (one pixel before, two after, clipped to `acc`) and combined into
// `acc` by exclusive or, so that rings covering a pixel an odd number of times cover it.
void xor_ring(core::Mask& acc, const Polyline& Q);

// Share of each ss x ss block of `m` that is set (rows / ss x columns / ss cells).
core::Grid<double> block_cover(const core::Mask& m, int ss);

// The signed field d_in - 0.5 inside, -(d_out - 0.5) outside, plus 0.9 (cover - 0.5).
core::Grid<double> signed_field(const core::Mask& inside, const core::Grid<double>& cover);

// The field framed by one cell of -1000 on every side, so that every iso-line closes.
core::Grid<double> framed(const core::Grid<double>& f);

// The iso-lines at 0 of a framed field with at least 8 points, each mapped by `to_artboard`
// (framed grid coordinates to artboard units), in the tracer's order.
std::vector<Polyline> traced_loops(const core::Grid<double>& framed_f,
                                   const std::function<Polyline(const Polyline&)>& to_artboard);

// Traced loops (artboard units) refitted as key curves with tol and sigma (work pixels): a
// loop of less than 2 square work pixels, or that the fit cannot fit, is dropped. Each kept
// loop comes with its signed area in square work pixels.
struct Traced {
  Subpath loop;
  double area = 0.0;
};
std::vector<Traced> refit_loops(const std::vector<Polyline>& loops, double px, double tol,
                                double sigma);

// The merged objects' traced outline before the refit, in artboard units, with points that
// follow an old outline put back exactly on its samples; empty when the objects have no extent.
std::vector<Polyline> merge_outlines(const std::vector<Shape>& subs, double px);

}  // namespace vexel_svg::reshape::detail
