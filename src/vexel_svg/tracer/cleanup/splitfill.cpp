#include "vexel_svg/tracer/cleanup/splitfill.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "core/disjoint.hpp"
#include "core/filters.hpp"
#include "core/labeling.hpp"
#include "core/numbers.hpp"
#include "core/part_sums.hpp"
#include "core/stats.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/cleanup/checks.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/neighbours.hpp"
#include "vexel_svg/tracer/palette/antialias.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

namespace {

// Pixels per band of rows in the counting and relabelling loops.
constexpr long long kBand = 1 << 17;

}  // namespace

core::Labels join_split_fills(core::Labels lbl, const core::Image& rgb, int n_ink, double max_de,
                              double sigma) {
  if (!(max_de > 0.0) || n_ink < 2) return lbl;
  check_picture(lbl, rgb, "join_split_fills");
  const LabelParts ic = label_parts(lbl, n_ink, true);
  const int n = ic.comp.n;
  if (n < 2) return lbl;

  // The blurred picture, in bands of rows side by side into a block that is left uninitialised,
  // so that its pages are first touched by the bands rather than zero-filled on one thread.
  const int H = lbl.height(), W = lbl.width();
  const std::size_t row_values = static_cast<std::size_t>(W) * 3;
  std::unique_ptr<float[]> blurred(new float[static_cast<std::size_t>(H) * row_values]);
  core::parallel_rows(H, static_cast<long long>(H) * W * 3, kBand, [&](int y0, int y1) {
    core::gaussian_rows(rgb.data(), H, W, 3, sigma, y0, y1, [&](int y, const float* row) {
      std::copy(row, row + row_values, blurred.get() + static_cast<std::size_t>(y) * row_values);
    });
  });

  // Interior: the whole clipped square around the pixel belongs to its own patch. Counted in
  // bands of rows side by side (whole numbers: any split gives the same counts).
  const int win = 2 * core::to_int(std::ceil(sigma)) + 1;
  const core::Mask interior = uniform_windows(ic.comp.labels, win);
  const std::vector<int64_t> icnt = core::sum_row_bands(
      H, core::row_band_count(H, static_cast<long long>(H) * W, kBand),
      std::vector<int64_t>(static_cast<std::size_t>(n) + 1, 0),
      [&](std::vector<int64_t>& c, int y0, int y1) {
        const std::size_t p1 = static_cast<std::size_t>(y1) * W;
        for (std::size_t p = static_cast<std::size_t>(y0) * W; p < p1; ++p)
          c[ic.comp.labels[p]] += interior[p];
      },
      [&](std::vector<int64_t>& total, std::vector<int64_t>&& next) {
        for (int j = 0; j <= n; ++j) total[j] += next[j];
      });

  // Colour samples: the interior of a patch that has one, else the whole patch, summed in
  // raster order. The rest (untraced pixels, a patch's rim beside its interior) is never
  // compared and is left out.
  std::vector<uint8_t> whole(static_cast<std::size_t>(n) + 1, 0);
  for (int c = 1; c <= n; ++c) whole[c] = icnt[c] == 0;
  core::PartSums ps = core::part_sums(ic.comp.labels, n, blurred.get(), interior.data(), &whole);
  blurred.reset();
  std::vector<std::array<double, 3>>& mean = ps.sum;
  for (int c = 0; c <= n; ++c)
    for (auto& v : mean[c]) v /= std::max(ps.cnt[c], 1.0);
  const auto lab = lab_rows(mean);

  // The groups are the connected sets of the touching pairs closer than max_de, whatever the
  // order in which they are joined: bands of rows list their close pairs side by side (a pair
  // met again just after itself, along a border, is not measured twice), then the pairs are
  // joined band by band.
  struct Close {
    std::vector<std::pair<int, int>> pairs;
    std::pair<int, int> last{-1, -1};  // the pair met last in the band
  };
  const std::vector<Close> close =
      core::row_band_parts(H, neighbour_bands(H, W), Close{}, [&](Close& mine, int y0, int y1) {
        for_each_neighbour_pair(H, W, y0, y1, [&](std::size_t p, std::size_t q) {
          const int a = ic.comp.labels[p], b = ic.comp.labels[q];
          if (a == b || a == 0 || b == 0 || std::pair{a, b} == mine.last) return;
          mine.last = {a, b};
          if (lab_distance(lab[a], lab[b]) < max_de) mine.pairs.emplace_back(a, b);
        });
      });
  core::DisjointSets sets(static_cast<std::size_t>(n) + 1);
  bool joined = false;
  for (const Close& band : close)
    for (const auto& [a, b] : band.pairs)
      if (sets.join_into(a, b)) joined = true;
  if (!joined) return lbl;

  // The largest member of each group; equal sizes keep the smallest component number.
  std::vector<int> big(n + 1, 0);
  for (int c = 1; c <= n; ++c) {
    const int r = sets.find(c);
    if (big[r] == 0 || ic.comp.counts[c] > ic.comp.counts[big[r]]) big[r] = c;
  }
  std::vector<int32_t> ink(n + 1, 0);
  for (int c = 1; c <= n; ++c) ink[c] = ic.value[big[sets.find(c)]];
  core::parallel_rows(H, static_cast<long long>(H) * W, kBand, [&](int y0, int y1) {
    for (std::size_t p = static_cast<std::size_t>(y0) * W; p < static_cast<std::size_t>(y1) * W; ++p) {
      const int c = ic.comp.labels[p];
      if (c > 0) lbl[p] = ink[c];
    }
  });
  return lbl;
}

}  // namespace vexel_svg::tracer
