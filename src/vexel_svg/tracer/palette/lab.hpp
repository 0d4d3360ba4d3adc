#pragma once
// The one colour conversion of the tracer (sRGB 0..255 to CIE 1976 L*a*b*, D65) and the
// nearest-centre search that gives colours to inks. Every colour distance (delta-E) of the
// trace is the Euclidean distance between two results of srgb_to_lab.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/grid.hpp"

namespace vexel_svg::tracer {

using Lab3 = std::array<double, 3>;  // one CIELAB colour (L*, a*, b*), 64-bit

// Colour distance (CIE76 delta-E) of two 64-bit CIELAB triples, in 64-bit floats.
inline double delta_e(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}
inline double delta_e(const Lab3& a, const Lab3& b) { return delta_e(a.data(), b.data()); }

// One sRGB colour (0..255, not clipped) to (L*, a*, b*), all arithmetic in 32-bit floats with
// the four-decimal sRGB-to-XYZ matrix, the white point (0.95047, 1.0, 1.08883) and the
// constants 0.008856 and 7.787 as written. Hence white is (100, ~+0.005, ~-0.010), not neutral.
std::array<float, 3> srgb_to_lab(float r, float g, float b);
inline std::array<float, 3> srgb_to_lab(const std::array<float, 3>& rgb) {
  return srgb_to_lab(rgb[0], rgb[1], rgb[2]);
}

// Converts n consecutive RGB triples at `rgb` into n L*a*b* triples at `lab` (may alias).
void srgb_to_lab(const float* rgb, float* lab, std::size_t n);

// Whole-array form: `rgb` is any grid whose last axis holds R, G, B — a picture h x w x 3 or a
// colour list n x 3 (width 3, one channel) — of any numeric element type; each element is first
// converted to a 32-bit float. Returns a float grid of the same shape holding L*, a*, b*.
template <class T>
core::Grid<float> srgb_to_lab(const core::Grid<T>& rgb) {
  core::Grid<float> out(rgb.height(), rgb.width(), rgb.channels());
  if constexpr (std::is_same_v<T, float>) {
    srgb_to_lab(rgb.data(), out.data(), out.size() / 3);  // floats already: no copy first
  } else {
    for (std::size_t i = 0; i < rgb.size(); ++i) out[i] = static_cast<float>(rgb[i]);
    srgb_to_lab(out.data(), out.data(), out.size() / 3);
  }
  return out;
}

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
