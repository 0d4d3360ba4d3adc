#pragma once
// Halo removal: the narrow fringe a sharpened picture carries along its edges, labelled with the
// background (paper) ink, is handed to the two shapes it separates so that they meet.
#include "core/grid.hpp"

namespace vexel_svg::tracer {

// Least CIELAB distance between a fringe's colour and the background ink's mean colour; a band
// nearer than this is a real paper-coloured gap and stays.
inline constexpr double HALO_FAR = 8.0;
// A band lighter (L*) than the lighter of its two edge inks by more than this is a real light
// line and stays.
inline constexpr double HALO_LIGHT = 8.0;
// Least length of a fringe, as a multiple of `max_thick`.
inline constexpr double HALO_LONG = 4.0;

// The background ink is the most frequent ink on the picture's border (lowest index on ties;
// untraced border pixels do not count). Its thin parts (what an opening with a disk of radius
// max(1, rhe(max_thick / 2)) removes) whose 8-connected components hold at least 3 pixels, are at
// most max_thick + 1 thick, stand at least HALO_FAR from the background's colour, touch no
// untraced pixel, run between two inks (the second holding at least HAIRLINE_SIDES of the ring),
// are not more than HALO_LIGHT lighter than both, and extend at least HALO_LONG * max_thick, are
// handed to the nearest other pixels. Returns `lbl` unchanged when `max_thick` <= 0, with fewer
// than three inks, or when nothing is removed; otherwise a new label image.
// Past the gate, a picture (or mask) of another size than `lbl` raises ValueError.
core::Labels remove_halos(core::Labels lbl, const core::Image& rgb, int n_ink, double max_thick);

}  // namespace vexel_svg::tracer
