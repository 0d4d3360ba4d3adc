#pragma once
// Anti-aliased borders: the edge mask of a picture and the first cleanup pass, which gives
// blended pixels along an edge one of the two inks they blend instead of a third ink that
// merely lies near their blended colour. Colours here are sRGB triples (0..255) and every
// distance is an RGB distance, not a CIELAB one.
#include <optional>

#include "core/grid.hpp"

namespace vexel_svg::tracer {

// Pixels (0/1, h x w) whose 3 x 3 neighbourhood, clipped at the border, spans at least
// `threshold` in some channel of `rgb` (h x w x 3; other shapes raise ValueError).
core::Mask edge_mask(const core::Grid<float>& rgb, double threshold = 20.0);

// 1 where the size x size window of `lbl` (rows and columns i - size/2 .. i + size - 1 -
// size/2, clipped at the border) holds a single label: where the minimum and the maximum
// filter of that size agree. size >= 1.
core::Mask uniform_windows(const core::Labels& lbl, int size);

// Relabels the traced edge pixels of `lbl` (h x w, inks 0..n_ink-1, n_ink untraced) in one
// pass, everything measured on the input: a pixel takes the nearer end of the blend segment
// between two inks present within `radius` of it whenever that segment lies nearer to its
// colour than its own ink's colour does, by more than `margin` unless the pixel lies in a part
// of its ink narrower than a (radius + 1) square. Ink colours are the picture's mean colours
// of each ink's non-edge pixels. `edges` defaults to edge_mask(rgb). With fewer than two inks
// or no traced edge pixel the input comes back unchanged. Returns the relabelled image (`lbl`
// is taken by value: a caller done with its labels moves them in and saves a copy). Raises
// ValueError when `rgb` (h x w x 3) or `edges` (h x w) disagree with the shape of `lbl`, or
// when `radius` is negative.
core::Labels resolve_antialias(core::Labels lbl, const core::Grid<float>& rgb, int n_ink,
                               int radius, const std::optional<core::Mask>& edges = std::nullopt,
                               double margin = 12.0);

}  // namespace vexel_svg::tracer
