#include "vexel_svg/tracer/cleanup_masks.hpp"

#include "core/edt.hpp"
#include "vexel_svg/tracer/cleanup_kit.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

core::Mask _open(const core::Mask& mask, const core::Mask& structure) {
  core::Mask out(mask.height(), mask.width(), 1, 0);
  Box box{mask.height(), mask.width(), -1, -1};
  for (int y = 0; y < mask.height(); ++y)
    for (int x = 0; x < mask.width(); ++x)
      if (mask(y, x)) {
        box.y0 = std::min(box.y0, y);
        box.y1 = std::max(box.y1, y + 1);
        box.x0 = std::min(box.x0, x);
        box.x1 = std::max(box.x1, x + 1);
      }
  if (box.y1 < 0) return out;
  // Outside the box everything is background already, and an opening never reaches beyond the
  // pixels it starts from, so cutting to the exact box changes nothing but the cost.
  const core::Mask cut = crop(mask, box);
  const core::Mask opened = dilate(erode(cut, structure), structure);
  for (int y = 0; y < box.height(); ++y)
    for (int x = 0; x < box.width(); ++x) out(box.y0 + y, box.x0 + x) = opened(y, x);
  return out;
}

core::Labels _refill(core::Labels lbl, const core::Mask& unassigned) {
  check_mask(lbl, unassigned, "_refill");
  const int64_t n = count(unassigned);
  if (n == 0 || n == static_cast<int64_t>(unassigned.size())) return lbl;
  const core::DistanceField e = core::edt(unassigned);
  core::Labels out(lbl.height(), lbl.width());
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = unassigned[i] ? lbl(e.iy[i], e.ix[i]) : lbl[i];
  return out;
}

}  // namespace vexel_svg::tracer
