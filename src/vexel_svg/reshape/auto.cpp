// The automatic tidy-up: smoothing then straightening, or smoothing alone, accepted only
// within the level's move cap and the pins.
#include <algorithm>

#include "vexel_svg/reshape/detail.hpp"
#include "vexel_svg/reshape/reshape.hpp"

namespace vexel_svg::reshape {

std::optional<Shape> auto_(const Shape& sub, double px, int level,
                           const std::optional<Polyline>& pins) {
  const double cap = AUTO_CAP.at(level);
  std::optional<core::KdTree> tree;
  if (pins && !pins->empty()) tree.emplace(*pins);
  const Pins index = tree ? &*tree : nullptr;

  std::optional<Shape> s = smooth(sub, px, level, index);
  if (s->empty() || *s == sub) s.reset();
  std::optional<Shape> t = straighten(s ? *s : sub, px, level, index);

  for (const std::optional<Shape>* cand : {&t, &s}) {
    if (!*cand || **cand == sub) continue;
    if (moved(sub, **cand, px) / px > cap) continue;
    if (tree &&
        detail::farthest_nearest(*pins, detail::divided(outline(**cand, 0.25 * px), px)) > PIN_MAX)
      continue;
    return **cand;
  }
  return std::nullopt;
}

}  // namespace vexel_svg::reshape
