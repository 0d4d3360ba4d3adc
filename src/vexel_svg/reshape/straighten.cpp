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
    const Subpath a = _straight_long(s.start, s.segs, px, row.share, row.most, dent, pins);
    const Subpath b = _straight_loop(a.start, a.segs, px, row.share, row.most, pins);
    out.push_back(_level_lines(b.start, b.segs, px, row.most * px));
  }
  return out;
}

}  // namespace vexel_svg::reshape
