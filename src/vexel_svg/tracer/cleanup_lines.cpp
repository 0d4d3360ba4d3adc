#include "vexel_svg/tracer/cleanup_lines.hpp"

#include <algorithm>
#include <map>
#include <tuple>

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

  const core::Mask dk = disk(std::max(1.0, max_thick / 2.0));
  // Thin masks per ink, valid until a pair relabels that ink.
  std::map<int, core::Mask> thin;
  auto thin_of = [&](int k, const core::Mask& m) -> const core::Mask& {
    auto it = thin.find(k);
    if (it == thin.end()) {
      core::Mask t = _open(m, dk);
      for (std::size_t p = 0; p < t.size(); ++p) t[p] = (m[p] && !t[p]) ? 1 : 0;
      it = thin.emplace(k, std::move(t)).first;
    }
    return it->second;
  };

  for (const auto& [d, i, j] : pairs) {
    (void)d;
    const core::Mask mi = equal_mask(lbl, i), mj = equal_mask(lbl, j);
    if (!any(mi) || !any(mj)) continue;
    const core::Mask ti = thin_of(i, mi);
    const core::Mask tj = thin_of(j, mj);
    core::Mask u(lbl.height(), lbl.width(), 1, 0);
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
    for (std::size_t p = 0; p < u.size(); ++p) {
      if (tj[p] && to_i[c.labels[p]]) lbl[p] = i;
      else if (ti[p] && to_j[c.labels[p]]) lbl[p] = j;
    }
    thin.erase(i);
    thin.erase(j);
  }
  return lbl;
}

}  // namespace vexel_svg::tracer
