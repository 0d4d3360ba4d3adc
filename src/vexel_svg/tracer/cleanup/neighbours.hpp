#pragma once
// The pairs of 4-neighbouring pixels with which the merging and joining passes measure borders
// (module-private to the cleanup passes and their tests).
#include <cstddef>

#include "core/threads.hpp"

namespace vexel_svg::tracer::cleanup_detail {

// The pairs of every 4-neighbouring pixel in bands of rows side by side: neighbour_bands(h, w)
// bands for an h x w picture, and f(band, p, q) for every pair whose first pixel lies in the
// band's rows, by flat row-major index, the pixel first and its neighbour second (row by row:
// the pairs to the right, then the pairs below), the bands under core::parallel_for. The bands
// together meet every pair once; f may write only what belongs to its band.
inline int neighbour_bands(int h, int w) {
  return core::row_band_count(h, static_cast<long long>(h) * w, 1 << 17);
}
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

}  // namespace vexel_svg::tracer::cleanup_detail
