#include "vexel_svg/tracer/cleanup_lines.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "core/morphology.hpp"
#include "vexel_svg/tracer/cleanup_kit.hpp"
#include "vexel_svg/tracer/cleanup_masks.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

core::Labels unify_lines(core::Labels lbl, const core::Image& rgb, int n_ink, double max_thick,
                         double max_de) {
  // A threshold that is not a number switches the pass off like 0.
  if (!(max_de > 0.0) || !(max_thick > 0.0) || n_ink < 2) return lbl;
  check_picture(lbl, rgb, "unify_lines");

  std::vector<std::array<double, 3>> lab(n_ink, {0.0, 0.0, 0.0});
  std::vector<uint8_t> present(n_ink, 0);
  for (int k = 0; k < n_ink; ++k) {
    const core::Mask m = equal_mask(lbl, k);
    if (!any(m)) continue;
    present[k] = 1;
    const auto l = mean_lab(rgb, m);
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
  // Thin masks per ink with the box of their pixels, valid until a pair relabels that ink.
  struct Thin {
    core::Mask mask;
    Box box;  // bounding box of the thin pixels (empty when there are none)
  };
  std::map<int, Thin> thin;
  auto thin_of = [&](int k) -> const Thin& {
    auto it = thin.find(k);
    if (it == thin.end()) {
      const core::Mask m = equal_mask(lbl, k);
      core::Mask t = _open(m, dk);
      Box b{t.height(), t.width(), 0, 0};
      for (int y = 0; y < t.height(); ++y)
        for (int x = 0; x < t.width(); ++x) {
          const std::size_t p = static_cast<std::size_t>(y) * t.width() + x;
          t[p] = (m[p] && !t[p]) ? 1 : 0;
          if (t[p]) {
            b.y0 = std::min(b.y0, y), b.x0 = std::min(b.x0, x);
            b.y1 = std::max(b.y1, y + 1), b.x1 = std::max(b.x1, x + 1);
          }
        }
      if (b.y1 == 0) b = Box{};
      it = thin.emplace(k, Thin{std::move(t), b}).first;
    }
    return it->second;
  };

  const int W = lbl.width();
  // Pixels per ink, kept up to date as pairs relabel, so that a vanished ink is noticed
  // without a picture scan.
  std::vector<int64_t> cnt(n_ink, 0);
  for (const int32_t v : lbl)
    if (v >= 0 && v < n_ink) ++cnt[v];
  for (const auto& [d, i, j] : pairs) {
    (void)d;
    if (cnt[i] == 0 || cnt[j] == 0) continue;
    const Thin& thi = thin_of(i);
    const Thin& thj = thin_of(j);
    // Everything below happens on the box of the thin pixels of both inks: components inside
    // it are the whole picture's, numbered in the same raster order.
    Box b;
    if (thi.box.empty()) b = thj.box;
    else if (thj.box.empty()) b = thi.box;
    else
      b = Box{std::min(thi.box.y0, thj.box.y0), std::min(thi.box.x0, thj.box.x0),
              std::max(thi.box.y1, thj.box.y1), std::max(thi.box.x1, thj.box.x1)};
    if (b.empty()) continue;
    const core::Mask ti = crop(thi.mask, b), tj = crop(thj.mask, b);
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
    for (int y = 0; y < b.height(); ++y)
      for (int x = 0; x < b.width(); ++x) {
        const std::size_t p = static_cast<std::size_t>(y) * b.width() + x;
        int32_t& v = lbl[static_cast<std::size_t>(b.y0 + y) * W + (b.x0 + x)];
        if (tj[p] && to_i[c.labels[p]]) {
          if (v != i) --cnt[v], ++cnt[i];
          v = i;
        } else if (ti[p] && to_j[c.labels[p]]) {
          if (v != j) --cnt[v], ++cnt[j];
          v = j;
        }
      }
    thin.erase(i);
    thin.erase(j);
  }
  return lbl;
}

}  // namespace vexel_svg::tracer
