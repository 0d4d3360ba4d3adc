/*
 * Folds similar inks together in a label image. Pixel counts and mean colours are gathered once,
 * then the closest pair is merged repeatedly on those figures alone. Pixels are rewritten only at
 * the end, through a table from old ink to final ink.
 */
#include "vexel_svg/tracer/cleanup/near.hpp"

#include <limits>
#include <numeric>
#include <vector>

#include "core/threads.hpp"
#include "vexel_svg/tracer/cleanup/checks.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/ink_stats.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

core::Labels merge_near_inks(core::Labels lbl, const core::Image& rgb, int n_ink, double max_de) {
  // The negated test also returns early when max_de is NaN.
  if (!(max_de > 0.0) || n_ink < 2) return lbl;
  check_picture(lbl, rgb, "merge_near_inks");
  const InkStats st = ink_stats(lbl, rgb, n_ink);
  std::vector<double> count(st.cnt.begin(), st.cnt.end());
  std::vector<std::array<double, 3>> mean = st.mean;
  std::vector<int> target(n_ink + 1);
  std::iota(target.begin(), target.end(), 0);
  std::vector<uint8_t> alive(n_ink);
  // Inks without pixels sit out from the start, so the weights of a merge never sum to zero.
  for (int k = 0; k < n_ink; ++k) alive[k] = count[k] > 0 ? 1 : 0;

  bool merged = false;
  for (;;) {
    std::vector<int> idx;
    for (int k = 0; k < n_ink; ++k)
      if (alive[k]) idx.push_back(k);
    if (idx.size() < 2) break;
    // The colours are measured afresh each round: a merged ink shows its joint mean.
    std::vector<std::array<double, 3>> rows(idx.size());
    for (std::size_t p = 0; p < idx.size(); ++p) rows[p] = mean[idx[p]];
    const auto lab = lab_rows(rows);
    // First smallest distance in row-major order; the diagonal never counts.
    double best = std::numeric_limits<double>::infinity();
    std::size_t a = 0, b = 0;
    bool found = false;
    for (std::size_t p = 0; p < idx.size(); ++p)
      for (std::size_t q = 0; q < idx.size(); ++q) {
        if (p == q) continue;
        const double d = lab_distance(lab[p], lab[q]);
        if (!found || d < best) {
          best = d;
          a = p;
          b = q;
          found = true;
        }
      }
    if (!(best < max_de)) break;
    const int ia = idx[a], ib = idx[b];
    // The scan meets a pair with its lower index first, so on equal counts ia is the lower one and
    // stays.
    const int keep = count[ia] >= count[ib] ? ia : ib;
    const int gone = keep == ia ? ib : ia;
    const double both = count[keep] + count[gone];
    // Needs the counts from before the merge: 300 pixels at 200 and 100 at 240 give (60000 +
    // 24000) / 400 = 210.
    for (int c = 0; c < 3; ++c)
      mean[keep][c] = (mean[keep][c] * count[keep] + mean[gone][c] * count[gone]) / both;
    count[keep] = both;
    alive[gone] = 0;
    // Also redirects inks merged into gone earlier, so one lookup per pixel is enough.
    for (int& t : target)
      if (t == gone) t = keep;
    merged = true;
  }
  if (!merged) return lbl;
  // Each pixel is mapped on its own, in place, in bands of rows side by side.
  const int H = lbl.height(), W = lbl.width();
  core::parallel_rows(H, static_cast<long long>(H) * W, 1 << 18, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      int32_t* row = lbl.row(y);
      // The range test keeps other labels, negative ones included, from indexing the table.
      for (int x = 0; x < W; ++x)
        if (row[x] >= 0 && row[x] < n_ink) row[x] = target[row[x]];
    }
  });
  return lbl;
}

}  // namespace vexel_svg::tracer
