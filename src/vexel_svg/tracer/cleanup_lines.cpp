#include "vexel_svg/tracer/cleanup_lines.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "core/morphology.hpp"
#include "vexel_svg/tracer/cleanup_kit.hpp"
#include "vexel_svg/tracer/cleanup_masks.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

namespace {

// The smallest box holding both boxes; an empty box adds nothing.
Box joined(const Box& a, const Box& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return Box{std::min(a.y0, b.y0), std::min(a.x0, b.x0), std::max(a.y1, b.y1),
             std::max(a.x1, b.x1)};
}

// Grow `b` to hold the pixel (y, x).
void add(Box& b, int y, int x) {
  if (b.empty()) {
    b = Box{y, x, y + 1, x + 1};
    return;
  }
  b = Box{std::min(b.y0, y), std::min(b.x0, x), std::max(b.y1, y + 1), std::max(b.x1, x + 1)};
}

}  // namespace

core::Mask thin_part(const core::Mask& mask, const core::Mask& structure) {
  const int h = mask.height(), w = mask.width();
  core::Mask out(h, w, 1, 0);
  if (h == 0 || w == 0) return out;
  // An opening at a pixel reads the mask no farther than two element reaches away.
  const int reach = std::max(structure.height(), structure.width()) / 2;
  const bool centre = !structure.empty() && structure(structure.height() / 2, structure.width() / 2);
  constexpr int T = 64;
  const int th = (h + T - 1) / T, tw = (w + T - 1) / T;
  std::vector<int> set(static_cast<std::size_t>(th) * tw, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = mask.row(y);
    int* n = set.data() + static_cast<std::size_t>(y / T) * tw;
    for (int x = 0; x < w; ++x) n[x / T] += row[x] != 0;
  }
  auto full = [&](int ty, int tx) {
    if (ty < 0 || tx < 0 || ty >= th || tx >= tw) return false;
    const int area = (std::min(h, (ty + 1) * T) - ty * T) * (std::min(w, (tx + 1) * T) - tx * T);
    return set[static_cast<std::size_t>(ty) * tw + tx] == area;
  };
  // A pixel whose element around it lies wholly on set pixels survives the erosion, and so the
  // opening when the element holds its centre: a tile whose neighbours within reach are all
  // full keeps every pixel.
  const int rt = (reach + T - 1) / T;
  auto needs_work = [&](int ty, int tx) {
    if (set[static_cast<std::size_t>(ty) * tw + tx] == 0) return false;
    if (!centre) return true;
    for (int dy = -rt; dy <= rt; ++dy)
      for (int dx = -rt; dx <= rt; ++dx)
        if (!full(ty + dy, tx + dx)) return true;
    return false;
  };
  for (int ty = 0; ty < th; ++ty)
    for (int tx = 0; tx < tw;) {
      if (!needs_work(ty, tx)) {
        ++tx;
        continue;
      }
      int tx1 = tx + 1;
      while (tx1 < tw && needs_work(ty, tx1)) ++tx1;
      const Box run{ty * T, tx * T, std::min(h, (ty + 1) * T), std::min(w, tx1 * T)};
      const Box win = grown(run, 2 * reach, h, w);
      const core::Mask opened = _open(crop(mask, win), structure);
      for (int y = run.y0; y < run.y1; ++y) {
        const uint8_t* m = mask.row(y);
        const uint8_t* o = opened.row(y - win.y0);
        uint8_t* t = out.row(y);
        for (int x = run.x0; x < run.x1; ++x) t[x] = (m[x] && !o[x - win.x0]) ? 1 : 0;
      }
      tx = tx1;
    }
  return out;
}

