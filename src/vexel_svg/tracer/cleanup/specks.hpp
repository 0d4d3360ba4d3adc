#pragma once
// Speck removal: components of one label smaller than a noise size are handed to the labels
// around them, either to the nearest pixels outside every speck (colour-blind form) or pixel by
// pixel to the neighbouring ink whose mean colour matches the picture best (colour-aware form).
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/grid.hpp"
#include "core/labeling.hpp"

namespace vexel_svg::tracer {

// Added to the sRGB distance of a candidate label that touches the speck only through other
// specks.
inline constexpr double SPECK_MARGIN = 12.0;
// A pixel lies between the two colours of a pair when its projection t has |t - 0.5| < SPECK_TIE.
inline constexpr double SPECK_TIE = 0.5;
// Each label of a pair must hold at least this share of the pair's joint contact for the pair to
// touch the speck broadly (and so mark blends).
inline constexpr double SPECK_SIDES = 0.25;
// Least CIELAB distance between a speck's ink and every ink around it for the speck to stay as a
// drawn detail: the early call, and the late dust call.
inline constexpr double DETAIL_DE = 46.0;
inline constexpr double DUST_DE = 20.0;

// Removes specks: 8-connected components of a label 0..n_labels-1 (the untraced label included
// when n_labels counts it) with fewer than `noise_px` pixels, in at most four sweeps.
//   rgb == nullptr  colour-blind: every speck pixel takes the label of the nearest pixel outside
//                   all specks of the sweep.
//   rgb given       colour-aware: specks are treated smallest first; one of at least `keep_px`
//                   pixels (when keep_px > 0) whose ink lies at least `keep_de` (CIELAB) from
//                   every ink around it and that is at least `keep_thick` thick stays; an
//                   untraced speck, or one touching untraced pixels (labels >= n_ink), is
//                   refilled by nearest pixel; every other speck is coloured by _speck_targets
//                   against the labels' mean colours at entry, and its blend pixels are refilled
//                   by nearest pixel at the end of the sweep.
// `n_ink` defaults to n_labels. `noise_px` <= 1 returns `lbl` unchanged.
// Past the gate, a picture (or mask) of another size than `lbl` raises ValueError.
core::Labels remove_specks(core::Labels lbl, int n_labels, double noise_px,
                           const core::Image* rgb = nullptr, std::optional<int> n_ink = std::nullopt,
                           double keep_px = 0.0, double keep_thick = 0.0,
                           double keep_de = DETAIL_DE);

}  // namespace vexel_svg::tracer
