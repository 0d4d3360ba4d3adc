#pragma once
// Module-private steps of stroke tracing, shared by the strokes module's files and open to the
// tests; callers use strokes.hpp.
#include "vexel_svg/strokes/strokes.hpp"

namespace vexel_svg::strokes {

// The centre line of one smoothed branch run (pixel frame, coordinates >= 0), all "C"
// segments: a closed run (ends < 1 pixel apart, 9 or more points) that `snap` recognises
// becomes the exact shape with straight sides as straight cubics; an open run whose points
// all lie within `err` of the line through its ends becomes one straight cubic; every other
// run is fitted by fit_polyline (nothing when it has fewer than 2 distinct points). `unit` is
// handed to `snap`. For a closed run, coordinates that cannot size the raster handed to
// `snap` raise ValueError (negative, not a number) or OverflowError (too large).
std::optional<core::Subpath> _designer_line(const std::vector<core::Point>& pts, double err,
                                            double unit, const Snapper& snap);

// Length of one centre line, each cubic measured by 16 chords. A segment that is not a cubic
// raises ValueError.
double _curve_length(const core::Subpath& sp);

}  // namespace vexel_svg::strokes
