#pragma once
// Module-private: the colour conversion behind the preset choice, open to the tests that check
// it against known colours; callers use autopreset.hpp.
#include "vexel_svg/autopreset/autopreset.hpp"

namespace vexel_svg::autopreset {

// sRGB (0..255 per channel) to CIELAB in double precision: core::lab_from_srgb, the conversion
// the tracer makes in 32-bit floats, no clipping.
std::array<double, 3> _lab(const std::array<double, 3>& rgb);

}  // namespace vexel_svg::autopreset
