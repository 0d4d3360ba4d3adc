#pragma once
// Windows into the label image (module-private to the cleanup passes and their tests).
//
// The passes work on whole label images only for labelling and masks, and on a component's box
// (its bounding box grown by a margin) for everything else: every window is a half-open
// row/column range into the full image.
#include <algorithm>
#include <cstddef>

#include "core/grid.hpp"
#include "core/labeling.hpp"

namespace vexel_svg::tracer::cleanup_detail {

// Windows are the raster kit's half-open boxes: rows y0 .. y1-1, columns x0 .. x1-1.
using Box = core::Box;

// The box `b` grown by `m` on every side and clipped to an h x w image.
inline Box grown(const Box& b, int m, int h, int w) {
  return Box{std::max(b.y0 - m, 0), std::max(b.x0 - m, 0), std::min(b.y1 + m, h),
             std::min(b.x1 + m, w)};
}

// The smallest box holding both boxes; an empty box adds nothing.
inline Box joined(const Box& a, const Box& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return Box{std::min(a.y0, b.y0), std::min(a.x0, b.x0), std::max(a.y1, b.y1),
             std::max(a.x1, b.x1)};
}

// Widens b to hold the pixels x .. e-1 of row y.
inline void widen(Box& b, int y, int x, int e) {
  b.y0 = std::min(b.y0, y);
  b.y1 = std::max(b.y1, y + 1);
  b.x0 = std::min(b.x0, x);
  b.x1 = std::max(b.x1, e);
}

// Cut a window out of a one- or multi-channel grid.
template <class T>
core::Grid<T> crop(const core::Grid<T>& g, const Box& b) {
  core::Grid<T> out(b.height(), b.width(), g.channels(), core::no_fill);  // every row copied
  const int c = g.channels();
  for (int y = 0; y < b.height(); ++y) {
    const T* src = g.row(b.y0 + y) + static_cast<std::size_t>(b.x0) * c;
    std::copy(src, src + static_cast<std::size_t>(b.width()) * c, out.row(y));
  }
  return out;
}

// Set g to v at the pixels of the window mask `own` that starts at the corner of `b`.
template <class T>
void stamp(core::Grid<T>& g, const core::Mask& own, const Box& b, T v) {
  for (int y = 0; y < own.height(); ++y)
    for (int x = 0; x < own.width(); ++x)
      if (own(y, x)) g(b.y0 + y, b.x0 + x) = v;
}

}  // namespace vexel_svg::tracer::cleanup_detail
