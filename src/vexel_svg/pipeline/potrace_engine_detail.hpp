#pragma once
// The "potrace" engine: outlines one region mask with the optional potrace library.
//
// The library is linked only when the build has it (NIMBAL_WITH_POTRACE); without it the
// options still accept the engine and tracing a region fails with a runtime error.
// Module-private: the region tracer is its one caller; tests and benchmarks drive it alone.
#include <vector>

#include "core/geometry.hpp"
#include "core/grid.hpp"

namespace vexel_svg::tracer {

// Curve optimisation tolerance handed to the library when the trace's turning limit is off.
inline constexpr double POTRACE_OPTTOL = 0.5;

// Outlines the set pixels of `mask` (non-zero = region) with the potrace library.
//   corners:   the library's corner threshold (0 gives sharp corners, about 1.33 round ones).
//   tolerance: curve-optimisation tolerance; the optimisation runs exactly when it is > 0.
// Fixed settings: no speck suppression (turdsize 0), minority turn policy.
// Result: one subpath per library curve, in the library's order (holes are just further
// subpaths; orientation is whatever the library chose). Coordinates are the library's
// pixel-corner coordinates of the mask framed by one empty pixel, minus 1 in x and y, so they
// lie in the mask's own frame with no half-pixel shift; y runs down the rows. A library corner
// becomes two straight segments (to the corner vertex, then to the end point), any other
// library segment one cubic. No closing segment is added; the last end point is the start.
// Errors: core::RuntimeError "mesin potrace tidak tersedia di build ini; pakai mesin contour"
// when the build has no potrace; core::OverflowError when the framed mask is too large for the
// library's bitmap; std::bad_alloc when the library runs out of memory; core::RuntimeError
// when the library fails twice (the second attempt without curve optimisation).
std::vector<core::Subpath> _trace_mask(const core::Mask& mask, double corners, double tolerance);

}  // namespace vexel_svg::tracer
