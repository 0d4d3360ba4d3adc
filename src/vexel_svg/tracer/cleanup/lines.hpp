#pragma once
// Line unification: a thin stroke never breaks into two shades when the palette holds two inks
// of nearly the same colour.
#include <vector>

#include "core/grid.hpp"
#include "core/labeling.hpp"

namespace vexel_svg::tracer {

// For every pair of present inks whose mean picture colours (CIELAB) lie strictly closer than
// `max_de`, taken in ascending colour distance (then by ink indices): the thin pixels of both
// inks (those an opening with a disk of radius max(1, max_thick / 2) removes) that form one
// 8-connected component go to the ink holding more of them there (the lower index on equal
// counts). Bodies never change colour; untraced pixels (label n_ink) never change.
// Relabels `lbl` in place and returns it; `max_de` <= 0, `max_thick` <= 0 or fewer than two inks
// return it unchanged.
// Past the gate, a picture (or mask) of another size than `lbl` raises ValueError.
core::Labels unify_lines(core::Labels lbl, const core::Image& rgb, int n_ink, double max_thick,
                         double max_de);

// The rows of consecutive 64-pixel tiles of a mask (clipped at its edge) that hold a set pixel
// and, within `reach` pixels (Chebyshev) of the tile, an unset pixel or the mask's edge, as
// boxes in raster order. Every tile outside them is either empty or lies more than `reach` deep
// inside the set pixels, which lets a pass that only cares about pixels near unset ones skip it.
std::vector<core::Box> edge_runs(const core::Mask& mask, int reach);

// The thin part of a mask: its pixels that an opening by `structure` (odd sides, centre-symmetric;
// outside the mask is background) removes, i.e. mask && !open(mask). Only the tiles that hold
// set pixels and have unset ones within the element's reach are opened; the others give the
// same answer without the work (nothing there, or everything there survives the opening).
core::Mask thin_part(const core::Mask& mask, const core::Mask& structure);

}  // namespace vexel_svg::tracer
