#pragma once
// Steps on window masks (module-private to the cleanup passes and their tests): whether and how
// many pixels are set, the 3 x 3 structure, dilation and erosion that treat positions outside
// the array they are given as background, and the ring around a shape.
#include <cstdint>

#include "core/grid.hpp"

namespace vexel_svg::tracer::cleanup_detail {

bool any(const core::Mask& m);
int64_t count(const core::Mask& m);

// The 3 x 3 all-true structure (8-connectivity, one step to all eight neighbours).
core::Mask eight();

// Binary dilation / erosion by a centre-symmetric structure with odd sides, applied `iterations`
// (at least 1) times; positions outside the mask count as background in every step.
core::Mask dilate(const core::Mask& m, const core::Mask& structure, int iterations = 1);
core::Mask erode(const core::Mask& m, const core::Mask& structure, int iterations = 1);

// The pixels of a window that touch `own` by an edge or a corner and are not in `own`.
core::Mask ring_of(const core::Mask& own);

}  // namespace vexel_svg::tracer::cleanup_detail
