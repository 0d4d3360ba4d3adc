#pragma once
// Masks drawn as text for the unit tests: one string a row, '#' set, anything else unset.
#include <string>
#include <vector>

#include "core/grid.hpp"

namespace mask_text {

inline core::Mask from_rows(const std::vector<std::string>& rows) {
  const int h = static_cast<int>(rows.size());
  const int w = h ? static_cast<int>(rows[0].size()) : 0;
  core::Mask m(h, w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m(y, x) = rows[y][x] == '#';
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

}  // namespace mask_text
