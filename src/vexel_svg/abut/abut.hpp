#pragma once
// Shared-border tracing: a whole region-id image is cut into border chains along the pixel
// cracks, each chain separating two regions; every chain is fitted once and handed forwards to
// the region on its left and reversed to the region on its right, so neighbouring shapes share
// their borders exactly, with no gap and no overlap.
//
// Frame of everything here (the vertex frame): x along columns, y down the rows, one unit per
// work pixel; pixel (row r, column c) is the unit square from (c, r) to (c + 1, r + 1), so whole
// numbers lie on pixel corners and a pixel's centre is at (c + 0.5, r + 0.5). The result reaches
// the artboard by a plain multiplication, without a half-pixel shift.
//
// Orientation: every ring runs with its own region on its left as the picture is viewed, so an
// outer boundary has a negative signed shoelace area in the y-down frame and a hole a positive
// one. Rings are painted even-odd, which does not depend on orientation.
//
// Everything is pure computation over its arguments: no state between calls, no threads.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/geometry.hpp"
#include "core/grid.hpp"
#include "core/json.hpp"
#include "vexel_svg/contour/fit_loop.hpp"
#include "vexel_svg/options/options.hpp"

namespace vexel_svg::abut {

// The label of everything outside the picture. No label of a region-id image may equal it.
inline constexpr int64_t OUT = -2;

// Settings of shared-border tracing: the loop fitter's (lengths in work pixels, angles in
// radians; the chain fit reads the same fields, and never sharpens) and the key-point fitter's,
// which exist only in key-point mode, and then `keys` is true.
struct AbutParams : contour::LoopFitSettings {
  bool keys = false;                 // key-point fitting (absent in classic mode: false)
  std::optional<double> unit;        // length unit of the key-point fitter
  std::optional<double> sigma;       // smoothing of the key-point fitter, at least 0.5
  std::optional<double> corner_deg;  // corner threshold of the key-point fitter, degrees
  std::optional<double> band;        // half-width of the colour-edge search; junction reach

