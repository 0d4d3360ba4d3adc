#pragma once
// The region stage of a trace: the Region record every later stage reads, the two tests on a
// region's own pixels, same-ink colour merging, joining parts of a shape cut apart by a shape
// painted over them, growth under higher regions, and the sub-pixel coverage field.
//
// A region list is in stacking order: the first region is painted first (lowest), later ones
// lie above. The list is built ink by ink, component by component (8-connected, numbered in
// raster order), then sorted stably by decreasing `area`.
#include <array>
#include <cstdint>
#include <vector>

#include "core/grid.hpp"
#include "core/labeling.hpp"

namespace vexel_svg::tracer {

// A region's box: half-open rows y0..y1-1 and columns x0..x1-1 of the work picture.
using core::Box;

struct Region {
  int64_t area = 0;           // true pixels of `filled` when the record was built
  Box sl;                     // the box `filled` covers
  core::Mask filled;          // own pixels with enclosed holes filled (box-shaped)
  std::array<double, 3> rgb{};  // colour, 0..255, neither rounded nor clamped
  friend bool operator==(const Region&, const Region&) = default;
};

inline constexpr double THIN_FILL = 2.5;
inline constexpr double JOIN_THIN = 0.15;
inline constexpr double SUBPIXEL_MIN_RGB = 30.0;
inline constexpr double SUBPIXEL_RESID = 0.35;

// True when no sampled own pixel lies more than THIN_FILL steps inside the outline; the mask is
// subsampled every max(1, rhe(unit)) pixels. An empty mask is thin.
bool _thin(const core::Mask& own, double unit);

// True when a side of `sl` lies on the border of a height x width picture and `own` has a
// pixel on that side.
bool _touches_edge(const core::Mask& own, const Box& sl, int height, int width);

// Agglomerative merging of colours in CIELAB (closest pair first, area-weighted centroids)
// while the closest pair is nearer than `max_de`; returns each input's group colour: the
// area-weighted sRGB mean of the group, or the exact colour of its heaviest member when that
// colour rounds to pure white or pure black. Inputs in order; n >= 1.
std::vector<std::array<double, 3>> same_ink_colours(const std::vector<std::array<double, 3>>& rgbs,
                                                    const std::vector<double>& areas,
                                                    double max_de);

// Joins pairs of one ink's regions whose gap lies under higher regions into one region that
// runs under them. `regions`, `inks` and `own_px` are in stacking order. Returns the surviving
// records in stacking order (unchanged when fewer than three regions).
std::vector<Region> join_hidden(std::vector<Region> regions, const std::vector<int>& inks,
                                int height, int width, const std::vector<int64_t>& own_px);

// Grows every region by up to `r` pixels under the (ungrown) regions above it; with
// margin > 0 an added pixel must lie farther than `margin` from every pixel that neither the
// region nor a higher one covers. Boxes widen by the growth. Unchanged when r <= 0 or fewer
// than two regions.
std::vector<Region> underlap_regions(const std::vector<Region>& regions, int height, int width,
                                     int r, double margin);

// Coverage field (0..1, float32) of a region's mask: near the border (within `band` pixels of
// the other side) a pixel whose colour lies on the line between the inside and outside inks'
// mean colours gets its position on that line; everything else keeps 1 inside, 0 outside.
// `col` (x 3, 0..255) and `lbl` (indexing rows of `means`, (K+1) x 3, NaN where no mean) cover
// at least the mask's box, whose first pixel is their pixel (oy, ox); nearest pixels are
// searched inside the mask's box only.
core::Grid<float> coverage(const core::Mask& filled, const core::Labels& lbl,
                           const core::Grid<float>& col, const core::Grid<float>& means,
                           double band, int oy = 0, int ox = 0);

}  // namespace vexel_svg::tracer
