#pragma once
// Small masks for the stroke tests, drawn as text: '#' set, anything else unset.
#include <string>
#include <vector>

#include "core/grid.hpp"
#include "../mask_text.hpp"

namespace strokes_test {

using mask_text::from_rows;
using mask_text::to_rows;

// Rows h0 .. h1-1 and columns w0 .. w1-1 set in an h x w mask.
inline core::Mask box(int h, int w, int y0, int y1, int x0, int x1) {
  core::Mask m(h, w);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) m(y, x) = 1;
  return m;
}


inline long count(const core::Mask& m) {
  long n = 0;
  for (int y = 0; y < m.height(); ++y)
    for (int x = 0; x < m.width(); ++x) n += m(y, x) != 0;
  return n;
}

}  // namespace strokes_test
