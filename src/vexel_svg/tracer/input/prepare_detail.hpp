#pragma once
// Module-private: the float form of the pre-upscale, open to the tests that check the
// enlargement; callers use prepare.hpp.
#include "vexel_svg/tracer/input/prepare.hpp"

namespace vexel_svg::tracer {

// The enlargement of `_upscale8` as a float picture: the same values, whole numbers 0..255.
// Throws ValueError when `factor` is below 1.
core::Image _upscale(const core::Image& rgba, int factor, bool antiring = false);

}  // namespace vexel_svg::tracer
