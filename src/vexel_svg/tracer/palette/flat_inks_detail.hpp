#pragma once
// Palette refinements that rest on flat colour: the flat-pixel mask that chooses the palette's
// samples, the merging of close dark inks, and the inks for flat fills a palette misses.
// Module-private: the palette builder is their one caller; tests drive them one at a time.
#include <array>
#include <cstdint>
#include <vector>

#include "core/grid.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"

namespace vexel_svg::tracer {

using InkList = std::vector<Lab3>;   // inks in palette order

inline constexpr double DARK_L = 25.0;       // an ink with L* below this is dark
inline constexpr double DARK_DE = 8.0;       // dark inks closer than this merge
inline constexpr double FILL_PEAK_DE = 2.5;  // radius of the ball gathered around a fill colour
inline constexpr double FILL_AREA = 8.0;     // the ball must weigh FILL_AREA x min_px pixels
inline constexpr double FILL_CORE = 0.25;    // its eroded area FILL_CORE x FILL_AREA x min_px

// Pixels inside flat colour: `valid` (h x w, 0/1) and, in every channel of `rgb` (h x w x 3,
// 0..255), a spread (maximum - minimum over the size x size square around the pixel, clipped
// at the border; invalid pixels count in the window) below 20. Returns an h x w 0/1 mask.
// Shapes that disagree raise ValueError. With row_step > 1 only the rows that are multiples of
// it are worked out (the others stay 0), for a caller that reads no other rows.
core::Mask _flat_mask(const core::Grid<float>& rgb, const core::Mask& valid, int size,
                      int row_step = 1);

// Merges dark inks pairwise until no pair qualifies: the first pair (i < j, in scan order) of
// inks both with L* < DARK_L and closer than DARK_DE becomes their plain mean in the place of
// i. Other inks keep their values and order. Returns a new list.
InkList _merge_dark(const InkList& inks);

// Inks for flat fills missed by `centers`. The colour histogram of the palette builder comes
// as N points: CIELAB colours `x` (N x 3), weights `w` (work-picture pixels) and 15-bit cell
// indices `used`. `rgb` (rows x cols x 3) is the sampled picture, `base` (0/1) its samples,
// `step` the sampling stride. Up to `max_new` times, the heaviest ball (radius FILL_PEAK_DE)
// around one of the 64 heaviest points farther than `gate` from every ink becomes a new ink
// (its weighted mean colour) when it weighs at least FILL_AREA x min_px and its sampled area,
// eroded with the element of radius `core_r` (none when <= 0), still covers
// FILL_CORE x FILL_AREA x min_px work pixels; a ball that fails the area test is never a
// candidate again. Returns `centers` followed by the new inks, K x 3 32-bit floats (no rows
// when there are none). Raises ValueError when the histogram arrays differ in length, a cell
// index lies outside 0..32767 or `base` is not the shape of `rgb`.
core::Grid<float> _flat_fill_inks(const InkList& centers, const core::Grid<double>& x,
                                  const std::vector<double>& w, const std::vector<int32_t>& used,
                                  const core::Grid<float>& rgb, const core::Mask& base, int step,
                                  double gate, double min_px, int max_new = 16, int core_r = 2);

// The samples of `base` (h x w, 0/1) grouped by the 15-bit colour cell (cell15) of their `rgb`
// colour: the samples of cell c are px[start[c]] .. px[start[c + 1]] - 1, flat indices in
// raster order. Made in bands of rows side by side; the same table for any number of threads.
struct CellSamples {
  std::vector<int32_t> start;  // 32769 entries
  std::vector<int32_t> px;
};
CellSamples cell_samples(const core::Grid<float>& rgb, const core::Mask& base);

// _flat_fill_inks over the samples of `cells`, cell_samples(rgb, base) of its caller.
core::Grid<float> _flat_fill_inks(const InkList& centers, const core::Grid<double>& x,
                                  const std::vector<double>& w, const std::vector<int32_t>& used,
                                  const core::Grid<float>& rgb, const CellSamples& cells, int step,
                                  double gate, double min_px, int max_new = 16, int core_r = 2);

// 15-bit colour cell of an sRGB colour: each channel clipped to 0..255, its fraction dropped,
// shifted right by 3; index (r5 << 10) | (g5 << 5) | b5.
int32_t cell15(float r, float g, float b);

}  // namespace vexel_svg::tracer
