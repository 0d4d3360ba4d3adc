#pragma once
// Module-private: the colour conversion behind the preset choice, open to the tests that check
// it against known colours; callers use autopreset.hpp.
#include "vexel_svg/autopreset/autopreset.hpp"

namespace vexel_svg::autopreset {

// sRGB (0..255 per channel) to CIELAB in double precision: the same formulas and constants as
// the tracer's 32-bit conversion (transfer curve, four-decimal matrix, D65 white
// (0.95047, 1.0, 1.08883), 0.008856 and 7.787), no clipping.
std::array<double, 3> _lab(const std::array<double, 3>& rgb);

}  // namespace vexel_svg::autopreset
