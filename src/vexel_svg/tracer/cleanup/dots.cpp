#include "vexel_svg/tracer/cleanup/dots.hpp"
#include "vexel_svg/tracer/cleanup/dots_detail.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/disjoint.hpp"
#include "core/labeling.hpp"
#include "core/morphology.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/checks.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/ink_stats.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/mask_ops.hpp"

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

std::vector<InkHole> _ink_holes(const std::vector<RowRun>& runs, const core::Box& bb) {
  std::vector<InkHole> out;
  if (bb.empty()) return out;
  // The gaps: the stretches of each row of the box between the ink's runs. Every gap lies
  // wholly inside one 4-connected part of the pixels outside the ink, so the parts are unions
  // of gaps.
  std::vector<RowRun> gap;
  std::vector<int32_t> row_at(static_cast<std::size_t>(bb.height()) + 1);
  std::size_t r = 0;
  while (r < runs.size() && runs[r].y < bb.y0) ++r;
  for (int y = bb.y0; y < bb.y1; ++y) {
    row_at[y - bb.y0] = static_cast<int32_t>(gap.size());
    int c = bb.x0;
    for (; r < runs.size() && runs[r].y == y; ++r) {
      if (runs[r].x0 > c) gap.push_back(RowRun{y, c, runs[r].x0});
      c = std::max(c, runs[r].x1);
    }
    if (c < bb.x1) gap.push_back(RowRun{y, c, bb.x1});
  }
  row_at[bb.height()] = static_cast<int32_t>(gap.size());
  const auto n = static_cast<int32_t>(gap.size());
  if (n == 0) return out;

  // The gaps of two neighbouring rows meet side to side (reach 0) or also corner to corner
  // (reach 1) when their columns overlap by that much; gaps of one row are kept apart by the
  // ink. Walking both rows left to right, the gap that ends first can meet nothing further on.
  auto sweep = [&](int reach, auto&& meet) {
    for (int yr = 1; yr < bb.height(); ++yr) {
      int32_t i = row_at[yr - 1], j = row_at[yr];
      const int32_t ie = row_at[yr], je = row_at[yr + 1];
      while (i < ie && j < je) {
        if (std::max(gap[i].x0, gap[j].x0) < std::min(gap[i].x1, gap[j].x1) + reach) meet(i, j);
        if (gap[i].x1 < gap[j].x1) ++i;
        else ++j;
      }
    }
  };
  // Parts through 4-neighbours; a part is open when one of its gaps touches the box's rim.
  core::DisjointSets four(static_cast<std::size_t>(n));
  sweep(0, [&](int32_t i, int32_t j) { four.join_lower(i, j); });
  std::vector<uint8_t> open(static_cast<std::size_t>(n), 0);
  for (int32_t i = 0; i < n; ++i) {
    const RowRun& g = gap[i];
    if (g.y == bb.y0 || g.y == bb.y1 - 1 || g.x0 == bb.x0 || g.x1 == bb.x1) open[four.find(i)] = 1;
  }
  std::vector<uint8_t> hole(static_cast<std::size_t>(n), 0);
  bool any_hole = false;
  for (int32_t i = 0; i < n; ++i) {
    hole[i] = !open[four.find(i)];
    any_hole = any_hole || hole[i];
  }
  if (!any_hole) return out;

  // The holes through 8-neighbours, numbered as their first gaps come in raster order.
  core::DisjointSets eight_sets(static_cast<std::size_t>(n));
  sweep(1, [&](int32_t i, int32_t j) {
    if (hole[i] && hole[j]) eight_sets.join_lower(i, j);
  });
  std::vector<int32_t> id(static_cast<std::size_t>(n), -1);
  for (int32_t i = 0; i < n; ++i) {
    if (!hole[i]) continue;
    const RowRun& g = gap[i];
    int32_t& k = id[eight_sets.find(i)];
    if (k < 0) {
      k = static_cast<int32_t>(out.size());
      out.push_back(InkHole{0, core::Box{g.y, g.x0, g.y + 1, g.x1}, {}});
    }
    InkHole& h = out[k];
    h.count += g.x1 - g.x0;
    h.box = joined(h.box, core::Box{g.y, g.x0, g.y + 1, g.x1});
    h.runs.push_back(g);
  }
  return out;
}

std::vector<InkHole> _ink_holes_by_mask(const core::Labels& lbl, int s, const core::Box& bb) {
  std::vector<InkHole> out;
  if (bb.empty()) return out;
  core::Mask ms(bb.height(), bb.width());
  for (int y = 0; y < bb.height(); ++y) {
    const int32_t* r = lbl.row(bb.y0 + y) + bb.x0;
    uint8_t* m = ms.row(y);
    for (int x = 0; x < bb.width(); ++x) m[x] = r[x] == s;
  }
  core::Mask holes = core::fill_holes(ms, 4);
  for (std::size_t p = 0; p < holes.size(); ++p) holes[p] = holes[p] && !ms[p];
  const Components cc = label8(holes);
  for (int i = 1; i <= cc.n; ++i) {
    const Box& b = cc.boxes[i];
    out.push_back(InkHole{cc.counts[i], Box{bb.y0 + b.y0, bb.x0 + b.x0, bb.y0 + b.y1, bb.x0 + b.x1}, {}});
  }
  for (int y = 0; y < bb.height(); ++y) {
    const int32_t* row = cc.labels.row(y);
    for (int x = 0; x < bb.width();) {
      const int e = core::run_end(row, x, bb.width());
      if (row[x] > 0) out[row[x] - 1].runs.push_back(RowRun{bb.y0 + y, bb.x0 + x, bb.x0 + e});
      x = e;
    }
  }
  return out;
}

core::Labels join_dot_inks(core::Labels lbl, const core::Image& rgb, int n_ink, double max_area,
                           double max_de) {
  if (!(max_area > 0.0) || n_ink < 3) return lbl;
  check_picture(lbl, rgb, "join_dot_inks");
  const std::vector<std::vector<RowRun>> runs = ink_runs(lbl, n_ink);
  const InkStats st = ink_stats(runs, lbl, rgb);
  const auto lab = lab_rows(st.mean);
  const core::Mask eight8 = eight();

  // Every dot is judged on the labels as they came in; the inks side by side, their dots
  // joined in ink order.
  std::vector<std::vector<Dot>> found(n_ink);
  core::parallel_for(n_ink, [&](int s) {
    const Box& bb = st.box[s];
    if (bb.empty()) return;
    for (const InkHole& hole : _ink_holes(runs[s], bb)) {
      if (static_cast<double>(hole.count) > max_area) continue;
      const Box& sl = hole.box;
      core::Mask own(sl.height(), sl.width(), 1, 0);
      std::vector<int> ks;
      bool untraced = false;
      for (const RowRun& r : hole.runs) {
        const int32_t* row = lbl.row(r.y);
        uint8_t* m = own.row(r.y - sl.y0) - sl.x0;
        for (int x = r.x0; x < r.x1; ++x) {
          m[x] = 1;
          const int v = row[x];
          if (v < 0 || v >= n_ink) untraced = true;
          else ks.push_back(v);
        }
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
      found[s].push_back(Dot{sl, std::move(own), std::move(ks), c});
    }
  });
  std::vector<Dot> dots;
  for (auto& f : found)
    for (Dot& d : f) dots.push_back(std::move(d));

  // The dots hold all that is left to read, so they are stamped into the input itself.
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
      stamp(lbl, dots[j].own, dots[j].sl, static_cast<int32_t>(k));
      done[j] = 1;
    }
  }
  return lbl;
}

}  // namespace vexel_svg::tracer
