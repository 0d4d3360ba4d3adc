#pragma once
// Small label images and pictures for the cleanup tests, drawn as text: one character per pixel,
// '0'..'9' the label, '.' the untraced label given to `labels`.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/grid.hpp"
#include "core/random.hpp"
#include "../mask_text.hpp"

namespace cleanup_test {

inline core::Labels labels(const std::vector<std::string>& rows, int untraced = -1) {
  core::Labels l(static_cast<int>(rows.size()), static_cast<int>(rows.at(0).size()));
  for (int y = 0; y < l.height(); ++y)
    for (int x = 0; x < l.width(); ++x) {
      const char c = rows[y][x];
      l(y, x) = c == '.' ? untraced : c - '0';
    }
  return l;
}

inline core::Mask mask(const std::vector<std::string>& rows) { return mask_text::from_rows(rows); }

inline std::vector<std::string> text(const core::Labels& l, int untraced = -1) {
  std::vector<std::string> out;
  for (int y = 0; y < l.height(); ++y) {
    std::string s;
    for (int x = 0; x < l.width(); ++x)
      s += l(y, x) == untraced ? '.' : static_cast<char>('0' + l(y, x));
    out.push_back(s);
  }
  return out;
}

// A picture that paints every pixel with the colour of its label.
inline core::Image paint(const core::Labels& l, const std::vector<std::array<float, 3>>& colours) {
  core::Image img(l.height(), l.width(), 3);
  for (int y = 0; y < l.height(); ++y)
    for (int x = 0; x < l.width(); ++x) {
      const int v = l(y, x);
      const auto c = (v >= 0 && v < static_cast<int>(colours.size())) ? colours[v]
                                                                       : std::array<float, 3>{0, 0, 0};
      for (int k = 0; k < 3; ++k) img(y, x, k) = c[k];
    }
  return img;
}

inline void set_rgb(core::Image& img, int y, int x, std::array<float, 3> c) {
  for (int k = 0; k < 3; ++k) img(y, x, k) = c[k];
}

// A label image of h x w filled with one value.
inline core::Labels filled(int h, int w, int v) { return core::Labels(h, w, 1, v); }

// An h x w label image of 0 with `rects` random rectangles (sides up to max_h x max_w) of
// values 0 .. values-1 painted over it, then `specks` random pixels of such values: long
// straight borders, corners and specks for comparing a fast path with a plain one.
inline core::Labels random_blocks(core::Random& rng, int h, int w, int rects, int max_h, int max_w,
                                  int values, int specks) {
  core::Labels l(h, w, 1, 0);
  auto below = [&](int n) { return static_cast<int>(rng.below(n)); };
  for (int n = 0; n < rects; ++n) {
    const int y0 = below(h), x0 = below(w);
    const int y1 = std::min(h, y0 + 1 + below(max_h)), x1 = std::min(w, x0 + 1 + below(max_w));
    const int v = below(values);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) l(y, x) = v;
  }
  for (int n = 0; n < specks; ++n) l(below(h), below(w)) = below(values);
  return l;
}

}  // namespace cleanup_test
