/*
 * Sums colours per part in three passes: bands of rows collect horizontal runs of equal part
 * numbers, a counting sort gathers the runs by part, and groups of whole parts are added up in
 * parallel. A part is never split between groups and its runs stay in raster order, so its
 * floating-point sums do not depend on the thread count.
 */
#include "core/part_sums.hpp"

#include <algorithm>

#include "core/labeling.hpp"
#include "core/threads.hpp"

namespace core {

PartSums part_sums(const Grid<int32_t>& parts, int n, const float* px, const uint8_t* only,
                   const std::vector<uint8_t>* every_px) {
  const int h = parts.height(), w = parts.width();
  PartSums out;
  out.sum.assign(static_cast<std::size_t>(std::max(n, 0)) + 1, {0.0, 0.0, 0.0});
  out.cnt.assign(out.sum.size(), 0.0);
  if (n < 1) return out;
  struct Run {
    int32_t part, y, x0, x1;
  };
  std::vector<std::vector<Run>> band_runs = row_band_parts(
      h, row_band_count(h, static_cast<long long>(h) * w, 1 << 17), std::vector<Run>(),
      [&](std::vector<Run>& list, int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const int32_t* row = parts.row(y);
          for (int x = 0; x < w;) {
            const int e = run_end(row, x, w);
            // Dropping numbers outside 1..n here keeps the part-indexed writes below in bounds.
            if (row[x] > 0 && row[x] <= n) list.push_back(Run{row[x], y, x, e});
            x = e;
          }
        }
      });
  // Every part's runs together, in band order (raster order within each part), and the parts
  // cut into groups of about equal pixel counts (a part larger than a group is one of its own).
  std::vector<std::size_t> start(static_cast<std::size_t>(n) + 2, 0);
  std::vector<int64_t> area(static_cast<std::size_t>(n) + 1, 0);
  for (const std::vector<Run>& list : band_runs)
    for (const Run& r : list) ++start[r.part + 1], area[r.part] += r.x1 - r.x0;
  // Counts were stored one slot late, so start[c] to start[c + 1] now bounds part c: 2 runs in
  // part 1 and 3 in part 2 give 0, 0, 2, 5.
  for (int c = 0; c <= n; ++c) start[c + 1] += start[c];
  std::vector<Run> runs(start[n + 1]);
  {
    std::vector<std::size_t> at(start.begin(), start.end() - 1);
    for (std::vector<Run>& list : band_runs) {
      for (const Run& r : list) runs[at[r.part]++] = r;
      std::vector<Run>().swap(list);
    }
  }
  const int64_t group_px =
      std::max<int64_t>(1 << 14, static_cast<int64_t>(h) * w / (8 * thread_budget()));
  std::vector<int> group_start{1};
  int64_t px_in = 0;
  for (int c = 1; c <= n; ++c) {
    // The px_in > 0 test prevents empty groups: with group_px 16384, areas 10000, 9000 and 20000
    // start groups at 1, 2 and 3.
    if (px_in > 0 && px_in + area[c] > group_px) group_start.push_back(c), px_in = 0;
    px_in += area[c];
  }
  group_start.push_back(n + 1);
  parallel_for(static_cast<int>(group_start.size()) - 1, [&](int g) {
    for (int c = group_start[g]; c < group_start[g + 1]; ++c) {
      // When both are given, every_px is indexed by part number and needs n + 1 entries.
      const bool every = !only || (every_px && (*every_px)[c]);
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, k = 0.0;
      for (std::size_t i = start[c]; i < start[c + 1]; ++i) {
        const Run& r = runs[i];
        const std::size_t row = static_cast<std::size_t>(r.y) * w;
        for (int x = r.x0; x < r.x1; ++x) {
          if (!every && !only[row + x]) continue;
          const float* q = px + (row + x) * 3;
          s0 += q[0];
          s1 += q[1];
          s2 += q[2];
          k += 1.0;
        }
      }
      out.sum[c] = {s0, s1, s2};
      out.cnt[c] = k;
    }
  });
  return out;
}

}  // namespace core
