#pragma once
// Colour sums per part of a part image (components, regions), in the order one raster scan
// adds them, with the parts side by side.
#include <array>
#include <cstdint>
#include <vector>

#include "core/grid.hpp"

namespace core {

// Per part 1..n of a part image `parts` (0 and values above n: no part), the sums of channels
// 0..2 of `px` (the part image's h x w pixels, three values each, row-major) and the pixel
// count, each over the part's pixels in raster order: all of them, or, when `only` is given
// (h x w, row-major), those where it is set unless every_px[c] is set. Entry 0 stays zero. The
// parts' runs are listed in bands of rows side by side and each part is summed over its own
// runs, the parts side by side: the same additions in the same order as one raster scan.
struct PartSums {
  std::vector<std::array<double, 3>> sum;
  std::vector<double> cnt;
};
PartSums part_sums(const Grid<int32_t>& parts, int n, const float* px, const uint8_t* only = nullptr,
                   const std::vector<uint8_t>* every_px = nullptr);

}  // namespace core
