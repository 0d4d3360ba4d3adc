#pragma once
// Edge regions: areas of one tone bounded by drawn edges (a gentle gradient, a lightly textured
// fill between outlines) that the labelling split into several inks along borders that are no
// real edges get the single ink that best matches them, and the settled mask tells the shading
// pass which traced pixels belong to, or lie nearest to, an area that now has one ink.
#include "core/grid.hpp"

namespace vexel_svg::tracer {

inline constexpr double REGION_EDGE = 3.0;   // free pixel: edge strength below REGION_EDGE x d
inline constexpr double REGION_MIN = 16.0;   // least region area, pixels per unit squared
inline constexpr double REGION_DE = 6.0;     // beyond this a pixel is far from its region's ink
inline constexpr double REGION_FAR = 0.1;    // largest share of far pixels of a one-tone region
inline constexpr double REGION_SOFT = 2.5;   // largest ratio of cut to uncut edge strength
inline constexpr double REGION_HELD = 0.02;  // least share of a region that holds an ink

struct EdgeRegionsResult {
  core::Labels labels;   // h x w; inks keep their indices, untraced pixels never change
  core::Mask settled;    // h x w, 0/1
};

// The pass over the label image `lbl` (h x w; 0..n_ink-1 inks, n_ink untraced) of the work
// picture `rgb` (h x w x 3, sRGB 0..255), `unit` work pixels per source pixel. Free pixels are
// traced pixels away from strong CIELAB edges (smoothed edge strength below REGION_EDGE x d,
// d = max(1, round(unit))); each 4-connected region of them that is big, in one tone and whose
// ink borders are soft takes the ink nearest its mean colour, and so do the traced edge
// pixels nearest to it that carry an ink the region holds. With fewer than two inks or no
// free pixel the labels come back unchanged and nothing is settled. Raises ValueError when
// `rgb` is not h x w x 3 for the h x w of `lbl`.
EdgeRegionsResult edge_regions(core::Labels lbl, const core::Grid<float>& rgb, int n_ink,
                               double unit = 1.0);

}  // namespace vexel_svg::tracer
