#include "vexel_svg/tracer/palette/edge_regions.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/edt.hpp"
#include "core/filters.hpp"
#include "core/labeling.hpp"
#include "core/near_site.hpp"
#include "core/numbers.hpp"
#include "core/part_sums.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/input/window.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"

namespace vexel_svg::tracer {

namespace {

inline double dist3(const float* a, const double* b) {
  double s = 0.0;
  for (int c = 0; c < 3; ++c) s += (a[c] - b[c]) * (a[c] - b[c]);
  return std::sqrt(s);
}

inline float dist3f(const float* a, const float* b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

// Squared distance within which the nearest free pixel of a traced edge pixel is looked for
// (about twice the width of a drawn edge's band at the usual work scales).
constexpr int NEAR_REACH2 = 100;

// Row-wise passes of the picture in bands side by side (every row is written from its own inputs).
void row_bands(int h, int w, const std::function<void(int, int)>& f) {
  core::parallel_rows(h, static_cast<long long>(h) * w, 1 << 16, f);
}

}  // namespace

EdgeRegionsResult edge_regions(core::Labels labels, const core::Grid<float>& rgb, int n_ink,
                               double unit) {
  const int h = labels.height(), w = labels.width(), K = n_ink;
  detail::check_shape(rgb, h, w, 3, "rgb");
  // The labels are changed in place at the very end, each pixel after its own value was read
  // for the last time: until then they are the input labels.
  EdgeRegionsResult res{std::move(labels), core::Mask(h, w, 1, 0)};
  const core::Labels& lbl = res.labels;
  if (K < 2) return res;
  auto traced = [&](int32_t l) { return l >= 0 && l < K; };

  // Edge strength on the smoothed CIELAB picture, over a span of 2d pixels.
  const int d = std::max(1, core::rhe_int(unit));
  const double sigma = 0.8 * std::max(1.0, unit);
  const std::size_t npx = static_cast<std::size_t>(h) * w;
  // Whole-picture buffers that are written in full below, in bands of rows side by side: left
  // uninitialised so that their pages are first touched by the bands, not zero-filled on one
  // thread. The smoothed picture is never held whole: each band of g smooths the rows it reads
  // (its own and d more on either side) and keeps the last 2d + 1 of them.
  std::unique_ptr<float[]> lab(new float[npx * 3]);
  row_bands(h, w, [&](int y0, int y1) {
    srgb_to_lab(rgb.row(y0), lab.get() + static_cast<std::size_t>(y0) * w * 3,
                static_cast<std::size_t>(y1 - y0) * w);
  });
  std::unique_ptr<float[]> g(new float[npx]);
  core::Mask free(h, w);
  const float edge_th = static_cast<float>(REGION_EDGE * d);
  const std::size_t rw = static_cast<std::size_t>(w) * 3;
  row_bands(h, w, [&](int y0, int y1) {
    const int ring = 2 * d + 1;
    std::vector<float> sm(static_cast<std::size_t>(ring) * rw);
    auto at = [&](int y) { return sm.data() + static_cast<std::size_t>(y % ring) * rw; };
    auto edge_row = [&](int y) {  // every smoothed row from y - d to y + d is in the ring
      const float* s = at(y);
      float* gy = g.get() + static_cast<std::size_t>(y) * w;
      std::fill(gy, gy + w, 0.0f);
      for (int x = d; x < w - d; ++x) gy[x] = dist3f(s + 3 * (x - d), s + 3 * (x + d));
      if (y >= d && y < h - d) {
        const float* up = at(y - d);
        const float* dn = at(y + d);
        for (int x = 0; x < w; ++x) gy[x] = std::max(gy[x], dist3f(up + 3 * x, dn + 3 * x));
      }
      const int32_t* ly = lbl.row(y);
      uint8_t* fy = free.row(y);
      for (int x = 0; x < w; ++x) fy[x] = gy[x] < edge_th && traced(ly[x]);
    };
    // Channel by channel (the filter never mixes them); mirrored border with the border pixel
    // repeated, kernel cut off at 4 sigma.
    const int s1 = std::min(h, y1 + d);
    core::gaussian_rows(lab.get(), h, w, 3, sigma, y0 - d, s1, [&](int y, const float* row) {
      std::copy(row, row + rw, at(y));
      if (y - d >= y0 && y - d < y1) edge_row(y - d);
    });
    // The bottom rows of the picture read no row below them.
    for (int y = std::max(y0, s1 - d); y < y1; ++y) edge_row(y);
  });
  const core::Components comps = core::label(free, 4);
  const core::Labels& reg = comps.labels;
  const int n = comps.n;
  if (n == 0) return res;

  // Statistics per region (index 0 unused) and per ink over the free pixels; with them the edge
  // strength summed over each region's pixels and over its cut pixels (those that differ from
  // their left or upper neighbour). Every sum is taken in raster order, as its rounding depends
  // on the order (counts are whole numbers: they add up alike in any grouping); the sums fall
  // into four groups, each one raster scan of its own, side by side.
  // Neighbouring pixels mostly share their region and ink: the sums of the current one are kept
  // in locals while it lasts (the same additions in the same order).
  const std::size_t R = static_cast<std::size_t>(n) + 1;
  std::vector<double> size(R, 0.0), hist(R * K, 0.0), mean(R * 3, 0.0), cnt(K, 0.0),
      ink_lab(static_cast<std::size_t>(K) * 3, 0.0);
  std::vector<double> n_cut(R, 0.0), g_cut(R, 0.0), g_all(R, 0.0);
  auto scan = [&](auto&& pixel) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* fy = free.row(y);
      for (int x = 0; x < w; ++x)
        if (fy[x]) pixel(y, x, static_cast<std::size_t>(y) * w + x);
    }
  };
  // Beside them, on the threads they leave idle, the nearest free pixel of every traced pixel (a
  // free pixel is its own nearest), needed at the end: the same pixels edt() picks, as flat
  // indices; there is a free pixel, so every index is valid. The traced pixels that are not free
  // lie along the drawn edges, mostly a few pixels from a free one: each is looked for nearby,
  // and only when one lies farther is the whole transform made.
  std::unique_ptr<int32_t[]> near_at(new int32_t[npx]);  // set at the traced pixels not free
  core::Grid<int32_t> near_all;
  core::parallel_for(5, [&](int part) {
    if (part == 0) {
      const core::LendIdleThreads lend;
      const core::NearSite search(NEAR_REACH2);
      std::atomic<bool> beyond{false};
      row_bands(h, w, [&](int y0, int y1) {
        for (int y = y0; y < y1 && !beyond.load(std::memory_order_relaxed); ++y) {
          const uint8_t* fy = free.row(y);
          const int32_t* ly = lbl.row(y);
          int32_t* ny = near_at.get() + static_cast<std::size_t>(y) * w;
          for (int x = 0; x < w; ++x) {
            if (fy[x] || !traced(ly[x])) continue;
            ny[x] = search.find(free, y, x);
            if (ny[x] < 0) {
              beyond.store(true, std::memory_order_relaxed);
              return;
            }
          }
        }
      });
      if (beyond.load()) near_all = core::edt_nearest_set(free);
      return;
    }
    const int group = part - 1;
    const float* L = lab.get();
    if (group == 0) {  // the region's edge strengths
      int cur = -1;
      double sa = 0.0, sc = 0.0, nc = 0.0;
      auto flush = [&] {
        if (cur >= 0) g_all[cur] = sa, g_cut[cur] = sc, n_cut[cur] = nc;
      };
      scan([&](int y, int x, std::size_t i) {
        const int r = reg[i];
        if (r != cur) {
          flush();
          cur = r;
          sa = g_all[r], sc = g_cut[r], nc = n_cut[r];
        }
        const int32_t k = lbl[i];
        const bool cut = (x > 0 && k != lbl[i - 1]) || (y > 0 && k != lbl[i - w]);
        sa += g[i];
        if (cut) {
          nc += 1;
          sc += g[i];
        }
      });
      flush();
    } else if (group == 1) {  // the region's colour, the regions side by side
      const core::LendIdleThreads lend;
      const core::PartSums ps = core::part_sums(reg, n, L);
      for (std::size_t r = 1; r < R; ++r)
        for (int c = 0; c < 3; ++c) mean[3 * r + c] = ps.sum[r][c];
    } else if (group == 2) {  // the ink's colour and count
      int cur = -1;
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, c = 0.0;
      auto flush = [&] {
        if (cur < 0) return;
        ink_lab[3 * cur] = s0, ink_lab[3 * cur + 1] = s1, ink_lab[3 * cur + 2] = s2, cnt[cur] = c;
      };
      scan([&](int, int, std::size_t i) {
        const int k = lbl[i];
        if (k != cur) {
          flush();
          cur = k;
          s0 = ink_lab[3 * k], s1 = ink_lab[3 * k + 1], s2 = ink_lab[3 * k + 2], c = cnt[k];
        }
        s0 += L[3 * i];
        s1 += L[3 * i + 1];
        s2 += L[3 * i + 2];
        c += 1;
      });
      flush();
    } else {  // the region's size and inks: whole-number counts, added a run of one pair at once
      int cr = -1, ck = -1;
      long long run = 0;
      auto flush = [&] {
        if (cr < 0) return;
        size[cr] += static_cast<double>(run);
        hist[static_cast<std::size_t>(cr) * K + ck] += static_cast<double>(run);
      };
      scan([&](int, int, std::size_t i) {
        const int r = reg[i], k = lbl[i];
        if (r != cr || k != ck) {
          flush();
          cr = r, ck = k, run = 0;
        }
        ++run;
      });
      flush();
    }
  });
  for (std::size_t r = 0; r < R; ++r)
    for (int c = 0; c < 3; ++c) mean[3 * r + c] /= std::max(size[r], 1.0);
  for (int k = 0; k < K; ++k)
    for (int c = 0; c < 3; ++c) ink_lab[3 * k + c] /= std::max(cnt[k], 1.0);

