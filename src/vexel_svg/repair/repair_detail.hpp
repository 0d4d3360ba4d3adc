#pragma once
// Module-private: the flattening of one subpath behind the notch repair, open to the tests;
// callers use repair.hpp.
#include "vexel_svg/repair/repair.hpp"

namespace vexel_svg::repair {

// The polyline of one subpath: its start, then per "C" segment the eight points at
// t = 0.125 .. 1.0, per "L" segment its end point. No closing point is added.
core::Polyline _flat(const core::Point& start, const std::vector<core::Segment>& segs);

}  // namespace vexel_svg::repair
