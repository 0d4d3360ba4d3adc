#pragma once
// Blend band splitting: a thin band of its own ink along a soft edge between two flat areas
// (the colour ramp from one area's colour to the other's) is handed to the two inks on its
// sides, divided along a clean line across the band.
#include <cstddef>
#include <utility>
#include <vector>

#include "core/grid.hpp"
#include "core/labeling.hpp"
#include "vexel_svg/tracer/cleanup/wisps.hpp"  // BLEND_DE

namespace vexel_svg::tracer {

// Fewest pixels of a band that is examined.
inline constexpr int BAND_MIN_PX = 32;
// Largest share of a band's ring that may carry the band's own ink.
inline constexpr double BAND_OWN = 0.35;
// Least share of the rest of the ring (own ink left out) that the second side ink must hold.
inline constexpr double BAND_SIDES = 0.25;
// Largest share of the rest of the ring left to inks other than the two sides.
inline constexpr double BAND_OTHERS = 0.2;
// Accepted range (both ends included) of the band's mean colour position along the ramp.
inline constexpr std::pair<double, double> BAND_T{0.1, 0.9};
// Least rise of the mean colour position from the half of the band beside one side to the half
// beside the other.
inline constexpr double BAND_RAMP = 0.12;
// Least correlation between the position across the band and the colour position.
inline constexpr double BAND_CORR = 0.4;

// With r = max(1, max_thick / 2): pixels farther than r from every pixel that lies more than
// r - 0.5 from a label border (a 4-neighbour of another label, the untraced one included) are
// loose, measured once on the input. Ink by ink (ascending), each 8-connected part of an ink's
// currently loose pixels of at least BAND_MIN_PX pixels, touching no untraced pixel, at most
// BAND_OWN of whose ring is its own ink, at most max_thick thick, whose ring is held by two side
// inks a, b (the two most frequent, BAND_SIDES and BAND_OTHERS), whose mean CIELAB colour lies
// at position t in BAND_T along the line from a's colour to b's (cached mean ink colours,
// measured again after a split involving the ink) and within `blend_de` of that line, and
// whose pixels' colour positions rise across the band (BAND_RAMP, BAND_CORR), is split: the
// pixels whose relative position across the band from a (distance to a over the sum of the
// distances to a and b) is below the share of pixels coloured nearer a take a, the rest b.
//   lbl  label image (values >= n_ink untraced); rgb  h x w x 3 sRGB 0..255 of the same size
// Relabels `lbl` in place and returns it; `max_thick` <= 0 or n_ink < 2 return it untouched.
// Past the gate, a picture of another size raises ValueError.
core::Labels split_blend_bands(core::Labels lbl, const core::Image& rgb, int n_ink,
                               double max_thick, double blend_de = BLEND_DE);

}  // namespace vexel_svg::tracer
