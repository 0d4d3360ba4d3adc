#pragma once
// Small label images and pictures for the cleanup tests, drawn as text: one character per pixel,
// '0'..'9' the label, '.' the untraced label given to `labels`.
#include <array>
#include <string>
#include <vector>

#include "core/grid.hpp"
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

}  // namespace cleanup_test
