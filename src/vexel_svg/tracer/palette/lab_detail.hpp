#pragma once
// Module-private: the nearest-centre search that gives colours to inks, shared by the palette
// module's files and open to its tests; callers use lab.hpp.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/grid.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"

namespace vexel_svg::tracer {

// Index of the nearest centre for each of the n points `x` (n x d, row-major) among the k
// `centers` (k x d), by the 32-bit score |c_j|^2 - 2 x.c_j; equal scores go to the lowest
// index. Returns n indices in 0..k-1 (empty when n is 0); with no centre but some points it
// raises ValueError.
// Points are handled in blocks of `chunk` rows; the result does not depend on the block size.
std::vector<int32_t> _nearest(const float* x, std::size_t n, const float* centers, std::size_t k,
                              std::size_t d = 3, std::size_t chunk = 262144);

// Grid forms: points and centres are grids whose last axis holds the d coordinates (a list
// n x d, or a picture h x w x d whose pixels are the points); double centres are converted to
// 32-bit floats first.
std::vector<int32_t> _nearest(const core::Grid<float>& x, const core::Grid<float>& centers,
                              std::size_t chunk = 262144);
std::vector<int32_t> _nearest(const core::Grid<float>& x, const core::Grid<double>& centers,
                              std::size_t chunk = 262144);
// 64-bit points too are ranked by their 32-bit scores.
std::vector<int32_t> _nearest(const core::Grid<double>& x, const core::Grid<double>& centers,
                              std::size_t chunk = 262144);

}  // namespace vexel_svg::tracer
