#pragma once
// Split-fill joining: a fill that labelling split into touching patches of different inks is
// rejoined when the patches' colours, measured in a slightly blurred picture away from their
// borders, lie close together.
#include "core/grid.hpp"

namespace vexel_svg::tracer {

// Patches are the 8-connected components of each ink 0..n_ink-1 (untraced pixels take no part).
// Each is measured on the picture blurred by a Gaussian of `sigma` pixels (edges reflected), over
// its interior pixels (those whose (2 ceil(sigma) + 1)-square, clipped at the edges, holds only
// the patch) when it has any, else over all its pixels. Patches that touch along an edge and
// whose CIELAB colours lie strictly closer than `max_de` are joined, chains included; every
// patch of a group takes the ink of its largest patch (equal sizes: the lower ink, then the
// earlier patch in raster order).
//   lbl  label image (values >= n_ink untraced); rgb  h x w x 3 sRGB 0..255 of the same size
// Returns `lbl` itself when `max_de` <= 0, n_ink < 2, there are fewer than two patches or no
// pair joins; otherwise a new image. Past the gate, a picture of another size raises
// ValueError, and so does a negative `sigma`.
core::Labels join_split_fills(core::Labels lbl, const core::Image& rgb, int n_ink, double max_de,
                              double sigma = 1.0);

}  // namespace vexel_svg::tracer
