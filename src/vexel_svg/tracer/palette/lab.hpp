#pragma once
// The colour conversion of the tracer: sRGB 0..255 to CIE 1976 L*a*b* (D65) as core/cielab.hpp
// gives it, in 32-bit floats, for single colours and whole pictures. Every colour distance
// (delta-E) of the trace is the Euclidean distance between two results of srgb_to_lab.
// The nearest-centre search that gives colours to inks is the palette's own (lab_detail.hpp).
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

// One sRGB colour (0..255, not clipped) to (L*, a*, b*): core::lab_from_srgb in 32-bit floats.
// White is (100, ~+0.005, ~-0.010), not neutral.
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

}  // namespace vexel_svg::tracer
