// The region tracer of a trace: one region's mask becomes its closed outlines, with either
// engine, faired or simplified, specks dropped.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "vexel_svg/contour/fit_loop.hpp"
#include "vexel_svg/contour/fit_settings.hpp"
#include "vexel_svg/contour/keys.hpp"
#include "vexel_svg/contour/trace.hpp"
#include "vexel_svg/fair/fair.hpp"
#include "vexel_svg/svg/svgwriter.hpp"
#include "vexel_svg/pipeline/pipeline.hpp"
#include "vexel_svg/pipeline/pipeline_detail.hpp"
#include "vexel_svg/pipeline/potrace_engine_detail.hpp"
#include "vexel_svg/svg/ring_area.hpp"
#include "vexel_svg/pipeline/simplify.hpp"

namespace vexel_svg::tracer::pipeline_detail {
namespace {

// The fairing's turning limit keeps its own rounding of the conversion.
using core::radians_product_first;

const contour::LoopFitters& fitters() {
  static const contour::LoopFitters f{
      [](const core::Polyline& P, const contour::LoopFitSettings& s) {
        auto r = contour::fit_loop(P, s);
        // No fit: a Subpath without Segments tells the engine to drop the outline.
        return r ? *r : core::Subpath{P.empty() ? core::Point{} : P.front(), {}};
      },
      contour::key_fitter()};
  return f;
}

// The contour engine's length scale of the fits, traced over a coverage field or not.
double fit_scale(const TraceOptions& o, double factor, double scale, bool soft) {
  const bool keys = o.curve_fit_kind() == CurveFit::keys;
  if (keys && soft) return factor * o.source_scale;
  return soft ? std::max(factor, scale / SUBPIXEL_FIT) : scale;
}

// The contour engine's settings for one region at `tolerance`, traced over `soft` when given.
contour::MaskTraceSettings mask_settings(const TraceOptions& o, double factor, double scale,
                                         double tolerance, const core::Image* soft) {
  const double fit = fit_scale(o, factor, scale, soft != nullptr);
  const bool keys = o.curve_fit_kind() == CurveFit::keys;
  const double unit = factor * o.source_scale;
  const double err = keys ? tolerance * unit : tolerance * scale;
  contour::MaskTraceSettings s;
  static_cast<contour::LoopFitSettings&>(s) = contour::fit_settings(o, fit);
  s.err = err;
  s.sigma = o.smoothing * fit;
  s.corner_angle_deg = o.corner_angle;
  s.soft = soft;
  s.soft_sigma = std::max(SUBPIXEL_SIGMA * factor,
                          o.smoothing * (keys ? fit / o.source_scale : fit));
  s.keys = keys;
  s.key_unit = unit;
  return s;
}

}  // namespace

std::vector<core::Polyline> RegionTracer::outlines(const core::Mask& filled,
                                                   const core::Image* soft) const {
  // The tolerance enters only the fits, not the iso-lines.
  return contour::mask_outlines(filled, mask_settings(opt_, factor_, scale_, 1.0, soft));
}

std::vector<core::Subpath> RegionTracer::trace_region(const core::Mask& filled, double tolerance,
                                                      bool fair, const core::Image* soft,
                                                      const std::vector<core::Polyline>* loops) const {
  const TraceOptions& o = opt_;
  if (o.engine_kind() == Engine::contour) {
    const contour::MaskTraceSettings s = mask_settings(o, factor_, scale_, tolerance, soft);
    std::vector<core::Subpath> sub =
        loops ? contour::fit_mask_outlines(*loops, s, fitters())
              : contour::trace_mask_contour(filled, s, fitters());
    const bool fairing = fair && !s.keys;
    const double fit = fit_scale(o, factor_, scale_, soft != nullptr);
    sub = fair::fair_subpaths(sub, fairing ? o.straighten * fit : 0.0,
                                 fairing ? o.fair_curves * scale_ : 0.0,
                                 o.max_turn > 0 ? radians_product_first(o.max_turn) : 0.0);
    return clear_specks(std::move(sub));
  }
  std::vector<core::Subpath> sub =
      _trace_mask(filled, o.corners, o.max_turn > 0 ? 0.0 : POTRACE_OPTTOL);
  if (!sub.empty())
    sub = simplify_subpaths(sub, tolerance * scale_, 32,
                            o.max_angle != 0 ? std::optional<double>(o.max_angle) : std::nullopt,
                            o.max_turn != 0 ? std::optional<double>(o.max_turn) : std::nullopt);
  return clear_specks(std::move(sub));
}

std::vector<core::Subpath> RegionTracer::clear_specks(std::vector<core::Subpath> sub) const {
  if (sub.empty() || speck_px_ == 0.0) return sub;
  std::vector<core::Subpath> kept;
  for (auto& sp : sub)
    if (vexel_svg::ring_area(sp.start, sp.segs) >= speck_px_) kept.push_back(std::move(sp));
  return kept;
}

long long RegionTracer::file_anchors(const std::vector<core::Subpath>& sub) {
  return count_anchors(sub) + static_cast<long long>(prune_subpaths(sub).size());
}

}  // namespace vexel_svg::tracer::pipeline_detail
