#pragma once
// Module-private steps of mask tracing, open to the tests that drive them alone; callers use
// trace.hpp.
#include "vexel_svg/contour/trace.hpp"

namespace vexel_svg::contour {

// The Gaussian blur of `f` with standard deviation s > 0, zeros outside: exactly
// core::gaussian_filter(f, s, core::Border::Constant, 0.0), with every window that holds one
// value throughout given that value's sum once instead of summing it again.
core::Grid<float> _blur_field(const core::Grid<float>& f, double s);
// The blur of `src` with `pad` zeros on every side, equal to _blur_field of the padded copy,
// without making that copy.
core::Grid<float> _blur_padded(const core::Grid<float>& src, int pad, double s);

// True when `loop` (at least one Segment) departs from the outline `P` by more than `limit`:
// the Subpath is sampled at most step = max(limit / 2, 0.5) apart (at least 8 samples per
// Segment); a sample farther than `limit` from every point of `P`, or a point of `P` farther
// than limit + step from every sample, strays.
bool _strays(const core::Polyline& P, const core::Subpath& loop, double limit);

}  // namespace vexel_svg::contour
