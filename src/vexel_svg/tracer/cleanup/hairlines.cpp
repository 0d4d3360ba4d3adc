#include "vexel_svg/tracer/cleanup/hairlines.hpp"

#include <algorithm>

#include "vexel_svg/tracer/cleanup/kit.hpp"
#include "vexel_svg/tracer/cleanup/specks.hpp"
#include "vexel_svg/tracer/cleanup/specks_detail.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

core::Labels remove_hairlines(core::Labels lbl, const core::Image& rgb, int n_ink,
                              double max_thick) {
  // A threshold that is not a number switches the pass off like 0.
  if (!(max_thick > 0.0) || n_ink < 2) return lbl;
  check_picture(lbl, rgb, "remove_hairlines");
  const int H = lbl.height(), W = lbl.width();
  core::Mask gone(H, W, 1, 0);
  std::vector<std::size_t> gone_list;
  InkLab ink_lab(lbl, rgb, n_ink);
  std::vector<int64_t> cnt(n_ink);

  // The components of every ink from one scan; taken ink by ink in number order they are each
  // ink's own labelling, so the shapes are met in the same order.
  const LabelParts parts = label_parts(lbl, n_ink);
  const Components& cc = parts.comp;
  std::vector<std::vector<int>> of_ink(static_cast<std::size_t>(n_ink));
  for (int i = 1; i <= cc.n; ++i) of_ink[parts.value[i]].push_back(i);
  for (int k = 0; k < n_ink; ++k) {
    for (int i : of_ink[k]) {
      const Box& sl = cc.boxes[i];
      const double size_limit =
          HAIRLINE_STRANDS * max_thick * (sl.height() + sl.width()) + max_thick * max_thick;
      if (static_cast<double>(cc.counts[i]) > size_limit) continue;
      const Box box = grown(sl, 1, H, W);
      const core::Mask own = component_in(cc, i, box);
      if (thickness(own) > max_thick) continue;
      const core::Mask ring = ring_of(own);
      std::fill(cnt.begin(), cnt.end(), 0);
      int64_t n_ring = 0;
      bool untraced = false;
      for (int y = 0; y < box.height() && !untraced; ++y)
        for (int x = 0; x < box.width(); ++x) {
          if (!ring(y, x)) continue;
          const int v = lbl(box.y0 + y, box.x0 + x);
          if (v >= n_ink || v < 0) {
            untraced = true;
            break;
          }
          ++cnt[v];
          ++n_ring;
        }
      // A shape with no ring at all fills the picture and lies between nothing.
      if (untraced || n_ring == 0) continue;
      const std::vector<int> order = rank_by_count(cnt);
      if (static_cast<double>(cnt[order[1]]) < HAIRLINE_SIDES * static_cast<double>(n_ring))
        continue;
      const auto mine = mean_lab(rgb, own, box.y0, box.x0);
      const auto a = ink_lab(order[0]);
      const auto b = ink_lab(order[1]);
      if (static_cast<double>(mine[0]) > std::max(a[0], b[0]) + HAIRLINE_LIGHT) continue;
      if (std::min(lab_distance(mine, a), lab_distance(mine, b)) >= HAIRLINE_DE) continue;
      _stamp_listed(gone, gone_list, own, box);
    }
  }
  if (gone_list.empty()) return lbl;
  _refill_listed(lbl, gone, gone_list);
  return lbl;
}

}  // namespace vexel_svg::tracer
