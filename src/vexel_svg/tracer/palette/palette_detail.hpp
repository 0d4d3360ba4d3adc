#pragma once
// Module-private: the test of whether a colour is explained by the inks, open to the tests;
// callers use palette.hpp.
#include "vexel_svg/tracer/palette/lab.hpp"
#include "vexel_svg/tracer/palette/palette.hpp"

namespace vexel_svg::tracer {

// True when the colour `c` is explained by `inks` (M >= 1 rows of 3): nearer than `near` to an
// ink, or nearer than `near` / 2 to the middle 60 % (0.2 <= s <= 0.8) of the segment between
// two distinct inks, the blend an anti-aliased edge or a mixed tone produces.
bool _explained(const Lab3& c, const core::Grid<float>& inks, double near);

}  // namespace vexel_svg::tracer
