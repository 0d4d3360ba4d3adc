#include "vexel_svg/tracer/cleanup/splitfill.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "core/disjoint.hpp"
#include "core/filters.hpp"
#include "core/numbers.hpp"
#include "core/stats.hpp"
#include "vexel_svg/tracer/palette/antialias.hpp"
#include "vexel_svg/tracer/cleanup/kit.hpp"
#include "vexel_svg/tracer/cleanup/kit2.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

core::Labels join_split_fills(core::Labels lbl, const core::Image& rgb, int n_ink, double max_de,
                              double sigma) {
  if (!(max_de > 0.0) || n_ink < 2) return lbl;
  check_picture(lbl, rgb, "join_split_fills");
  const LabelParts ic = label_parts(lbl, n_ink, true);
  const int n = ic.comp.n;
  if (n < 2) return lbl;

  const core::Image blurred = core::gaussian_filter(rgb, sigma, core::Border::Reflect);

  // Interior: the whole clipped square around the pixel belongs to its own patch.
  const int win = 2 * core::to_int(std::ceil(sigma)) + 1;
  const core::Mask interior = uniform_windows(ic.comp.labels, win);
  std::vector<int64_t> icnt(n + 1, 0);
  for (std::size_t p = 0; p < lbl.size(); ++p)
    if (interior[p]) ++icnt[ic.comp.labels[p]];

  // Colour samples: the interior of a patch that has one, else the whole patch.
  std::vector<double> cnt(n + 1, 0.0);
  std::vector<std::array<double, 3>> mean(n + 1, {0.0, 0.0, 0.0});
  for (std::size_t p = 0; p < lbl.size(); ++p) {
    const int c = ic.comp.labels[p];
    const bool inner = interior[p] != 0;
    const int pick = icnt[c] > 0 ? (inner ? c : 0) : c;
    cnt[pick] += 1.0;
    for (int k = 0; k < 3; ++k) mean[pick][k] += blurred[p * 3 + k];
  }
  for (int c = 0; c <= n; ++c)
    for (auto& v : mean[c]) v /= std::max(cnt[c], 1.0);
  const auto lab = lab_rows(mean);

  // Patches touching along an edge, each pair once, as (smaller, larger).
  std::vector<int64_t> keys;
  const int64_t base = n + 1;
  for_each_neighbour_pair(lbl.height(), lbl.width(), [&](std::size_t p, std::size_t q) {
    const int a = ic.comp.labels[p], b = ic.comp.labels[q];
    if (a == b || a == 0 || b == 0) return;
    keys.push_back(std::min(a, b) * base + std::max(a, b));
  });
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  // The groups are the connected sets of the pairs closer than max_de, whatever the order.
  core::DisjointSets sets(static_cast<std::size_t>(n) + 1);
  bool joined = false;
  for (int64_t key : keys) {
    const int a = static_cast<int>(key / base), b = static_cast<int>(key % base);
    if (!(lab_distance(lab[a], lab[b]) < max_de)) continue;
    if (sets.join_into(a, b)) joined = true;
  }
  if (!joined) return lbl;

  // The largest member of each group; equal sizes keep the smallest component number.
  std::vector<int> big(n + 1, 0);
  for (int c = 1; c <= n; ++c) {
    const int r = sets.find(c);
    if (big[r] == 0 || ic.comp.counts[c] > ic.comp.counts[big[r]]) big[r] = c;
  }
  core::Labels out = lbl;
  for (std::size_t p = 0; p < out.size(); ++p) {
    const int c = ic.comp.labels[p];
    if (c > 0) out[p] = ic.value[big[sets.find(c)]];
  }
  return out;
}

}  // namespace vexel_svg::tracer
