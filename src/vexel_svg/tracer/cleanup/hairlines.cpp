#include "vexel_svg/tracer/cleanup/hairlines.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "core/labeling.hpp"
#include "core/threads.hpp"

#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/checks.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/ink_stats.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/mask_ops.hpp"
#include "vexel_svg/tracer/cleanup/specks.hpp"
#include "vexel_svg/tracer/cleanup/specks_detail.hpp"
#include "vexel_svg/tracer/cleanup/thickness.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

core::Labels remove_hairlines(core::Labels lbl, const core::Image& rgb, int n_ink,
                              double max_thick) {
  // A threshold that is not a number switches the pass off like 0.
  if (!(max_thick > 0.0) || n_ink < 2) return lbl;
  check_picture(lbl, rgb, "remove_hairlines");
  const int H = lbl.height(), W = lbl.width();

  // The components of every ink from one scan; taken ink by ink in number order they are each
  // ink's own labelling, so the shapes are met in the same order.
  // Only a few small shapes are looked at closely: their masks come from their runs, without a
  // painted label image of the whole picture.
  const core::PartRuns cc = core::runs_by_part(core::value_runs(lbl, n_ink, 8));
  std::vector<std::vector<int>> of_ink(static_cast<std::size_t>(n_ink));
  for (int i = 1; i <= cc.n; ++i) of_ink[cc.value[i]].push_back(i);
  std::vector<int> seq;
  seq.reserve(static_cast<std::size_t>(cc.n));
  for (const std::vector<int>& v : of_ink) seq.insert(seq.end(), v.begin(), v.end());

  // Nothing changes the labels before the refill at the end, so every shape is judged on the
  // input alone: the shapes side by side, in runs of a few, up to the ink colours; those are
  // measured once for every ink a shape asks about, and the shapes are then taken in order.
  struct Shape {
    bool open = false;  // passed every test but the colour ones
    int a = 0, b = 0;   // its two most frequent ring inks
    std::array<float, 3> mine{};
    Box box{};
    core::Mask own;
    std::size_t n_own = 0;  // its pixels
  };
  std::vector<Shape> shapes(seq.size());
  constexpr int kRun = 16;
  core::parallel_for(static_cast<int>((seq.size() + kRun - 1) / kRun), [&](int run) {
    std::vector<int64_t> cnt(n_ink);
    std::vector<uint8_t> ring;
    const std::size_t q1 = std::min(seq.size(), static_cast<std::size_t>(run + 1) * kRun);
    for (std::size_t q = static_cast<std::size_t>(run) * kRun; q < q1; ++q) {
      const int i = seq[q];
      const Box& sl = cc.boxes[i];
      const double size_limit =
          HAIRLINE_STRANDS * max_thick * (sl.height() + sl.width()) + max_thick * max_thick;
      if (static_cast<double>(cc.counts[i]) > size_limit) continue;
      const Box box = grown(sl, 1, H, W);
      core::Mask own = core::part_mask(cc, i, box);
      if (thickness(own) > max_thick) continue;
      ring_into(own, ring);
      std::fill(cnt.begin(), cnt.end(), 0);
      int64_t n_ring = 0;
      bool untraced = false;
      for (int y = 0; y < box.height() && !untraced; ++y)
        for (int x = 0; x < box.width(); ++x) {
          if (!ring[static_cast<std::size_t>(y) * box.width() + x]) continue;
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
      const std::array<int, 2> order = top_two_by_count(cnt);
      if (static_cast<double>(cnt[order[1]]) < HAIRLINE_SIDES * static_cast<double>(n_ring))
        continue;
      Shape& s = shapes[q];
      s.mine = mean_lab(rgb, own, box.y0, box.x0);
      s.open = true, s.a = order[0], s.b = order[1], s.box = box;
      s.n_own = static_cast<std::size_t>(
          std::count_if(own.begin(), own.end(), [](uint8_t v) { return v != 0; }));
      s.own = std::move(own);
    }
  });
  // The CIELAB colour of an ink's mean picture colour over the whole label image, as it stands.
  std::vector<uint8_t> asked(static_cast<std::size_t>(n_ink), 0);
  for (const Shape& s : shapes)
    if (s.open) asked[s.a] = asked[s.b] = 1;
  // Every ink's mean from one scan (whole-number sums in bands where the picture allows it,
  // else each ink's runs in raster order): the same means as one raster-order scan per ink.
  std::vector<std::array<double, 3>> ink_lab(static_cast<std::size_t>(n_ink), {0.0, 0.0, 0.0});
  if (std::find(asked.begin(), asked.end(), 1) != asked.end()) {
    const InkStats st = ink_stats(lbl, rgb, n_ink);
    for (int j = 0; j < n_ink; ++j)
      if (asked[j] && st.cnt[j] > 0) {
        const std::array<float, 3> l = lab_of(st.mean[j]);
        ink_lab[j] = {l[0], l[1], l[2]};
      }
  }
  // The shapes that go, and where each one's pixels start in the list of gone pixels.
  std::vector<std::size_t> going, at;
  std::size_t n_gone = 0;
  for (std::size_t q = 0; q < shapes.size(); ++q) {
    const Shape& s = shapes[q];
    if (!s.open) continue;
    const auto& a = ink_lab[s.a];
    const auto& b = ink_lab[s.b];
    if (static_cast<double>(s.mine[0]) > std::max(a[0], b[0]) + HAIRLINE_LIGHT) continue;
    if (std::min(lab_distance(s.mine, a), lab_distance(s.mine, b)) >= HAIRLINE_DE) continue;
    going.push_back(q);
    at.push_back(n_gone);
    n_gone += s.n_own;
  }
  if (going.empty()) return lbl;
  // Shapes never share a pixel: each stamps its own into the mask and its own stretch of the
  // list, side by side, the list as stamping them one after another makes it.
  core::Mask gone(H, W, 1, 0);
  std::vector<std::size_t> gone_list(n_gone);
  core::parallel_for(static_cast<int>((going.size() + kRun - 1) / kRun), [&](int run) {
    const std::size_t k1 = std::min(going.size(), static_cast<std::size_t>(run + 1) * kRun);
    for (std::size_t k = static_cast<std::size_t>(run) * kRun; k < k1; ++k) {
      const Shape& s = shapes[going[k]];
      _stamp_listed(gone, gone_list.data() + at[k], s.own, s.box);
    }
  });
  _refill_listed(lbl, gone, gone_list);
  return lbl;
}

}  // namespace vexel_svg::tracer
