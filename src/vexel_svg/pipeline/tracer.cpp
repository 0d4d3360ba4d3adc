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

}  // namespace

std::vector<core::Subpath> RegionTracer::trace_region(const core::Mask& filled, double tolerance,
                                                      bool fair, const core::Image* soft) const {
  const TraceOptions& o = opt_;
  const double factor = static_cast<double>(factor_);
  if (o.engine_kind() == Engine::contour) {
    double fit = soft ? std::max(factor, scale_ / SUBPIXEL_FIT) : scale_;
    const bool keys = o.curve_fit_kind() == CurveFit::keys;
    if (keys && soft) fit = factor * o.source_scale;
    const double unit = factor * o.source_scale;
    const double err = keys ? tolerance * unit : tolerance * scale_;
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
    std::vector<core::Subpath> sub = contour::trace_mask_contour(filled, s, fitters());
    const bool fairing = fair && !keys;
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
