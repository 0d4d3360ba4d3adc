#include <cstdint>
#include <vector>

#include "vexel_svg/strokes/strokes.hpp"

namespace vexel_svg::strokes {

core::Mask thin(const core::Mask& mask) {
  const int h = mask.height(), w = mask.width();
  const int W = w + 2;
  // One unset pixel all round that is never changed: positions outside the mask stay unset.
  std::vector<uint8_t> img(static_cast<size_t>(h + 2) * W, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img[static_cast<size_t>(y + 1) * W + x + 1] = mask(y, x) ? 1 : 0;

  // Offsets of p2 .. p9, clockwise from the top.
  const int off[8] = {-W, -W + 1, 1, W + 1, W, W - 1, -1, -W - 1};
  std::vector<size_t> kill;
  bool changed = true;
  while (changed) {
    changed = false;
    for (int sub = 0; sub < 2; ++sub) {
      // Every test reads the image as it is at the start of the sub-iteration; the marked
      // pixels are cleared together afterwards.
      kill.clear();
      for (int y = 1; y <= h; ++y) {
        for (int x = 1; x <= w; ++x) {
          const size_t i = static_cast<size_t>(y) * W + x;
          if (!img[i]) continue;
          int nb[8];
          int b = 0;
          for (int k = 0; k < 8; ++k) b += nb[k] = img[i + off[k]];
          if (b < 2 || b > 6) continue;
          int a = 0;
          for (int k = 0; k < 8; ++k) a += (nb[k] == 0 && nb[(k + 1) % 8] == 1) ? 1 : 0;
          if (a != 1) continue;
          const int p2 = nb[0], p4 = nb[2], p6 = nb[4], p8 = nb[6];
          const bool c = sub == 0 ? (p2 * p4 * p6 == 0 && p4 * p6 * p8 == 0)
                                  : (p2 * p4 * p8 == 0 && p2 * p6 * p8 == 0);
          if (c) kill.push_back(i);
        }
      }
      if (!kill.empty()) {
        for (size_t i : kill) img[i] = 0;
        changed = true;
      }
    }
  }
  core::Mask out(h, w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out(y, x) = img[static_cast<size_t>(y + 1) * W + x + 1];
  return out;
}

}  // namespace vexel_svg::strokes
