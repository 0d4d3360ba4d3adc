#pragma once
// Scans of byte rows (masks) that are mostly zero.
#include <cstdint>
#include <cstring>

namespace core {

// The first nonzero byte of row[0..n), or n: eight bytes at a time.
inline int first_set(const uint8_t* row, int n) {
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    uint64_t v;
    std::memcpy(&v, row + x, sizeof v);
    if (v) break;
  }
  while (x < n && !row[x]) ++x;
  return x;
}

}  // namespace core
