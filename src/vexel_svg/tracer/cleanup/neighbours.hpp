#pragma once
// The pairs of 4-neighbouring pixels with which the merging and joining passes measure borders
// (module-private to the cleanup passes and their tests).
#include <cstddef>

#include "core/threads.hpp"

namespace vexel_svg::tracer::cleanup_detail {

// Bands of rows in which a pass gathers the pairs of an h x w picture side by side (with
// core::row_band_parts or its kin over for_each_neighbour_pair).
inline int neighbour_bands(int h, int w) {
  return core::row_band_count(h, static_cast<long long>(h) * w, 1 << 17);
}

// f(p, q) for every pair of 4-neighbouring pixels of an h x w picture whose first pixel lies in
// rows y0 .. y1-1, by flat row-major index, the pixel first and its neighbour second: row by
// row, the pairs to the right (each pixel with the one to its right), then the pairs below (each
// pixel with the one below it). Bands that together hold every row meet every pair once.
template <class F>
void for_each_neighbour_pair(int h, int w, int y0, int y1, F&& f) {
  for (int y = y0; y < y1; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * w;
    for (int x = 0; x + 1 < w; ++x) f(row + x, row + x + 1);
    if (y + 1 < h)
      for (int x = 0; x < w; ++x) f(row + x, row + x + static_cast<std::size_t>(w));
  }
}

}  // namespace vexel_svg::tracer::cleanup_detail
