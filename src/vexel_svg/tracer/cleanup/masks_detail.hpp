#pragma once
// The two mask helpers that the label cleanup passes share: an opening that works only inside a
// mask's bounding box, and the nearest-label refill of cleared pixels. Module-private: shared by
// the cleanup passes and open to their tests.
#include "core/grid.hpp"

namespace vexel_svg::tracer {

// Binary opening of `mask` (0/1) by `structure` (odd sides, centre set, centre-symmetric): one
// erosion, then one dilation, with the picture's outside as background. The work is confined to
// the bounding box of the set pixels, which gives the same answer as opening the whole mask. An
// empty mask gives an all-zero mask of the same shape.
core::Mask _open(const core::Mask& mask, const core::Mask& structure);

// The set pixels of `mask` (0/1) that its opening by `structure` clears: `mask` and not
// _open(mask, structure), worked out inside the same bounding box without a whole opened mask.
core::Mask _open_rest(const core::Mask& mask, const core::Mask& structure);

// Every pixel where `unassigned` is set takes the label of the nearest pixel (Euclidean distance
// between pixel centres) where it is not set, whatever that label is (an ink or the untraced
// value); equally near pixels are settled by the distance transform's fixed rule. Other pixels
// keep their label. When no pixel or every pixel is unassigned, `lbl` comes back unchanged.
// A mask of another size raises ValueError.
core::Labels _refill(core::Labels lbl, const core::Mask& unassigned);

}  // namespace vexel_svg::tracer
