#pragma once
// Dot-ink joining: small spots that one ink cuts off from the picture border, whose inks lie
// close together, take a single ink, and spots of nearly the same measured colour take the same
// ink.
#include "core/grid.hpp"

namespace vexel_svg::tracer {

// Default largest CIELAB distance between any two inks inside one dot.
inline constexpr double DOT_DE = 12.0;
// Dots whose measured colours lie closer than this (CIELAB) to the colour of a group's first dot
// join that group.
inline constexpr double DOT_SAME = 6.0;

// A dot of ink s is an 8-connected part of the pixels that ink s cuts off from the picture
// border (no path through 4-neighbours outside ink s reaches the outermost rows or columns) of
// at most `max_area` pixels, holding no untraced pixel (labels >= n_ink), whose inks' mean
// colours (CIELAB) all lie closer than `max_de` to each other. Its colour is the mean picture
// colour over its pixels left by one 3 x 3 erosion (all its pixels when fewer than 3 remain).
// Dots are found ink by ink on the input labels (a spot may be found for two inks); in that
// order each dot not yet written opens a group of itself and every later unwritten dot closer
// than DOT_SAME to its colour; the group's pixels all take the ink, among those in its dots,
// nearest to the plain average of the members' colours (equal distances: the lower ink).
//   lbl  label image; rgb  h x w x 3 sRGB 0..255 of the same size
// Returns `lbl` itself when `max_area` <= 0 or n_ink < 3; otherwise a new image. Past the gate,
// a picture of another size raises ValueError.
core::Labels join_dot_inks(core::Labels lbl, const core::Image& rgb, int n_ink, double max_area,
                           double max_de = DOT_DE);

}  // namespace vexel_svg::tracer
