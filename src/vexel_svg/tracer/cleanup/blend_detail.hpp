#pragma once
// Module-private measures of blend-band splitting, open to the tests; callers use blend.hpp.
#include "vexel_svg/tracer/cleanup/blend.hpp"

namespace vexel_svg::tracer {

// The pass's measures, open for tests. _band_distances: at the window positions `at`
// (row-major indices into `box`, ascending) the distance to the nearest pixel of the window
// holding `ink`, as core::edt_distance gives it on the mask of the window's other pixels.
// _band_thicker: whether thickness(own) > max_thick (max_thick > 0).
std::vector<double> _band_distances(const core::Labels& lbl, const core::Box& box, int ink,
                                    const std::vector<std::size_t>& at);
bool _band_thicker(const core::Mask& own, double max_thick);

}  // namespace vexel_svg::tracer
