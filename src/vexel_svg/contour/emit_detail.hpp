#pragma once
// Module-private: the straightness test of one fitted cubic, open to the tests; callers use
// emit.hpp.
#include "vexel_svg/contour/emit.hpp"

namespace vexel_svg::contour {

// True when the cubic may be drawn as its chord: both handles within `eps` (inclusive) of the
// chord's line and projecting onto the chord between -5 % and 105 % of its length (inclusive).
// A cubic whose ends coincide (closer than 1e-9) counts as a line whatever its handles.
bool _bez_is_line(const core::Bez& bez, double eps);

}  // namespace vexel_svg::contour
