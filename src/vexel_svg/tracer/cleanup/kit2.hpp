#pragma once
// Tools shared by the merging and joining cleanup passes (module-private), beside the ones of
// kit.hpp: the 4-neighbour
// pairs that measure borders, and the odd contrast window.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/grid.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/cleanup/kit.hpp"

namespace vexel_svg::tracer::cleanup_detail {

// Side of a square contrast window: `window` rounded half to even, its lowest bit set, at least
// 3 (2.0 -> 3, 4.0 -> 5, 5.5 -> 7). A window that is not a number gives 3.
int odd_window(double window);

// Calls f(p, q) for every pair of 4-neighbouring pixels, by flat row-major index, the pixel
// first and its neighbour second: all horizontal pairs (each pixel with the one to its right)
// in raster order, then all vertical pairs (each pixel with the one below it).
template <class F>
void for_each_neighbour_pair(int h, int w, F&& f) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x + 1 < w; ++x) {
      const std::size_t p = static_cast<std::size_t>(y) * w + x;
      f(p, p + 1);
    }
  for (int y = 0; y + 1 < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t p = static_cast<std::size_t>(y) * w + x;
      f(p, p + static_cast<std::size_t>(w));
    }
}

// The same pairs in bands of rows side by side: neighbour_bands(h, w) bands for an h x w
// picture, and f(band, p, q) for every pair whose first pixel lies in the band's rows (row by
// row: the pairs to the right, then the pairs below), the bands under core::parallel_for. The
// bands together meet every pair once; f may write only what belongs to its band.
int neighbour_bands(int h, int w);
template <class F>
void for_each_neighbour_pair_banded(int h, int w, int bands, F&& f) {
  core::parallel_for(bands, [&](int band) {
    const int y0 = core::row_band_start(h, bands, band), y1 = core::row_band_start(h, bands, band + 1);
    for (int y = y0; y < y1; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * w;
      for (int x = 0; x + 1 < w; ++x) f(band, row + x, row + x + 1);
      if (y + 1 < h)
        for (int x = 0; x < w; ++x) f(band, row + x, row + x + static_cast<std::size_t>(w));
    }
  });
}

// CIELAB colour of every row of a table of mean sRGB colours: each row narrowed to single
// precision, converted, and widened back.
std::vector<std::array<double, 3>> lab_rows(const std::vector<std::array<double, 3>>& mean);

}  // namespace vexel_svg::tracer::cleanup_detail
