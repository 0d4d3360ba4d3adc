#pragma once
// The entry of the contour engine: one region mask becomes the closed outlines of that region,
// each a Subpath of straight lines and cubic curves, in the mask's pixel units.
//
// Frame of every result: x along columns, y down rows; the mask pixel of row r, column c covers
// the square (c, r) - (c + 1, r + 1). Outlines come in the order the iso-lines of the mask come
// in, one Subpath at most per iso-line, running in its direction (outer rings have a positive
// shoelace area in the y-down frame, holes a negative one). A fitted Subpath ends its last
// Segment on its start; a polygon fallback leaves the closing edge implicit.
#include <functional>
#include <vector>

#include "core/geometry.hpp"
#include "core/grid.hpp"
#include "vexel_svg/contour/fit_loop.hpp"

namespace vexel_svg::contour {

// The loop fitter, called with P (closed outline, pixels) and the fitter's settings. Returns one
// Subpath; one without Segments drops the outline.
using LoopFitter = std::function<core::Subpath(const core::Polyline& P, const LoopFitSettings& s)>;

// The key-point fitter, called by position: P, tol, sigma, corner_deg (degrees), arc_tol, unit.
// A result without Segments counts as a failed key-point fit.
using KeyFitter = std::function<core::Subpath(const core::Polyline& P, double tol, double sigma,
                                              double corner_deg, double arc_tol, double unit)>;

// The fitters the driver hands each outline to; `fit_loop_keys` is needed in key-point mode only.
struct LoopFitters {
  LoopFitter fit_loop;
  KeyFitter fit_loop_keys;
};

// Diagnostic counts of key-point fits that were given up for the loop fitter: how many, and
// the mean point of each such outline (coordinates rounded to one decimal). Accumulates for as
// long as the caller keeps passing the same record.
struct KeyStats {
  long long fallback = 0;
  std::vector<core::Point> fallback_at;
};

// The driver's settings: the loop fitter's (lengths in mask pixels, angles in radians; err,
// max_turn, corner_window, corner_angle and corner_conc have no default of their own in the
// system: callers always set them) and the driver's own.
struct MaskTraceSettings : LoopFitSettings {
  double sigma = 0.0;                 // Gaussian blur of the mask; always enters the border width
  const core::Image* soft = nullptr;  // when set: traced in place of the mask (one channel)
  double soft_sigma = 0.0;            // blur of `soft`
  bool keys = false;                  // key-point mode: try the key-point fitter first
  double key_unit = 1.0;              // length unit of the key-point fitter, pixels
  double corner_angle_deg = 0.0;      // corner threshold of the key-point fitter, degrees
  // err is the tolerance of both fitters and sets the stray limit; curve_sigma and sharpen are
  // added to the stray limit of loop-fitter fits; min_seg serves the first attempt only.
};

// Traces one region mask (1 inside, 0 outside; read as single-precision floats): pads it with
// ceil(3 * max(s, sigma)) + 2 zeros on every side, blurs it with s = soft_sigma or sigma when
// s > 0.05, takes the iso-lines at 0.5 and fits each. A fit that strays is retried with
// simpler settings and finally replaced by the outline's polygon (start at its first point,
// one "L" per further point). An outline whose first loop-fitter fit has no Segments yields
// nothing. Raises nothing of its own; errors of the fitters pass through. `key_stats`, when
// given, counts the key-point fallbacks.
std::vector<core::Subpath> trace_mask_contour(const core::Image& mask,
                                              const MaskTraceSettings& settings,
                                              const LoopFitters& fitters,
                                              KeyStats* key_stats = nullptr);
std::vector<core::Subpath> trace_mask_contour(const core::Mask& mask,
                                              const MaskTraceSettings& settings,
                                              const LoopFitters& fitters,
                                              KeyStats* key_stats = nullptr);

// trace_mask_contour in its two halves: the iso-lines of the padded, blurred field in mask
// pixels, then their fits. The iso-lines depend on the mask, sigma, soft and soft_sigma alone,
// so the traces of one mask at several tolerances can make them once and share them.
std::vector<core::Polyline> mask_outlines(const core::Image& mask, const MaskTraceSettings& settings);
std::vector<core::Polyline> mask_outlines(const core::Mask& mask, const MaskTraceSettings& settings);
std::vector<core::Subpath> fit_mask_outlines(const std::vector<core::Polyline>& outlines,
                                             const MaskTraceSettings& settings,
                                             const LoopFitters& fitters,
                                             KeyStats* key_stats = nullptr);

}  // namespace vexel_svg::contour
