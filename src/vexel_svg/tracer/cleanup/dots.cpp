#include "vexel_svg/tracer/cleanup/dots.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/morphology.hpp"
#include "vexel_svg/tracer/cleanup/kit.hpp"
#include "vexel_svg/tracer/cleanup/kit2.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

namespace {

struct Dot {
  Box sl;
  core::Mask own;
  std::vector<int> ks;
  std::array<float, 3> c;
};

}  // namespace

core::Labels join_dot_inks(core::Labels lbl, const core::Image& rgb, int n_ink, double max_area,
                           double max_de) {
  if (!(max_area > 0.0) || n_ink < 3) return lbl;
  check_picture(lbl, rgb, "join_dot_inks");
  const InkStats st = ink_stats(lbl, rgb, n_ink);
  const auto lab = lab_rows(st.mean);
  const core::Mask eight8 = eight();

  // Every dot is judged on the labels as they came in.
  std::vector<Dot> dots;
  for (int s = 0; s < n_ink; ++s) {
    // Holes lie inside the ink's bounding box, and the box's own holes are the picture's: the
    // unset pixels at the box's rim reach the outside, which reaches the picture's border.
    // Raster order inside the box is the picture's, so the holes keep their numbering.
    const Box& bb = st.box[s];
    if (bb.empty()) continue;
    core::Mask ms(bb.height(), bb.width());
    for (int y = 0; y < bb.height(); ++y) {
      const int32_t* r = lbl.row(bb.y0 + y) + bb.x0;
      uint8_t* m = ms.row(y);
      for (int x = 0; x < bb.width(); ++x) m[x] = r[x] == s;
    }
    core::Mask holes = core::fill_holes(ms, 4);
    for (std::size_t p = 0; p < holes.size(); ++p) holes[p] = holes[p] && !ms[p];
    if (!any(holes)) continue;
    const Components cc = label8(holes);
    for (int i = 1; i <= cc.n; ++i) {
      if (static_cast<double>(cc.counts[i]) > max_area) continue;
      const Box& in_box = cc.boxes[i];
      const Box sl{bb.y0 + in_box.y0, bb.x0 + in_box.x0, bb.y0 + in_box.y1, bb.x0 + in_box.x1};
      core::Mask own = component_in(cc, i, in_box);
      std::vector<int> ks;
      bool untraced = false;
      for (int y = 0; y < sl.height(); ++y)
        for (int x = 0; x < sl.width(); ++x) {
          if (!own(y, x)) continue;
          const int v = lbl(sl.y0 + y, sl.x0 + x);
          if (v < 0 || v >= n_ink) untraced = true;
          else ks.push_back(v);
        }
      if (untraced) continue;
      std::sort(ks.begin(), ks.end());
      ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
      double spread = 0.0;
      for (int a : ks)
        for (int b : ks) spread = std::max(spread, lab_distance(lab[a], lab[b]));
      if (spread >= max_de) continue;
      // Measured away from its rim when enough of it is left after one erosion.
      const core::Mask inner = erode(own, eight8);
      const core::Mask& use = count(inner) >= 3 ? inner : own;
      const auto c = mean_lab(rgb, use, sl.y0, sl.x0);
      dots.push_back(Dot{sl, std::move(own), std::move(ks), c});
    }
  }

  core::Labels out = lbl;
  std::vector<uint8_t> done(dots.size(), 0);
  for (std::size_t i = 0; i < dots.size(); ++i) {
    if (done[i]) continue;
    // Distances are taken to the opening dot only, so membership does not chain.
    std::vector<std::size_t> same{i};
    for (std::size_t j = i + 1; j < dots.size(); ++j)
      if (!done[j] && lab_distance(dots[j].c, dots[i].c) < DOT_SAME) same.push_back(j);
    std::array<double, 3> cs{0.0, 0.0, 0.0};
    std::vector<int> cand;
    for (std::size_t j : same) {
      for (int c = 0; c < 3; ++c) cs[c] += dots[j].c[c];
      cand.insert(cand.end(), dots[j].ks.begin(), dots[j].ks.end());
    }
    for (auto& v : cs) v /= static_cast<double>(same.size());
    std::sort(cand.begin(), cand.end());
    cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
    int k = cand.front();
    double best = lab_distance(lab[k], cs);
    for (int q : cand) {
      const double d = lab_distance(lab[q], cs);
      if (d < best) {
        best = d;
        k = q;
      }
    }
    for (std::size_t j : same) {
      stamp(out, dots[j].own, dots[j].sl, static_cast<int32_t>(k));
      done[j] = 1;
    }
  }
  return out;
}

}  // namespace vexel_svg::tracer
