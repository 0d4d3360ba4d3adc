// Straightening: long straight runs, then straight stretches between corners, then levelling,
// on every loop in that fixed order.
#include "vexel_svg/reshape/detail.hpp"

namespace vexel_svg::reshape {

Shape straighten(const Shape& sub, double px, int level, Pins pins) {
  const StraightRow row = STRAIGHT_LEVELS.at(level);
  const double dent = DENT_MAX.at(level);
  Shape out;
  out.reserve(sub.size());
  for (const Subpath& s : sub) {
    // Both steps read the loop's ring; a loop the long runs leave as it is has the same one.
    const std::optional<detail::Ring> ring = detail::closed_ring(s.start, s.segs, px);
    const Subpath a =
        detail::straight_long_ring(s.start, s.segs, px, row.share, row.most, dent, pins, ring);
    const Subpath b =
        a == s ? detail::straight_loop_ring(a.start, a.segs, px, row.share, row.most, pins, ring)
               : _straight_loop(a.start, a.segs, px, row.share, row.most, pins);
    out.push_back(_level_lines(b.start, b.segs, px, row.most * px));
  }
  return out;
}

}  // namespace vexel_svg::reshape