  // The record from the trace's parameter map (keys named as the fields). The fifteen classic
  // keys (the loop fitter's fields but `sharpen`) are required (KeyError "'name'" when one is
  // missing); `keys` counts as false when absent, and the key-point fields are taken when
  // present. A value of the wrong kind raises
  // TypeError.
  static AbutParams from_json(const core::Json& p);
};

// The record for a validated `TraceOptions` and the trace's pre-upscale `factor` and `scale`
// (work pixels per reference pixel). Classic mode scales the distances by `scale`; key-point
// mode (`curve_fit` "keys") measures `err` and `arc_tol` in `unit` = factor * source_scale
// instead and adds the five key-point fields. Nothing is clamped beyond `sigma` >= 0.5 and
// `band` >= factor.
AbutParams abut_params(const tracer::TraceOptions& o, int factor, double scale);

// One border chain of a region-id image.
struct BorderChain {
  core::Polyline P;   // pixel corners in walking order, one unit apart, vertex frame
  int64_t left = 0;   // label of the pixels on the left of the walk (OUT outside the picture)
  int64_t right = 0;  // label on the right; never equal to `left`
  bool closed = false;  // false: runs between two junctions; true: junction-free loop
  friend bool operator==(const BorderChain&, const BorderChain&) = default;
};

// Cuts `rid` (h x w labels, compared for equality only) into border chains so that every crack
// (pixel edge between two different labels, the picture's outer edges included) lies on exactly
// one chain. First the open chains, walked from every junction (a corner of 3 or 4 cracks) in
// row-major order, leaving it in the directions E, W, S, N; each ends at the first junction it
// reaches, possibly its own start (then its last point repeats its first). Then the closed
// loops, each started at its top-most, left-most horizontal crack going east: clockwise on
// screen, inner label on the right, first point not repeated, at least 4 points. An empty image
// gives no chain.
std::vector<BorderChain> crack_chains(const core::Grid<int64_t>& rid);

// Classic fit of one chain (crack vertices). A closed chain goes whole to the closed-loop fitter
// (corner sharpening off). An open chain is cut at its corners at least `corner_window` from
// either end; each piece is smoothed, then drawn as one line when short or straight within
// `err`, else assembled from straight runs and fitted curves; the segments are cleaned of short
// ones as an open path, so both ends stay. The result starts at P[0]; its last end point is
// P[n-1] or the end of a final straight run next to it. No value when the loop fitter gives
// none. Errors of the fitting steps pass through.
std::optional<core::Subpath> fit_chain(const core::Polyline& P, bool closed, const AbutParams& p);

// Key-point fit of one (placed) chain. A closed chain is the key-point fitter's loop as it comes
// (no value when it has no segments). An open chain of fewer than 3 points or shorter than
// 2 * unit is one line. One whose last point repeats its first is fitted as the loop of its
// first n - 1 points and rotated to begin at the fitted vertex nearest P[0]. Any other is
// fitted as the out-and-back loop P[0..n-1], P[n-2..1] (arcs off) and cut to the stretch from
// the vertex nearest P[0] to the vertex nearest P[n-1]; no value when either is farther than
// `unit` or both are the same vertex. An open result starts at P[0] (a cubic first segment
// takes its first handle along) and ends on a fitted vertex. Requires `err`, `sigma`,
// `corner_deg`, `arc_tol` and `unit` (KeyError otherwise).
std::optional<core::Subpath> fit_chain_keys(const core::Polyline& P, bool closed, const AbutParams& p);

// Standard deviation, in chain points, of the smoothing of chains and of their offsets.
inline constexpr double SUB_SIGMA = 1.5;
// Spacing in pixels of the colour samples along a normal.
inline constexpr double SUB_STEP = 0.1;

using Rgb = std::array<double, 3>;

// Moves the chain `P` onto the colour edge between `a_rgb` (region on its left) and `b_rgb`
// (region on its right) in `col`: the chain is smoothed, every point searches its normal within
// `band` px for the place where the sampled colour, read as a blend of the two, passes one half
// (clean blends only), unmeasured offsets are interpolated along the chain (round the loop
// when `closed`), the offsets smoothed, and each point moved by its offset along its normal. No
// point moves farther than `band` from its smoothed position. Returned unchanged when n < 3, a
// colour is missing, or the colours lie less than 30 apart; smoothed only when nothing is
// measured. An open chain keeps its two end points exactly. Same number of points, same order.
core::Polyline subpixel_chain(const core::Polyline& P, bool closed, const std::optional<Rgb>& a_rgb,
                              const std::optional<Rgb>& b_rgb, const core::Image& col, double band);

// Region id -> its rings, in the order the ids first receive a border (chain order, left before
// right). Never holds a negative id.
using RingMap = std::vector<std::pair<int64_t, std::vector<core::Subpath>>>;

// Joins the fitted chains (`fitted[i]` follows `chains[i]` from its first point to its last)
// into rings per region: chain i goes forwards to `left` and reversed to `right` (negative ids
// get nothing, empty fits go nowhere). A region's closed loops come first as they are; its open
// borders are joined end to start where end points agree to six decimals, the lowest chain
// index first at every point, each walk closing at its first return to its start or stopping
// open at a gap. Surplus items of the longer list are ignored.
RingMap region_rings(const std::vector<BorderChain>& chains, const std::vector<core::Subpath>& fitted);

// Traces every border of `rid` (region ids >= 0 on region pixels, -1 for no region) once and
// returns each region's rings. With `col` (the work picture, RGB 0..255, same pixel grid) and
// `p.keys`, the key-point path runs: borders between two regions are moved onto the colour edge
// between their colours (`region_rgb`, one row of 3 per region id; IndexError for an id without
// a row), every junction is placed once for all chains ending there (at most `band` from its
// corner) and the chains are fitted with the key-point fit. Otherwise the classic fit runs, and
// open chains are straightened within `straight_tol` when it is above 0. A chain whose fit
// fails, gives no value or no segment becomes the polygon of its points. Every region id that
// occurs in `rid` is a key.
RingMap abut_regions(const core::Grid<int64_t>& rid, const AbutParams& p, double straight_tol = 0.0,
                     const core::Image* col = nullptr, const core::Grid<double>* region_rgb = nullptr);
// The same with the trace's parameter map (see AbutParams::from_json).
RingMap abut_regions(const core::Grid<int64_t>& rid, const core::Json& p, double straight_tol = 0.0,
                     const core::Image* col = nullptr, const core::Grid<double>* region_rgb = nullptr);

}  // namespace vexel_svg::abut
