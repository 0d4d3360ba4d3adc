#pragma once
// Small random fixtures shared by the raster kit tests.
#include <vector>

#include "core/grid.hpp"
#include "core/random.hpp"

namespace rasterfix {

// The grid shapes every brute-force comparison runs on: single pixels, single rows and
// columns, and a few small rectangles.
inline const std::vector<std::pair<int, int>>& shapes() {
  static const std::vector<std::pair<int, int>> s = {{1, 1}, {1, 9}, {9, 1}, {2, 2},
                                                     {5, 7}, {8, 3}, {13, 11}, {31, 29}};
  return s;
}

// Mask with each pixel set with probability p (0 = none set, 1 = all set).
inline core::Mask random_mask(core::Random& rng, int h, int w, double p) {
  core::Mask m(h, w, 1, 0);
  for (auto& v : m) v = rng.uniform() < p ? 1 : 0;
  return m;
}

inline const std::vector<double>& densities() {
  static const std::vector<double> d = {0.0, 0.2, 0.5, 0.8, 1.0};
  return d;
}

}  // namespace rasterfix
