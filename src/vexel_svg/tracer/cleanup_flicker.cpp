#include "vexel_svg/tracer/cleanup_flicker.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/morphology.hpp"
#include "core/stats.hpp"
#include "vexel_svg/tracer/cleanup_kit.hpp"
#include "vexel_svg/tracer/cleanup_kit2.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

core::Labels merge_flicker(core::Labels lbl, const core::Image& rgb, int n_ink, double max_de,
                           double band) {
  if (!(max_de > 0.0) || n_ink < 2) return lbl;
  check_picture(lbl, rgb, "merge_flicker");
  const int H = lbl.height(), W = lbl.width();
  // A band wider than the picture reaches every pixel of it; capping the radius there keeps the
  // disk within reason without changing any band.
  const double r = std::min(std::max(1.0, band), static_cast<double>(H + W));
  const int span = static_cast<int>(std::ceil(r));
  const core::Mask dk = core::disk(r);

  // One component map for all inks (components of different inks never overlap), numbered ink
  // by ink: the stable sort by size then keeps lower inks, then raster order, first.
  const InkComponents ic = ink_components(lbl, n_ink);
  std::vector<int64_t> size(ic.counts.begin() + 1, ic.counts.end());
  const std::vector<std::size_t> order = core::argsort_stable(size);

  std::vector<int64_t> contact(n_ink);
  for (std::size_t o : order) {
    const int id = static_cast<int>(o) + 1;
    const int k = ic.ink_of[id];
    const Box box = grown(ic.boxes[id], span, H, W);
    core::Mask own(box.height(), box.width(), 1, 0);
    for (int y = 0; y < box.height(); ++y)
      for (int x = 0; x < box.width(); ++x)
        own(y, x) = ic.comp(box.y0 + y, box.x0 + x) == id && lbl(box.y0 + y, box.x0 + x) == k;

    const core::Mask ring = ring_of(own);
    std::fill(contact.begin(), contact.end(), 0);
    int64_t along = 0;
    for (int y = 0; y < box.height(); ++y)
      for (int x = 0; x < box.width(); ++x) {
        const int v = lbl(box.y0 + y, box.x0 + x);
        if (ring(y, x) && v >= 0 && v < n_ink) {
          ++contact[v];
          ++along;
        }
      }
    if (along == 0) continue;

    core::Mask strip = dilate(own, dk);
    for (std::size_t p = 0; p < strip.size(); ++p) strip[p] = strip[p] && !own[p];
    const auto mine = mean_lab(rgb, own, box.y0, box.x0);
    int target = -1;
    double best = 0.0;
    for (int j = 0; j < n_ink; ++j) {
      if (j == k || static_cast<double>(contact[j]) < FLICKER_ALONG * static_cast<double>(along))
        continue;
      core::Mask theirs(box.height(), box.width(), 1, 0);
      for (int y = 0; y < box.height(); ++y)
        for (int x = 0; x < box.width(); ++x)
          theirs(y, x) = strip(y, x) && lbl(box.y0 + y, box.x0 + x) == j;
      if (!any(theirs)) continue;
      const double d = lab_distance(mine, mean_lab(rgb, theirs, box.y0, box.x0));
      if (target < 0 || d < best) {
        target = j;
        best = d;
      }
    }
    if (target >= 0 && best < max_de) stamp(lbl, own, box, static_cast<int32_t>(target));
  }
  return lbl;
}

}  // namespace vexel_svg::tracer
