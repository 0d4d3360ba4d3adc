// The automatic tidy-up: smoothing then straightening, or smoothing alone, accepted only
// within the level's move cap and the pins.
#include <algorithm>

#include "vexel_svg/reshape/detail.hpp"
#include "vexel_svg/reshape/reshape.hpp"

namespace vexel_svg::reshape {

std::optional<Measured> auto_measured(const Shape& sub, double px, int level,
                                      const std::optional<Polyline>& pins) {
  const double cap = AUTO_CAP.at(level);
  std::optional<core::KdTree> tree;
  if (pins && !pins->empty()) tree.emplace(*pins);
  const Pins index = tree ? &*tree : nullptr;

  std::optional<Shape> s = smooth(sub, px, level, index);
  if (s->empty() || *s == sub) s.reset();
  std::optional<Shape> t = straighten(s ? *s : sub, px, level, index);

  // Both candidates are measured against the same input outline: sampled once.
  std::optional<detail::MovedFrom> from;
  for (const std::optional<Shape>* cand : {&t, &s}) {
    if (!*cand || **cand == sub) continue;
    if (!from) from.emplace(sub, px);
    // A candidate that moves past the cap is dropped however far past: its measure may stop
    // there.
    const double mv = from->to(**cand, detail::MoveCap{px, cap});
    if (mv / px > cap) continue;
    if (tree &&
        detail::farthest_nearest(*pins, detail::divided(outline(**cand, 0.25 * px), px)) > PIN_MAX)
      continue;
    return Measured{**cand, mv};
  }
  return std::nullopt;
}

std::optional<Shape> auto_(const Shape& sub, double px, int level,
                           const std::optional<Polyline>& pins) {
  std::optional<Measured> m = auto_measured(sub, px, level, pins);
  if (!m) return std::nullopt;
  return std::move(m->loops);
}

}  // namespace vexel_svg::reshape
