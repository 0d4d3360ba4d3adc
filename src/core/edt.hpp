#pragma once
// Exact Euclidean distance transform with the position of the nearest background pixel.
#include <cstdint>

#include "core/grid.hpp"

namespace core {

struct DistanceField {
  Grid<double> dist;  // distance in pixel sides between pixel centres
  Grid<int32_t> iy;   // row of the nearest zero pixel (-1 when the mask has no zero pixel)
  Grid<int32_t> ix;   // column of the nearest zero pixel (-1 when the mask has no zero pixel)
};

// For every pixel of `fg` (single channel; nonzero = foreground) the exact Euclidean distance
// from its centre to the centre of the nearest zero pixel of the same grid, and that pixel's
// row and column. Zero pixels get distance 0 and their own indices. Pixels outside the grid
// are not background: pad the mask with zeros first if the border should count as background.
// A grid without any zero pixel gives +inf everywhere and indices -1.
// Tie rule: among equally near zero pixels the one with the smallest column wins, and among
// those the one with the smallest row. Squared distances are computed on integers, so the
// result does not depend on rounding; dist = sqrt(double(dy*dy + dx*dx)).
// Runs in O(h * w).
DistanceField edt(const Mask& fg);

// Only the distances (the same values as edt(fg).dist).
Grid<double> edt_distance(const Mask& fg);

// Only the nearest zero pixels, as flat indices iy * width + ix (the same pixels as edt(fg)
// picks; -1 everywhere when the mask has no zero pixel), on one grid of 32-bit values.
Grid<int32_t> edt_nearest(const Mask& fg);

// The same as edt_nearest of the inverted mask (nonzero and zero swapped) without making it:
// for every pixel the nearest nonzero pixel of `sites`.
Grid<int32_t> edt_nearest_set(const Mask& sites);

// 1 where edt_distance(fg) > t, else 0, without the distances: for a small t (up to 32) only
// the zero pixels within t of each pixel are looked at, on one byte per pixel.
Mask edt_farther(const Mask& fg, double t);

}  // namespace core
