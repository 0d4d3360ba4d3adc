/*
 * Builds the loop fitter's settings in one stateless pass: lengths are multiplied by `scale`,
 * while angles and ratios are not, so a scale of 2 doubles `err` but leaves `corner_angle` alone.
 */
#include "vexel_svg/contour/fit_settings.hpp"

namespace vexel_svg::contour {

LoopFitSettings fit_settings(const tracer::TraceOptions& o, double scale) {
  LoopFitSettings s;
  s.err = o.tolerance * scale;
  s.max_turn = o.max_turn > 0 ? core::radians(o.max_turn) : 0.0;
  s.corner_window = 3.0 * scale;
  s.corner_angle = core::radians(o.corner_angle);
  s.corner_conc = 0.6;
  s.curve_sigma = o.curve_smooth * scale;
  s.line_len = o.line_min * scale;
  s.line_band = o.line_band * scale;
  // Not scaled, and kept in degrees, unlike the two angles above.
  s.line_dev = 3.0;
  s.detect_sigma = 2.5 * scale;
  s.arc_tol = o.arc_tol * scale;
  s.line_radius = o.line_radius * scale;
  s.min_seg = o.min_segment * scale;
  s.sharpen = o.corner_sharpen * scale;
  s.unshrink = o.curve_unshrink;
  s.small_loops = o.small_loops;
  return s;
}

}  // namespace vexel_svg::contour
