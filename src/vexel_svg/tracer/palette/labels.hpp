#pragma once
// Pixel labelling: every pixel takes the ink nearest to the centre colour of its 7-bit colour
// cell. Each call converts and looks up only the cells its picture meets; the whole table of
// cell colours (LUT_LAB) gives the same colours.
#include <vector>

#include "core/grid.hpp"

namespace vexel_svg::tracer {

inline constexpr int LUT_BITS = 7;  // bits kept per channel: 128^3 = 2,097,152 cells

// The process-wide table of cell colours: row (r << 14) | (g << 7) | b holds the CIELAB
// colour (3 32-bit floats) of the sRGB colour (2r + 0.5, 2g + 0.5, 2b + 0.5), the midpoint of
// the codes of each level. Built on first use, exactly once even when several threads ask
// (a build that fails leaves it absent for the next caller), and never rebuilt.
const std::vector<float>& LUT_LAB();

// Label image (h x w, 32-bit, values 0..K-1) of the picture `rgb` (h x w x 3, sRGB, values
// outside 0..255 are clipped) for the K >= 1 inks of `palette_lab` (K x 3 CIELAB): each
// channel clipped, its fraction dropped, shifted right by one; the pixel takes the ink
// nearest to its cell's colour, the lower index among equally near inks. Alpha is not looked
// at: the caller marks untraced pixels. An empty palette, a picture without exactly three
// channels or a palette not K x 3 raises ValueError. `out` is storage to write the labels
// into when it is already h x w (its values do not matter); otherwise a new image is made.
core::Labels assign_labels(const core::Grid<float>& rgb, const core::Grid<float>& palette_lab,
                           core::Labels out = {});

}  // namespace vexel_svg::tracer
