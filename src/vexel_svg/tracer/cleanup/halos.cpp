#include "vexel_svg/tracer/cleanup/halos.hpp"

#include <algorithm>
#include <array>

#include "core/morphology.hpp"
#include "core/numbers.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/checks.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/hairlines.hpp"
#include "vexel_svg/tracer/cleanup/ink_stats.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/mask_ops.hpp"
#include "vexel_svg/tracer/cleanup/masks_detail.hpp"
#include "vexel_svg/tracer/cleanup/thickness.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

core::Labels remove_halos(core::Labels lbl, const core::Image& rgb, int n_ink, double max_thick) {
  // A threshold that is not a number switches the pass off like 0.
  if (!(max_thick > 0.0) || n_ink < 3) return lbl;
  check_picture(lbl, rgb, "remove_halos");
  const int H = lbl.height(), W = lbl.width();
  if (H == 0 || W == 0) return lbl;
  const int r = std::max(1, core::rhe_int(max_thick / 2.0));
  const core::Mask dk = core::disk(r);

  // The background ink: the most frequent ink on the border, corners counted twice.
  std::vector<int64_t> border(n_ink, 0);
  auto tally = [&](int v) {
    if (v >= 0 && v < n_ink) ++border[v];
  };
  for (int x = 0; x < W; ++x) tally(lbl(0, x));
  for (int x = 0; x < W; ++x) tally(lbl(H - 1, x));
  for (int y = 0; y < H; ++y) tally(lbl(y, 0));
  for (int y = 0; y < H; ++y) tally(lbl(y, W - 1));
  const int k = static_cast<int>(std::max_element(border.begin(), border.end()) - border.begin());
  if (border[k] == 0) return lbl;

  // Side by side: the ink colours over the whole image (an ink without pixels has the colour of
  // black), and the thin parts of the background ink (what an opening with the disk clears).
  InkStats st;
  Components cc;
  bool thin_any = false;
  core::parallel_for(2, [&](int part) {
    const core::LendIdleThreads lend;
    if (part == 0) {
      st = ink_stats(lbl, rgb, n_ink);
      return;
    }
    const core::Mask thin = _open_rest(equal_mask(lbl, k), dk);
    thin_any = any(thin);
    if (thin_any) cc = label8(thin);
  });
  if (!thin_any) return lbl;
  std::vector<std::array<double, 3>> lab(n_ink);
  for (int j = 0; j < n_ink; ++j) {
    const auto l = lab_of(st.mean[j]);
    lab[j] = {l[0], l[1], l[2]};
  }

  core::Mask gone(H, W, 1, 0);
  std::vector<int64_t> c2(n_ink);
  for (int i = 1; i <= cc.n; ++i) {
    const Box& bb = cc.boxes[i];
    const Box box = grown(bb, 1, H, W);
    const core::Mask own = component_in(cc, i, box);
    if (cc.counts[i] < 3) continue;
    if (thickness(own) > max_thick + 1.0) continue;
    const auto mine = mean_lab(rgb, own, box.y0, box.x0);
    if (lab_distance(mine, lab[k]) < HALO_FAR) continue;
    // The ring: neighbours that are not background (other thin parts included never count).
    const core::Mask reach = dilate(own, eight());
    std::fill(c2.begin(), c2.end(), 0);
    int64_t n_ring = 0;
    bool untraced = false;
    for (int y = 0; y < box.height(); ++y)
      for (int x = 0; x < box.width(); ++x) {
        if (!reach(y, x)) continue;
        const int v = lbl(box.y0 + y, box.x0 + x);
        if (v == k) continue;
        ++n_ring;
        if (v < 0 || v >= n_ink) untraced = true;
        else ++c2[v];
      }
    if (n_ring == 0 || untraced) continue;
    const std::array<int, 2> order = top_two_by_count(c2);
    if (static_cast<double>(c2[order[1]]) < HAIRLINE_SIDES * static_cast<double>(n_ring)) continue;
    const auto& a = lab[order[0]];
    const auto& b = lab[order[1]];
    if (static_cast<double>(mine[0]) > std::max(a[0], b[0]) + HALO_LIGHT) continue;
    const int extent = 1 + std::max(bb.height() - 1, bb.width() - 1);
    if (static_cast<double>(extent) < HALO_LONG * max_thick) continue;
    stamp<uint8_t>(gone, own, box, 1);
  }
  if (!any(gone)) return lbl;
  return _refill(std::move(lbl), gone);
}

}  // namespace vexel_svg::tracer
