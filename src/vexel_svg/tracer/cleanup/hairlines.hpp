#pragma once
// Hairline removal: a thin shape of one ink running between two other inks, close in colour to
// one of them (a faint edge shadow), is divided between those inks.
#include "core/grid.hpp"

namespace vexel_svg::tracer {

// Factor of the size test (pixel count against the box's height plus width).
inline constexpr double HAIRLINE_STRANDS = 4.0;
// Least share of the ring that the second most frequent neighbouring ink must hold.
inline constexpr double HAIRLINE_SIDES = 0.25;
// Lightness margin (CIELAB L*): a line lighter than both sides by more than this stays.
inline constexpr double HAIRLINE_LIGHT = 3.0;
// A line this far (CIELAB) or farther from both sides stays.
inline constexpr double HAIRLINE_DE = 40.0;

// Every 8-connected component of an ink that is nowhere thicker than `max_thick` (twice its
// largest inner distance), small enough for its box, touches no untraced pixel, has a second
// most frequent ring ink holding at least HAIRLINE_SIDES of its ring, is not lighter than both
// ring inks by more than HAIRLINE_LIGHT and lies within HAIRLINE_DE of one of them, is handed to
// the nearest pixels outside every hairline. Ring inks of equal count rank by ink index.
// Returns `lbl` unchanged when `max_thick` <= 0, with fewer than two inks or when no hairline is
// found; otherwise the relabelled image.
// Past the gate, a picture (or mask) of another size than `lbl` raises ValueError.
core::Labels remove_hairlines(core::Labels lbl, const core::Image& rgb, int n_ink, double max_thick);

}  // namespace vexel_svg::tracer
