#pragma once
// Soft-border merging: touching components of near mean colours whose shared border is a gentle
// gradient in the picture (not a drawn edge) are joined into one ink, the ink of the group's
// largest member. A crisp border between two groups forbids joining them.
#include <cstddef>
#include <vector>

#include "core/grid.hpp"

namespace vexel_svg::tracer {

// Default largest CIELAB distance of two component mean colours that may join.
inline constexpr double SOFT_MERGE_DE = 25.0;

// Components are the 8-connected parts of each ink 0..n_ink-1 (untraced pixels take no part).
// Two components border where they are left/right or upper/lower neighbours; each such pixel
// pair samples the local colour range (largest per-channel max - min over the odd window of side
// max(3, rhe(window) | 1) around each of its two pixels, the larger of the two). A border of at
// least max(1, min_border) samples has the share (upper median of its samples) / max(1, largest
// channel difference of the two components' mean colours): it is crisp at share >= `soft`, and
// a soft candidate below `soft` when the two mean colours lie closer than `max_de` (CIELAB).
// Candidates join softest first (equal shares in order of the lower, then the higher component
// number), unless a crisp border already runs between the two groups; every member of a group
// then takes the ink of its member with the most pixels.
//   lbl  label image (values >= n_ink untraced); rgb  h x w x 3 sRGB 0..255 of the same size
// Returns `lbl` itself when `soft` <= 0, n_ink < 2, there are fewer than two components or no
// soft candidate; otherwise a new image. Past the gate, a picture of another size raises
// ValueError.
core::Labels merge_soft_borders(core::Labels lbl, const core::Image& rgb, int n_ink, double window,
                                double soft, double max_de = SOFT_MERGE_DE,
                                double min_border = 8.0);

}  // namespace vexel_svg::tracer
