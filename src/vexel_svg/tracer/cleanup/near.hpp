#pragma once
// Near-ink merging: two inks whose colours, as the picture shows them under their pixels, lie
// closer than a merge distance become one ink, closest pair first.
#include "core/grid.hpp"

namespace vexel_svg::tracer {

// While the two nearest inks that still carry pixels lie strictly closer than `max_de` (CIELAB
// distance of the inks' mean picture colours), the one with fewer pixels is merged into the one
// with more (equal counts: the lower index survives) and the survivor's mean becomes the
// pixel-weighted mean of the two sRGB means. Equal distances take the pair met first in index
// order. Merged-away inks keep their index but label no pixel; every pixel of an ink merged
// along a chain (3 into 5, then 5 into 1) ends with the final ink. Untraced pixels (label
// n_ink) and other label values keep their label.
//   lbl     label image, values 0..n_ink-1 inks, n_ink untraced
//   rgb     the work picture, h x w x 3 sRGB 0..255, same size as `lbl`
// Relabels `lbl` and returns it (untouched when `max_de` <= 0, n_ink < 2 or nothing merges).
// Past the gate, a picture of another size raises ValueError.
core::Labels merge_near_inks(core::Labels lbl, const core::Image& rgb, int n_ink, double max_de);

}  // namespace vexel_svg::tracer
