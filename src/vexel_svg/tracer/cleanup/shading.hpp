#pragma once
// Shading smoothing: the border between two inks a shade apart is redrawn as the line where
// their blurred indicator images are equal.
#include "core/grid.hpp"
#include "core/labeling.hpp"

namespace vexel_svg::tracer {

// A pixel is flat when the local range of every RGB channel is below this (sRGB 0..255).
inline constexpr double FLAT_RANGE = 12.0;
// Blur of settled pixels, in pixels of the source picture.
inline constexpr double FIXED_SIGMA = 1.0;
// Multiplied by the trace's scale by the caller to give `flat_radius`.
inline constexpr double FLAT_RADIUS = 1.5;

// For every pair of inks i < j present at entry whose colours (CIELAB of the mean picture colour)
// lie closer than `max_de`, or closer than `flat_de` where the picture is flat (every channel's
// range over a (2 ceil(flat_radius) + 1)-square window below FLAT_RANGE; only when
// flat_de > max_de and flat_radius > 0), and whose border holds at least 32 ink-j pixels touching
// ink i: inside the pair's box (both entry boxes grown by ceil(3 sigma) + 1) every pixel of the
// two inks (only the flat ones for a flat-only pair) takes the ink whose Gaussian-blurred
// indicator (standard deviation `sigma`, nearest border) is larger, the lower index on equal
// values. Pixels of `fixed` (when given; same shape as `lbl`) vote again with the blur
// FIXED_SIGMA * max(1, unit). Drawn details the vote swallowed are given back by `_keep_drawn`
// (strict share when crisp_share > 0). Pairs run in order, each on the labels the pairs before
// it left. Writes into `lbl` and returns it; `sigma` <= 0.05, fewer than two inks or
// `max_de` <= 0 return it unchanged.
// Past the gate, a picture (or mask) of another size than `lbl` raises ValueError.
struct ShadingParams {
  double sigma = 0.0;        // width of the vote's blur
  double max_de = 0.0;       // colour distance of inks a shade apart
  double flat_de = 0.0;      // larger distance of pairs smoothed on flat pixels only
  double flat_radius = 0.0;  // reach of the window that tells flat pixels
  double crisp_share = 0.0;  // above 0: the strict share for drawn details
  double unit = 1.0;         // work pixels per source pixel
};
core::Labels smooth_shading(core::Labels lbl, const core::Image& rgb, int n_ink,
                            const ShadingParams& params, const core::Mask* fixed = nullptr);

}  // namespace vexel_svg::tracer
