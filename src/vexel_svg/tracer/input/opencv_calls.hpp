#pragma once
// What the program asks of OpenCV. OpenCV and the shared libraries it pulls in live in a module
// of their own (libnimbal_bmp.so, src/bmp_module) that is loaded on the first call, so that a
// run that needs none of it does not pay their start.
#include <cstdint>

#include "core/grid.hpp"

namespace vexel_svg::tracer::detail {

// The module's function `symbol`, or null when the module or the function is missing.
void* opencv_function(const char* symbol);

// 3x3 median of each channel of the 3-channel picture `rgb`, the edge pixels repeated outward.
core::Grid<std::uint8_t> cv_median3(const core::Grid<std::uint8_t>& rgb);

// The one-channel picture `a` enlarged to w x h with Lanczos (8 x 8 taps).
core::Grid<std::uint8_t> cv_lanczos(const core::Grid<std::uint8_t>& a, int w, int h);

}  // namespace vexel_svg::tracer::detail
