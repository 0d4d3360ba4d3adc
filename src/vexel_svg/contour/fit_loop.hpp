#pragma once
// The closed-loop fitter: one closed outline becomes one closed subpath of straight lines,
// fillet arcs and cubic Beziers, or a whole circle of four quarter-turn cubics.
#include <optional>

#include "core/geometry.hpp"

namespace vexel_svg::contour {

// A loop shorter than this many corner windows is a small loop (small-loop rules only).
inline constexpr double SMALL_LOOP_LEN = 12.0;
// A circle fit is round when its largest radial error is at most this share of its radius.
inline constexpr double ROUND_SHARE = 0.08;
// For small loops the smoothing width is capped at the point count divided by this.
inline constexpr double SMALL_LOOP_SHARE = 24.0;

// The loop fitter's settings as one record; callers that keep them (the mask tracer's driver
// and shared-border tracing) fill them from the trace options (fit_settings.hpp), others name
// the fields they set with designated initialisers. Angles in radians.
struct LoopFitSettings {
  double err = 0.0;             // largest distance of a fitted curve from its outline
  double max_turn = 0.0;        // turning limit of one cubic; 0 = no limit
  double corner_window = 0.0;   // arc half-width in which corners are measured
  double corner_angle = 0.0;    // smallest turn that counts as a corner
  double corner_conc = 0.6;     // how concentrated a corner's turn must be
  double curve_sigma = 0.0;     // Gaussian smoothing along the outline
  double line_len = 0.0;        // shortest straight run; 0 = no line detection
  double line_band = 1.0;       // how far a straight run may wander from its line
  double line_dev = 3.0;        // largest direction deviation inside a run, degrees
  double detect_sigma = 4.0;    // smoothing of the straight-run detection
  double arc_tol = 0.0;         // arcs within this distance become arcs; 0 = off
  double line_radius = 1600.0;  // smallest curve radius the line detection tolerates
  double min_seg = 0.0;         // shorter segments are absorbed by their neighbours
  double sharpen = 0.0;         // corner sharpening size; 0 = none
  double unshrink = 0.0;        // share 0..1 of the smoothing's pull given back on bends
  bool small_loops = false;     // dots and short stripe ends keep their size and shape
};

// Fits the closed outline `P` (n >= 4 points, first not repeated; pixels of the traced image)
// with the settings `s`: `err`: fitting tolerance; `max_turn`: largest turn of one cubic in radians (0 = no limit);
// `corner_window`, `corner_angle` (radians, 0 or less: no corners), `corner_conc`: corner
// detection; `curve_sigma`: smoothing width in pixels; `line_len` (0 or less: no straight runs),
// `line_band`, `line_dev` (degrees), `detect_sigma`, `line_radius`: straight-run detection;
// `arc_tol` (0 or less: no whole circles, fillets or fillet-kept flat spots); `min_seg`: minimum
// segment length of the final cleaning (0 = none); `sharpen`: corner sharpening size (0 or less:
// none); `unshrink`: shrink compensation of the smoothing; `small_loops`: small-loop rules.
// The result starts at a corner (or a sharpened corner's apex), at the start of the first
// straight run, at the point of largest bend, or for a circle at (cx + r, cy), and its last
// segment ends exactly on its start. Absent only for a loop without corners, circle or straight
// runs whose start tangent has no direction. Never throws for geometric input.
std::optional<core::Subpath> fit_loop(const core::Polyline& P, const LoopFitSettings& s);

}  // namespace vexel_svg::contour