  std::vector<uint8_t> big(R, 0), split(R, 0), tone(R, 0), ok(R, 0), one(R, 0);
  std::vector<int> best(R, 0);
  const double min_size = (REGION_MIN * unit) * unit;
  for (std::size_t r = 1; r < R; ++r) {
    big[r] = size[r] >= min_size;
    int inks = 0;
    double bd = INFINITY;
    for (int k = 0; k < K; ++k) {
      if (hist[r * K + k] <= 0) continue;
      ++inks;
      const double dk = delta_e(&mean[3 * r], &ink_lab[3 * k]);
      if (dk < bd) {  // the lowest ink on a tie; always an ink the region carries
        bd = dk;
        best[r] = k;
      }
    }
    split[r] = big[r] && inks >= 2;
  }

  // One tone: the free pixels far from their region's ink, found in bands of rows side by side;
  // each band lists the regions of its far pixels, one entry for a run of far pixels of one
  // region, counted afterwards (counts add up alike in any order).
  struct FarRun {
    int32_t region, count;
  };
  std::vector<std::vector<FarRun>> far_of = core::row_band_parts(
      h, core::row_band_count(h, static_cast<long long>(h) * w, 1 << 16), std::vector<FarRun>(),
      [&](std::vector<FarRun>& list, int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const uint8_t* fy = free.row(y);
          const int32_t* ry = reg.row(y);
          const float* ay = lab.get() + static_cast<std::size_t>(y) * w * 3;
          for (int x = 0; x < w; ++x)
            if (fy[x] && dist3(ay + 3 * x, &ink_lab[3 * best[ry[x]]]) > REGION_DE) {
              if (!list.empty() && list.back().region == ry[x])
                ++list.back().count;
              else
                list.push_back({ry[x], 1});
            }
        }
      });
  // The rest of the pass no longer reads the CIELAB picture nor the edge strengths: they are
  // handed back on a thread of their own meanwhile (large blocks, which take a while to unmap).
  core::Labels& out = res.labels;
  core::parallel_for(2, [&](int part) {
    if (part == 1) {
      lab.reset();
      g.reset();
      return;
    }
    std::vector<double> n_far(R, 0.0);
    for (const std::vector<FarRun>& list : far_of)
      for (const FarRun& run : list) n_far[run.region] += run.count;
    far_of.clear();
    for (std::size_t r = 1; r < R; ++r) {
      tone[r] = big[r] && n_far[r] <= REGION_FAR * size[r];
      const double soft = g_cut[r] / std::max(n_cut[r], 1.0);
      const double floor = (g_all[r] - g_cut[r]) / std::max(size[r] - n_cut[r], 1.0);
      ok[r] = split[r] && tone[r] && soft <= REGION_SOFT * floor;
      one[r] = tone[r] && (!split[r] || ok[r]);
    }

    // Relabel unified regions, then the traced edge pixels nearest to them whose ink they hold.
    const core::LendIdleThreads lend;
    row_bands(h, w, [&](int y0, int y1) {
      const std::size_t i1 = static_cast<std::size_t>(y1) * w;
      for (std::size_t i = static_cast<std::size_t>(y0) * w; i < i1; ++i) {
        if (!traced(lbl[i])) continue;
        const int32_t j = free[i] ? static_cast<int32_t>(i) : near_all.empty() ? near_at[i] : near_all[i];
        const int r = reg[static_cast<std::size_t>(j)];
        if (one[r]) res.settled[i] = 1;
        if (!ok[r]) continue;
        if (free[i]) {
          out[i] = best[r];
        } else if (hist[r * K + lbl[i]] >= REGION_HELD * size[r]) {
          out[i] = best[r];  // a drawn outline of an ink the region does not hold stays as drawn
        }
      }
    });
  });
  return res;
}

}  // namespace vexel_svg::tracer