core::Labels unify_lines(core::Labels lbl, const core::Image& rgb, int n_ink, double max_thick,
                         double max_de) {
  // A threshold that is not a number switches the pass off like 0.
  if (!(max_de > 0.0) || !(max_thick > 0.0) || n_ink < 2) return lbl;
  check_picture(lbl, rgb, "unify_lines");

  // One scan gives every ink's count, mean colour (summed in raster order, as a mask of the ink
  // would) and box.
  const InkStats st = ink_stats(lbl, rgb, n_ink);
  std::vector<std::array<double, 3>> lab(n_ink, {0.0, 0.0, 0.0});
  std::vector<uint8_t> present(n_ink, 0);
  for (int k = 0; k < n_ink; ++k) {
    if (st.cnt[k] == 0) continue;
    present[k] = 1;
    const auto l = lab_of_mean(st.mean[k]);
    lab[k] = {l[0], l[1], l[2]};
  }
  std::vector<std::tuple<double, int, int>> pairs;
  for (int i = 0; i < n_ink; ++i)
    for (int j = i + 1; j < n_ink; ++j) {
      if (!present[i] || !present[j]) continue;
      const double d = lab_distance(lab[i], lab[j]);
      if (d < max_de) pairs.emplace_back(d, i, j);
    }
  if (pairs.empty()) return lbl;
  std::sort(pairs.begin(), pairs.end());

  const core::Mask dk = core::disk(std::max(1.0, max_thick / 2.0));
  const int W = lbl.width();
  // Pixels and a box holding all pixels of every ink, kept up to date as pairs relabel, so that
  // a vanished ink is noticed and an ink's mask is cut without a picture scan.
  std::vector<int64_t> cnt = st.cnt;
  std::vector<Box> inks = st.box;
  // Thin masks per ink, valid until a pair relabels that ink. The mask covers the ink's box:
  // outside it the ink has no pixel, and an opening never reaches beyond the pixels it starts
  // from.
  struct Thin {
    core::Mask mask;  // over `frame`
    Box frame;
    Box box;  // bounding box of the thin pixels (empty when there are none)
  };
  std::map<int, Thin> thin;
  auto thin_of = [&](int k) -> const Thin& {
    auto it = thin.find(k);
    if (it == thin.end()) {
      const Box fr = inks[k];
      core::Mask m(fr.height(), fr.width(), 1, 0);
      for (int y = 0; y < fr.height(); ++y) {
        const int32_t* src = lbl.row(fr.y0 + y) + fr.x0;
        uint8_t* dst = m.row(y);
        for (int x = 0; x < fr.width(); ++x) dst[x] = src[x] == k ? 1 : 0;
      }
      core::Mask t = thin_part(m, dk);
      Box b;
      for (int y = 0; y < t.height(); ++y) {
        const uint8_t* row = t.row(y);
        for (int x = 0; x < t.width(); ++x)
          if (row[x]) add(b, fr.y0 + y, fr.x0 + x);
      }
      it = thin.emplace(k, Thin{std::move(t), fr, b}).first;
    }
    return it->second;
  };
  // The thin pixels of an ink inside the window `b`.
  auto thin_in = [](const Thin& t, const Box& b) {
    core::Mask out(b.height(), b.width(), 1, 0);
    const int y0 = std::max(b.y0, t.frame.y0), y1 = std::min(b.y1, t.frame.y1);
    const int x0 = std::max(b.x0, t.frame.x0), x1 = std::min(b.x1, t.frame.x1);
    for (int y = y0; y < y1 && x0 < x1; ++y)
      std::copy(t.mask.row(y - t.frame.y0) + (x0 - t.frame.x0),
                t.mask.row(y - t.frame.y0) + (x1 - t.frame.x0), out.row(y - b.y0) + (x0 - b.x0));
    return out;
  };

  for (const auto& [d, i, j] : pairs) {
    (void)d;
    if (cnt[i] == 0 || cnt[j] == 0) continue;
    const Thin& thi = thin_of(i);
    const Thin& thj = thin_of(j);
    // Everything below happens on the box of the thin pixels of both inks: components inside
    // it are the whole picture's, numbered in the same raster order.
    const Box b = joined(thi.box, thj.box);
    if (b.empty()) continue;
    const core::Mask ti = thin_in(thi, b), tj = thin_in(thj, b);
    core::Mask u(b.height(), b.width(), 1, 0);
    for (std::size_t p = 0; p < u.size(); ++p) u[p] = (ti[p] || tj[p]) ? 1 : 0;
    const Components c = label8(u);
    if (c.n == 0) continue;
    std::vector<int64_t> ci(c.n + 1, 0), cj(c.n + 1, 0);
    for (std::size_t p = 0; p < u.size(); ++p) {
      if (ti[p]) ++ci[c.labels[p]];
      if (tj[p]) ++cj[c.labels[p]];
    }
    std::vector<uint8_t> to_i(c.n + 1, 0), to_j(c.n + 1, 0);
    bool any_both = false;
    for (int q = 1; q <= c.n; ++q) {
      if (ci[q] > 0 && cj[q] > 0) {
        any_both = true;
        // Equal counts go to the lower ink index.
        (ci[q] >= cj[q] ? to_i : to_j)[q] = 1;
      }
    }
    if (!any_both) continue;
    Box to_box_i, to_box_j;  // the pixels that change ink
    for (int y = 0; y < b.height(); ++y)
      for (int x = 0; x < b.width(); ++x) {
        const std::size_t p = static_cast<std::size_t>(y) * b.width() + x;
        int32_t& v = lbl[static_cast<std::size_t>(b.y0 + y) * W + (b.x0 + x)];
        if (tj[p] && to_i[c.labels[p]]) {
          if (v != i) {
            --cnt[v], ++cnt[i];
            add(to_box_i, b.y0 + y, b.x0 + x);
          }
          v = i;
        } else if (ti[p] && to_j[c.labels[p]]) {
          if (v != j) {
            --cnt[v], ++cnt[j];
            add(to_box_j, b.y0 + y, b.x0 + x);
          }
          v = j;
        }
      }
    thin.erase(i);
    thin.erase(j);
    inks[i] = joined(inks[i], to_box_i);
    inks[j] = joined(inks[j], to_box_j);
  }
  return lbl;
}

}  // namespace vexel_svg::tracer
