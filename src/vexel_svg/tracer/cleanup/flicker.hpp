#pragma once
// Flicker merging: a patch of one ink whose mean picture colour practically equals that of a
// neighbouring ink close around it is relabelled to that ink, smallest patches first.
#include "core/grid.hpp"

namespace vexel_svg::tracer {

// Least share of a patch's inked ring pixels that a neighbour ink must hold.
inline constexpr double FLICKER_ALONG = 0.3;

// Patches are the 8-connected components of every ink 0..n_ink-1, taken from the input labels
// and visited by ascending pixel count (equal counts: lower ink, then raster order of the
// patch). For each: the inks (not its own, not untraced) holding at least FLICKER_ALONG of the
// inked pixels of its 8-neighbour ring are candidates; a candidate's colour is the mean picture
// colour of its current pixels in the band of radius max(1, band) around the patch (the disk
// dy^2 + dx^2 <= r^2 + 0.5); the patch takes the candidate nearest its own mean colour (CIELAB;
// equal distances: the lower ink) when that lies strictly closer than `max_de`. Each relabelling
// counts at once for the patches visited after it.
//   lbl  label image (values >= n_ink untraced, never changed); rgb  h x w x 3 sRGB 0..255
// Relabels `lbl` in place and returns it; `max_de` <= 0 or n_ink < 2 return it untouched. Past
// the gate, a picture of another size raises ValueError.
core::Labels merge_flicker(core::Labels lbl, const core::Image& rgb, int n_ink, double max_de,
                           double band);

}  // namespace vexel_svg::tracer
