#pragma once
// Bilinear sampling of a grid at fractional positions.
#include <vector>

#include "core/geometry.hpp"
#include "core/grid.hpp"

namespace core {

// Value of channel `c` of `g` at point p (x = column, y = row; pixel centres at whole
// coordinates). Beyond the grid the nearest border value is taken: x is clamped to 0 .. w-1 and
// y to 0 .. h-1 first. Then x0 = floor(x), x1 = min(x0 + 1, w - 1), fx = x - x0 (likewise y) and
//   v = (g[y0][x0] (1-fx) + g[y0][x1] fx) (1-fy) + (g[y1][x0] (1-fx) + g[y1][x1] fx) fy
// in double. An empty grid, a channel out of range, or a NaN coordinate raises ValueError.
template <class T>
double bilinear_at(const Grid<T>& g, Point p, int c = 0);

// All channels at all points: pts.size() * channels values, the channels of one point
// together (point-major).
template <class T>
std::vector<double> bilinear(const Grid<T>& g, const std::vector<Point>& pts);
// Instantiated for uint8_t, int32_t, float and double.

}  // namespace core
