#include "vexel_svg/tracer/cleanup/soft.hpp"
#include "vexel_svg/tracer/cleanup/soft_detail.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <set>
#include <utility>
#include <vector>

#include "core/disjoint.hpp"
#include "core/labeling.hpp"
#include "core/part_sums.hpp"
#include "core/stats.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/checks.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/contrast_window.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/neighbours.hpp"
#include "vexel_svg/tracer/input/window.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

namespace {

struct Border {
  int pa = 0, pb = 0;
  int64_t cnt = 0;
  float median = 0.0f;
  double share = 0.0;
  bool crisp = false, soft = false;
};

// Side of the square tiles of _local_range_at: borders are sparse, so small tiles skip most of
// the picture, and the window's margin still costs little next to a tile.
constexpr int kTile = 32;
// Pixels of _local_range_at handled by one task at least, where they are many.
constexpr std::size_t kPixelsPerTask = 1 << 15;
// Components whose colours one task works out at least, and border samples one task weighs.
constexpr std::size_t kColoursPerTask = 1 << 12;
constexpr long long kSamplesPerTask = 1 << 16;

}  // namespace

std::vector<float> _local_range_at(const core::Image& rgb, int s,
                                   const std::vector<std::size_t>& pixels) {
  const int H = rgb.height(), W = rgb.width();
  const int tiles_x = (W + kTile - 1) / kTile, tiles_y = (H + kTile - 1) / kTile;
  auto tile_of = [&](std::size_t p) {
    const int y = static_cast<int>(p / W), x = static_cast<int>(p % W);
    return static_cast<std::size_t>(y / kTile) * tiles_x + x / kTile;
  };
  std::vector<int> slot(static_cast<std::size_t>(tiles_x) * tiles_y, -1);
  std::vector<int> tile_at;  // the tile of every slot
  // The needed tiles marked from stretches of the pixels side by side: every mark is the same 0,
  // so the marks do not depend on who makes them.
  core::parallel_ranges(pixels.size(), kPixelsPerTask, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      const std::atomic_ref<int> mark(slot[tile_of(pixels[i])]);
      if (mark.load(std::memory_order_relaxed) != 0) mark.store(0, std::memory_order_relaxed);
    }
  });
  for (std::size_t t = 0; t < slot.size(); ++t)
    if (slot[t] == 0) {
      slot[t] = static_cast<int>(tile_at.size());
      tile_at.push_back(static_cast<int>(t));
    }
  const int n_slots = static_cast<int>(tile_at.size());
  // The ranges of every needed tile, kTile x kTile floats each; each tile from its own window,
  // so groups of tiles are done side by side.
  std::vector<float> range(static_cast<std::size_t>(n_slots) * kTile * kTile, 0.0f);
  const int reach = s / 2;
  constexpr int kTilesPerTask = 16;
  core::parallel_for((n_slots + kTilesPerTask - 1) / kTilesPerTask, [&](int task) {
    for (int k = task * kTilesPerTask; k < std::min(n_slots, (task + 1) * kTilesPerTask); ++k) {
      const int ty = tile_at[k] / tiles_x, tx = tile_at[k] % tiles_x;
      const Box tile{ty * kTile, tx * kTile, std::min(H, (ty + 1) * kTile),
                     std::min(W, (tx + 1) * kTile)};
      const Box cut = grown(tile, reach, H, W);
      const core::Grid<float> r = detail::local_range(crop(rgb, cut), s);
      float* out = range.data() + static_cast<std::size_t>(k) * kTile * kTile;
      for (int y = tile.y0; y < tile.y1; ++y)
        for (int x = tile.x0; x < tile.x1; ++x)
          out[(y - tile.y0) * kTile + (x - tile.x0)] = r(y - cut.y0, x - cut.x0);
    }
  });
  std::vector<float> out(pixels.size());
  core::parallel_ranges(pixels.size(), kPixelsPerTask, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      const std::size_t p = pixels[i];
      const int y = static_cast<int>(p / W), x = static_cast<int>(p % W);
      out[i] = range[static_cast<std::size_t>(slot[tile_of(p)]) * kTile * kTile +
                     (y % kTile) * kTile + x % kTile];
    }
  });
  return out;
}

