#pragma once
// Module-private: the local colour range of soft-border merging, open to the tests; callers use
// soft.hpp.
#include "vexel_svg/tracer/cleanup/soft.hpp"

namespace vexel_svg::tracer {

// detail::local_range(rgb, s) (s odd) at the listed pixels (flat row-major indices), in list
// order. The window filters are run only on the tiles of the picture that hold a listed pixel,
// each cut out with s / 2 pixels more on every side (the window's reach; at the picture's edges
// the cut-out ends where the picture does, so the border rule sees the same pixels).
std::vector<float> _local_range_at(const core::Image& rgb, int s,
                                   const std::vector<std::size_t>& pixels);

}  // namespace vexel_svg::tracer
