#pragma once
// Growing a grid on its sides, the new pixels following one of the filters' border rules.
#include "core/errors.hpp"
#include "core/filters.hpp"
#include "core/grid.hpp"

namespace core {

// A copy of g with `top` rows above, `bottom` below, `left` columns before and `right` after
// (all >= 0, else ValueError), the new pixels taken by `mode` as the filters continue a line
// (Nearest repeats the edge pixel; Reflect repeats it once and mirrors; Mirror mirrors about
// it; Wrap repeats periodically; Constant fills with cval), rows first and then columns, every
// channel alike. Padding an empty grid with anything but Constant raises ValueError.
template <class T>
Grid<T> pad(const Grid<T>& g, int top, int bottom, int left, int right,
            Border mode = Border::Constant, double cval = 0.0) {
  if (top < 0 || bottom < 0 || left < 0 || right < 0) throw ValueError("negative padding");
  const int h = g.height(), w = g.width(), ch = g.channels();
  if ((h == 0 || w == 0) && mode != Border::Constant)
    throw ValueError("can only pad an empty grid with a constant");
  Grid<T> out(h + top + bottom, w + left + right, ch, static_cast<T>(cval));
  for (int y = 0; y < out.height(); ++y) {
    const long long sy = border_index(y - top, h, mode);
    for (int x = 0; x < out.width(); ++x) {
      const long long sx = border_index(x - left, w, mode);
      if (sy < 0 || sx < 0) continue;  // constant
      for (int c = 0; c < ch; ++c)
        out(y, x, c) = g(static_cast<int>(sy), static_cast<int>(sx), c);
    }
  }
  return out;
}

}  // namespace core