namespace {

// Mean colour of every component of `ic` and its CIELAB colour, each summed in raster order.
// Row 0 (the untraced pixels) is never compared: it stays 0.
void component_colours(const LabelParts& ic, const core::Image& rgb,
                       std::vector<std::array<double, 3>>& mean,
                       std::vector<std::array<float, 3>>& lab) {
  const core::LendIdleThreads lend;  // beside the border samples
  mean = core::part_sums(ic.comp.labels, ic.comp.n, rgb.data()).sum;
  // A busy picture has many components: their colours are worked out in stretches side by side.
  core::parallel_ranges(static_cast<std::size_t>(ic.comp.n) + 1, kColoursPerTask,
                        [&](std::size_t lo, std::size_t hi) {
    for (std::size_t j = lo; j < hi; ++j) {
      for (auto& v : mean[j]) v /= std::max(static_cast<double>(ic.comp.counts[j]), 1.0);
      lab[j] = lab_of(mean[j]);
    }
  });
}

// The samples of every border between two components (pa < pb) with their values (the larger
// local range of the pixel pair), ordered by pa, then pb, then value: samples[first[pa] ..
// first[pa + 1]) are pa's. Borders with untraced pixels (component 0) never count.
void border_samples(const LabelParts& ic, const core::Image& rgb, double window,
                    std::vector<std::size_t>& first, std::vector<std::pair<int, float>>& samples) {
  const core::LendIdleThreads lend;  // beside the colour sums
  const int H = rgb.height(), W = rgb.width(), n_reg = ic.comp.n;
  // The pixel pair of every sample, bands of rows side by side (the local range is only needed
  // there).
  const int32_t* cl = ic.comp.labels.data();
  const std::vector<std::size_t> at = core::join_row_bands<std::size_t>(
      H, neighbour_bands(H, W), [&](std::vector<std::size_t>& mine, int y0, int y1) {
        for_each_neighbour_pair(H, W, y0, y1, [&](std::size_t p, std::size_t q) {
          const int a = cl[p], b = cl[q];
          if (a == b || a == 0 || b == 0) return;
          mine.push_back(p);
          mine.push_back(q);
        });
      });
  const std::vector<float> local = _local_range_at(rgb, odd_window(window), at);

  // Bucketed by pa, each bucket sorted on its own, side by side.
  const std::size_t n_samples = at.size() / 2;
  for (std::size_t i = 0; i < n_samples; ++i)
    ++first[std::min(cl[at[2 * i]], cl[at[2 * i + 1]]) + 1];
  for (int j = 0; j <= n_reg; ++j) first[j + 1] += first[j];
  samples.resize(n_samples);
  {
    std::vector<std::size_t> fill(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < n_samples; ++i) {
      const int a = cl[at[2 * i]], b = cl[at[2 * i + 1]];
      samples[fill[std::min(a, b)]++] = {std::max(a, b), std::max(local[2 * i], local[2 * i + 1])};
    }
  }
  core::parallel_ranges(static_cast<std::size_t>(n_reg) + 1, 64, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t j = lo; j < hi; ++j)
      std::sort(samples.begin() + static_cast<std::ptrdiff_t>(first[j]),
                samples.begin() + static_cast<std::ptrdiff_t>(first[j + 1]));
  });
}

}  // namespace

