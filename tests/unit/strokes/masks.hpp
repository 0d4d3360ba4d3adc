#pragma once
// Small masks for the stroke tests, drawn as text: '#' set, anything else unset.
#include <string>
#include <vector>

#include "core/grid.hpp"

namespace strokes_test {

inline core::Mask from_rows(const std::vector<std::string>& rows) {
  const int h = static_cast<int>(rows.size());
  const int w = h ? static_cast<int>(rows[0].size()) : 0;
  core::Mask m(h, w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m(y, x) = rows[y][x] == '#';
  return m;
}

// Rows h0 .. h1-1 and columns w0 .. w1-1 set in an h x w mask.
inline core::Mask box(int h, int w, int y0, int y1, int x0, int x1) {
  core::Mask m(h, w);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) m(y, x) = 1;
  return m;
}

inline std::vector<std::string> to_rows(const core::Mask& m) {
  std::vector<std::string> rows;
  for (int y = 0; y < m.height(); ++y) {
    std::string r;
    for (int x = 0; x < m.width(); ++x) r += m(y, x) ? '#' : '.';
    rows.push_back(r);
  }
  return rows;
}

inline long count(const core::Mask& m) {
  long n = 0;
  for (int y = 0; y < m.height(); ++y)
    for (int x = 0; x < m.width(); ++x) n += m(y, x) != 0;
  return n;
}

}  // namespace strokes_test
