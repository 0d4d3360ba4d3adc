#pragma once
// The colour of a set of pixels as the cleanup passes compare it (module-private to the passes
// and their tests): the double-precision mean picture colour, narrowed to single precision and
// converted to CIELAB, and the distance between two such colours.
#include <array>
#include <cmath>
#include <vector>

#include "core/grid.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"

namespace vexel_svg::tracer::cleanup_detail {

// srgb_to_lab of a double mean colour narrowed to single precision: how every colour test of
// the cleanup and the regions measures a mean.
std::array<float, 3> lab_of(const std::array<double, 3>& mean);

// CIELAB colour of every row of a table of mean sRGB colours: each row narrowed to single
// precision, converted, and widened back.
std::vector<std::array<double, 3>> lab_rows(const std::vector<std::array<double, 3>>& mean);

// Mean sRGB colour (double precision) of the pixels of `rgb` where the window mask `m` is set;
// `m` covers the window of `rgb` that starts at (y0, x0). (0, 0, 0) for an empty mask.
std::array<double, 3> mean_rgb(const core::Image& rgb, const core::Mask& m, int y0 = 0, int x0 = 0);
// The colour of a set of pixels as the cleanup tests compare it: the double mean narrowed to
// single precision and converted to CIELAB.
std::array<float, 3> mean_lab(const core::Image& rgb, const core::Mask& m, int y0 = 0, int x0 = 0);

template <class A, class B>
double lab_distance(const A& a, const B& b) {
  double s = 0.0;
  for (int c = 0; c < 3; ++c) {
    const double d = static_cast<double>(a[c]) - static_cast<double>(b[c]);
    s += d * d;
  }
  return std::sqrt(s);
}

// The CIELAB colour of the mean picture colour of the pixels labelled j inside the box `b`
// (summed in raster order); (0, 0, 0) when there are none.
std::array<double, 3> label_lab(const core::Labels& lbl, const core::Image& rgb, int j,
                                const Box& b);

}  // namespace vexel_svg::tracer::cleanup_detail
