#include "core/near_site.hpp"

#include <algorithm>
#include <tuple>

namespace core {

NearSite::NearSite(int reach2, int width) : width_(std::max(width, 0)) {
  while ((r_ + 1) * (r_ + 1) <= reach2) ++r_;
  for (int dy = -r_; dy <= r_; ++dy)
    for (int dx = -r_; dx <= r_; ++dx)
      if (dy * dy + dx * dx <= reach2) steps_.push_back({dy, dx});
  // Taken in this order, the first offset that lands on a site is the nearest by the rule: the
  // column and the row of a site grow with dx and dy.
  std::sort(steps_.begin(), steps_.end(), [](const Step& a, const Step& b) {
    return std::tuple(a.dy * a.dy + a.dx * a.dx, a.dx, a.dy) <
           std::tuple(b.dy * b.dy + b.dx * b.dx, b.dx, b.dy);
  });
  if (width_ > 0)
    for (const Step& s : steps_) flat_.push_back(s.dy * width_ + s.dx);
}

int32_t NearSite::find(const Mask& sites, int y, int x) const {
  const int h = sites.height(), w = sites.width();
  const uint8_t* at = sites.data();
  if (w == width_ && y >= r_ && y < h - r_ && x >= r_ && x < w - r_) {
    const int32_t i = y * w + x;
    const uint8_t* c = at + i;
    for (const int32_t o : flat_)
      if (c[o]) return i + o;
    return -1;
  }
  for (const Step& s : steps_) {
    const int yy = y + s.dy, xx = x + s.dx;
    if (static_cast<unsigned>(yy) >= static_cast<unsigned>(h) ||
        static_cast<unsigned>(xx) >= static_cast<unsigned>(w))
      continue;
    const std::size_t j = static_cast<std::size_t>(yy) * w + xx;
    if (at[j]) return static_cast<int32_t>(j);
  }
  return -1;
}

}  // namespace core
