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
// The pass without its side-by-side first verdicts: every part tested in turn on the labels as
// they stand (what split_blend_bands must give).
core::Labels _split_blend_bands_one_by_one(core::Labels lbl, const core::Image& rgb, int n_ink,
                                           double max_thick, double blend_de = BLEND_DE);

}  // namespace vexel_svg::tracer
