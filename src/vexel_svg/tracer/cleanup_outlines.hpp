#pragma once
// Outline evening: a dark outline that meets a lighter area through a mere gradient in the
// picture is trimmed back to its usual width along that soft border; it is never widened.
#include "core/grid.hpp"
#include "core/labeling.hpp"

namespace vexel_svg::tracer {

// A border sample is soft when the local contrast is below this share of the colour step
// between the two inks.
inline constexpr double EVEN_SOFT = 0.5;

// Local contrast: the largest per-channel (max - min) over the odd window of side
// max(3, rhe(window) | 1), clipped at the edges. A 4-neighbour pixel pair of two different inks
// is a soft sample when the larger contrast of its two pixels is below EVEN_SOFT * max(1, the
// largest channel difference of the two inks' mean colours). For each pair of inks (ascending
// lower, then higher index) with at least `min_border` soft samples, the ink of lower luminance
// (0.299 R + 0.587 G + 0.114 B of its mean colour; equal: the higher index) is the dark ink d,
// the other the light ink f. d's usual width w is twice the median distance-to-outside of its
// ridge pixels (local maxima over 3 x 3 of the distance transform, no farther than
// max_width / 2; at least 50 of them, else d is not treated). Around the pair's soft border
// (f pixels next to d, diagonals included, where the contrast is below the pair's threshold),
// d's pixels within 2.5 w of it, on low contrast, whose distance to the nearest third ink or
// untraced pixel (within the border's box grown by ceil(4 w) + 2) lies in (w, 3 w], become f.
// A box without any third ink or untraced pixel has no outside: nothing there moves.
// Every test reads the input labels; where two pairs move one pixel, the later pair decides.
//   lbl  label image (values >= n_ink untraced, never changed); rgb  h x w x 3 sRGB 0..255
// Returns `lbl` itself when `max_width` <= 0, n_ink < 2 or nothing changes; otherwise a new
// image. Past the gate, a picture of another size raises ValueError.
// The usual width of ink d as measured above: twice the median distance to the nearest other
// pixel over d's ridge pixels (as deep as any 8-neighbour inside the picture, no deeper than
// max_width / 2); 0 below 50 of them. `box` is the bounding box of d's pixels.
double outline_width(const core::Labels& lbl, int d, const core::Box& box, double max_width);

core::Labels even_outlines(core::Labels lbl, const core::Image& rgb, int n_ink, double max_width,
                           double window, double min_border);

}  // namespace vexel_svg::tracer
