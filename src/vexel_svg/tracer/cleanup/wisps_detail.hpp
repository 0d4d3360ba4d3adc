#pragma once
// Module-private: the tiled opening of wisp removal, open to the tests that compare it with the
// plain opening; callers use wisps.hpp.
#include "vexel_svg/tracer/cleanup/wisps.hpp"

namespace vexel_svg::tracer {

// The same mask as _open(mask, structure), opened tile by tile: a tile whose neighbourhood
// within the opening's reach (twice the structure's half side) is all set or all clear comes
// back as it is, every other tile is opened on a cut-out reaching that far beyond it (the mask's
// outside is background either way). Structures reaching farther than a tile take _open.
core::Mask _open_tiled(const core::Mask& mask, const core::Mask& structure);

}  // namespace vexel_svg::tracer
