#pragma once
// The palette of a trace: the few flat colours, as CIELAB inks, with which every pixel is
// labelled afterwards. Built from a 15-bit colour histogram of (preferably flat) samples by
// weighted k-means, an outlier search, pairwise merging, a weight threshold and the optional
// shade and fill passes.
#include <cstdint>

#include "core/grid.hpp"

namespace vexel_svg::tracer {

inline constexpr double FLAT_EDGE = 2.0;   // half-width of the flat-mask window per source pixel
inline constexpr double SHADE_CORE = 3.0;  // core margin of the shade pass, in source pixels

// Palette of the work picture `rgb` (h x w x 3, sRGB 0..255) over the pixels of `valid`
// (h x w, 0/1): K x 3 32-bit CIELAB inks, K >= 1, in centre order (unsorted).
// - `colors` (1..100) sets the merge distance 3 + 20 (1 - (colors - 1) / 99) and the k-means
//   start count 8 + round(0.56 colors); it does not cap K.
// - `min_px`: least weight, in work-picture pixels, of a colour group or ink.
// - `seed`: seed of the k-means generator; the same inputs always give the same palette.
// - `fills` > 0: strength of the pass that adds inks for missed flat fills.
// - `fine`: 3 x 3 flat window and 64 outlier iterations instead of 32.
// - `shades` > 0: colour distance of the pass that rebuilds the palette from flat fills.
// - `unit`: work pixels per source pixel.
// With no sample at all the palette is the single ink (100, 0, 0). Raises ValueError when
// `valid` is not h x w or `rgb` has not three channels.
core::Grid<float> build_palette(const core::Grid<float>& rgb, const core::Mask& valid, int colors,
                                double min_px = 25.0, uint64_t seed = 0, double fills = 0.6,
                                bool fine = false, double shades = 0.0, double unit = 1.0);

}  // namespace vexel_svg::tracer
