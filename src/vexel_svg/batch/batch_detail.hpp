#pragma once
// A step of the batch planning that its tests call on their own; callers use batch.hpp.
#include "vexel_svg/batch/batch.hpp"

namespace vexel_svg::batch {

// Whether `child` is `parent` itself or lies anywhere below it, as places.
bool _inside(const fs::path& child, const fs::path& parent);

}  // namespace vexel_svg::batch