core::Labels merge_soft_borders(core::Labels lbl, const core::Image& rgb, int n_ink, double window,
                                double soft, double max_de, double min_border) {
  if (!(soft > 0.0) || n_ink < 2) return lbl;
  check_picture(lbl, rgb, "merge_soft_borders");

  const LabelParts ic = label_parts(lbl, n_ink, true);
  const int n_reg = ic.comp.n;
  if (n_reg < 2) return lbl;

  // Side by side: the colours of the components and the border samples with their local
  // ranges, bucketed and sorted.
  std::vector<std::array<double, 3>> mean(n_reg + 1, {0.0, 0.0, 0.0});
  std::vector<std::array<float, 3>> lab(n_reg + 1);
  std::vector<std::size_t> first(static_cast<std::size_t>(n_reg) + 2, 0);
  std::vector<std::pair<int, float>> samples;
  core::parallel_for(2, [&](int part) {
    if (part == 0)
      component_colours(ic, rgb, mean, lab);
    else
      border_samples(ic, rgb, window, first, samples);
  });

  // The records of the borders, in order of pa and then pb: each component's own from its
  // samples alone, so stretches of the components are weighed side by side.
  const double least = std::max(1.0, min_border);
  const std::vector<Border> rec = core::join_row_bands<Border>(
      n_reg, core::row_band_count(n_reg, static_cast<long long>(samples.size()), kSamplesPerTask),
      [&](std::vector<Border>& mine, int y0, int y1) {
        for (int pa = y0 + 1; pa <= y1; ++pa)
          for (std::size_t s = first[pa]; s < first[pa + 1];) {
            std::size_t e = s;
            while (e < first[pa + 1] && samples[e].first == samples[s].first) ++e;
            Border r;
            r.pa = pa;
            r.pb = samples[s].first;
            r.cnt = static_cast<int64_t>(e - s);
            // The upper of the two middle values for an even count.
            r.median = samples[s + static_cast<std::size_t>(r.cnt / 2)].second;
            double step = 0.0;
            for (int c = 0; c < 3; ++c)
              step = std::max(step, std::abs(mean[r.pa][c] - mean[r.pb][c]));
            r.share = static_cast<double>(r.median) / std::max(step, 1.0);
            float dd = 0.0f;
            for (int c = 0; c < 3; ++c) {
              const float d = lab[r.pa][c] - lab[r.pb][c];
              dd += d * d;
            }
            const double de = std::sqrt(dd);
            const bool long_enough = static_cast<double>(r.cnt) >= least;
            r.crisp = long_enough && r.share >= soft;
            r.soft = long_enough && r.share < soft && de < max_de;
            mine.push_back(r);
            s = e;
          }
      });
  const bool any_soft = std::any_of(rec.begin(), rec.end(), [](const Border& r) { return r.soft; });
  if (!any_soft) return lbl;

  // Joining, softest first. Crisp borders are kept as pairs of current roots: `crisp_of[r]`
  // holds the roots that a crisp border separates from root r, updated on every join, which
  // refuses exactly the candidates whose groups a crisp record already separates.
  core::DisjointSets sets(static_cast<std::size_t>(n_reg) + 1);
  std::vector<std::set<int>> crisp_of(n_reg + 1);
  std::vector<std::size_t> cand;
  for (std::size_t i = 0; i < rec.size(); ++i) {
    if (rec[i].crisp) {
      crisp_of[rec[i].pa].insert(rec[i].pb);
      crisp_of[rec[i].pb].insert(rec[i].pa);
    }
    if (rec[i].soft) cand.push_back(i);
  }
  std::stable_sort(cand.begin(), cand.end(),
                   [&](std::size_t x, std::size_t y) { return rec[x].share < rec[y].share; });
  for (std::size_t i : cand) {
    const int ra = sets.find(rec[i].pa), rb = sets.find(rec[i].pb);
    if (ra == rb || crisp_of[ra].count(rb)) continue;
    sets.link(rb, ra);
    for (int x : crisp_of[rb]) {
      crisp_of[x].erase(rb);
      crisp_of[x].insert(ra);
      crisp_of[ra].insert(x);
    }
    crisp_of[rb].clear();
  }

  // Ink of a group: its member with the most pixels, visited last in ascending size order.
  std::vector<int> roots(n_reg + 1);
  for (int j = 0; j <= n_reg; ++j) roots[j] = sets.find(j);
  std::vector<int> biggest(n_reg + 1);
  std::iota(biggest.begin(), biggest.end(), 0);
  const std::vector<std::size_t> order = core::argsort_stable(ic.comp.counts);
  for (std::size_t j : order) biggest[roots[j]] = static_cast<int>(j);
  std::vector<int> new_ink(n_reg + 1);
  for (int j = 1; j <= n_reg; ++j) new_ink[j] = ic.value[biggest[roots[j]]];

  // Every pixel from its own component: blocks of pixels side by side.
  constexpr std::size_t kBlock = 1 << 17;
  const std::size_t n = lbl.size();
  core::parallel_for(static_cast<int>((n + kBlock - 1) / kBlock), [&](int b) {
    for (std::size_t p = b * kBlock; p < std::min(n, (b + 1) * kBlock); ++p) {
      const int j = ic.comp.labels[p];
      if (j > 0 && new_ink[j] != ic.value[j]) lbl[p] = new_ink[j];
    }
  });
  return lbl;
}

}  // namespace vexel_svg::tracer
