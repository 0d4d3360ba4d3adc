#pragma once
// The loop fitter's settings from the trace options: one builder for the region tracer and for
// shared-border tracing, so that both measure every option the same way.
#include "vexel_svg/contour/fit_loop.hpp"
#include "vexel_svg/options/options.hpp"

namespace vexel_svg::contour {

// The settings for validated options `o` with every length scaled by `scale` (pixels of the
// traced image per reference pixel): err = tolerance, corner window 3, detection smoothing 2.5,
// curve smoothing, straight-run length, band and radius, arc tolerance, minimum segment and
// corner sharpening, each times `scale`; the turning limit and corner angle converted to
// radians (a turning limit of 0 or less: none); corner concentration 0.6 and line deviation 3
// degrees as fixed; unshrink and small loops as given.
LoopFitSettings fit_settings(const tracer::TraceOptions& o, double scale);

}  // namespace vexel_svg::contour
