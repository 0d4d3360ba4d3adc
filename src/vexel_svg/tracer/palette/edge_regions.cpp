#include "vexel_svg/tracer/palette/edge_regions.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "core/edt.hpp"
#include "core/filters.hpp"
#include "core/lanes.hpp"
#include "core/labeling.hpp"
#include "core/near_site.hpp"
#include "core/numbers.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/input/window.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"

namespace vexel_svg::tracer {

namespace {

inline double dist3_sq(const float* a, const double* b) {
  double s = 0.0;
  for (int c = 0; c < 3; ++c) s += (a[c] - b[c]) * (a[c] - b[c]);
  return s;
}

// A distance beyond REGION_DE is told by its square, without a root per pixel: the root is
// correctly rounded and monotonic, the root of 36 is 6 exactly, and that of the next double
// above 36 rounds above 6, so sqrt(s) > 6 exactly when s > 36 (NaN fails both).
static_assert(REGION_DE == 6.0);
constexpr double REGION_DE_SQ = REGION_DE * REGION_DE;

inline float dist3f(const float* a, const float* b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

#if defined(__SSE2__)
// dist3f of four pixels side by side: a and b point at the first of four interleaved pixels
// each. The differences and squares are taken on the interleaved values, the squares then
// gathered by channel and added in dist3f's order; sqrtps rounds correctly like std::sqrt.
inline __m128 dist3f_4(const float* a, const float* b) {
  auto sq = [&](int k) {
    const __m128 d = _mm_sub_ps(_mm_loadu_ps(a + k), _mm_loadu_ps(b + k));
    return _mm_mul_ps(d, d);
  };
  const __m128 v0 = sq(0), v1 = sq(4), v2 = sq(8);
  const core::Channels4 s = core::split_channels4(v0, v1, v2);
  const __m128 x = s.a, y = s.b, z = s.c;
  return _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(x, y), z));
}
#endif

// Squared distance within which the nearest free pixel of a traced edge pixel is looked for
// (about twice the width of a drawn edge's band at the usual work scales).
constexpr int NEAR_REACH2 = 100;
// The farther search of the pixels beyond that reach (up to FAR_MOST of them).
constexpr int FAR_REACH2 = 1024;
constexpr std::size_t FAR_MOST = 1 << 13;
// Beyond this share of the picture's pixels (1 / WHOLE_SHARE) traced and not free, the nearest
// free pixels come from the whole transform: a search costs several times a pixel's share of
// the transform.
constexpr std::size_t WHOLE_SHARE = 4;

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
  // thread. The smoothed picture is never held whole: each band of g keeps the last 2d + 1 of
  // its smoothed rows, and copies of those near the cuts between bands.
  std::unique_ptr<float[]> lab(new float[npx * 3]);
  row_bands(h, w, [&](int y0, int y1) {
    srgb_to_lab(rgb.row(y0), lab.get() + static_cast<std::size_t>(y0) * w * 3,
                static_cast<std::size_t>(y1 - y0) * w);
  });
  std::unique_ptr<float[]> g(new float[npx]);
  core::Mask free(h, w);
  std::vector<int32_t> edged_in_row(static_cast<std::size_t>(h));  // traced pixels not free
  const float edge_th = static_cast<float>(REGION_EDGE * d);
  const std::size_t rw = static_cast<std::size_t>(w) * 3;
  // Row y's edge strength reads the smoothed rows y - d, y and y + d (only its own row within d
  // of the top or bottom). Each band smooths its own rows alone, so no row is smoothed twice;
  // the rows whose edge strength reads a row of another band (2d of them at every cut between
  // bands) are done once all bands are, from copies of the smoothed rows they read. Bands are
  // kept at least 8d rows tall so that those copies stay a small part of the picture.
  const int bands = std::max(
      1, std::min(core::row_band_count(h, static_cast<long long>(h) * w, 1 << 16), h / (8 * d)));
  std::vector<int> band_of(static_cast<std::size_t>(h));
  for (int b = 0; b < bands; ++b)
    for (int y = core::row_band_start(h, bands, b); y < core::row_band_start(h, bands, b + 1); ++y)
      band_of[y] = b;
  auto reads_rows = [&](int y) { return y >= d && y < h - d; };
  auto across = [&](int y) {  // whether row y's edge strength reads a row of another band
    return reads_rows(y) && (band_of[y - d] != band_of[y] || band_of[y + d] != band_of[y]);
  };
  std::vector<int> seams;
  std::vector<int32_t> slot(static_cast<std::size_t>(h), -1);  // of the copied rows
  for (int y = 0; y < h; ++y)
    if (across(y)) {
      seams.push_back(y);
      for (int q : {y - d, y, y + d}) slot[q] = 0;
    }
  int32_t copies = 0;
  for (int y = 0; y < h; ++y)
    if (slot[y] == 0) slot[y] = ++copies;
  std::unique_ptr<float[]> copied(new float[static_cast<std::size_t>(copies) * rw]);
  auto copy_of = [&](int y) { return copied.get() + static_cast<std::size_t>(slot[y] - 1) * rw; };
  // s is smoothed row y; up and dn rows y - d and y + d when reads_rows(y).
  auto edge_row = [&](int y, const float* s, const float* up, const float* dn) {
    float* gy = g.get() + static_cast<std::size_t>(y) * w;
    std::fill(gy, gy + w, 0.0f);
    int x = d;
#if defined(__SSE2__)
    for (; x + 4 <= w - d; x += 4)
      _mm_storeu_ps(gy + x, dist3f_4(s + 3 * (x - d), s + 3 * (x + d)));
#endif
    for (; x < w - d; ++x) gy[x] = dist3f(s + 3 * (x - d), s + 3 * (x + d));
    if (reads_rows(y)) {
      x = 0;
#if defined(__SSE2__)
      // std::max(g, v) is maxps(v, g).
      for (; x + 4 <= w; x += 4)
        _mm_storeu_ps(gy + x, _mm_max_ps(dist3f_4(up + 3 * x, dn + 3 * x), _mm_loadu_ps(gy + x)));
#endif
      for (; x < w; ++x) gy[x] = std::max(gy[x], dist3f(up + 3 * x, dn + 3 * x));
    }
    const int32_t* ly = lbl.row(y);
    uint8_t* fy = free.row(y);
    int32_t edged = 0;
    for (int x = 0; x < w; ++x) {
      const bool t = traced(ly[x]);
      fy[x] = gy[x] < edge_th && t;
      edged += t && !fy[x];
    }
    edged_in_row[y] = edged;
  };
  core::parallel_for(bands, [&](int b) {
    const int y0 = core::row_band_start(h, bands, b), y1 = core::row_band_start(h, bands, b + 1);
    const int ring = 2 * d + 1;
    std::vector<float> sm(static_cast<std::size_t>(ring) * rw);
    auto at = [&](int y) { return sm.data() + static_cast<std::size_t>(y % ring) * rw; };
    auto own_row = [&](int y) {  // every smoothed row from y - d to y + d is in the ring
      edge_row(y, at(y), reads_rows(y) ? at(y - d) : nullptr, reads_rows(y) ? at(y + d) : nullptr);
    };
    // Channel by channel (the filter never mixes them); mirrored border with the border pixel
    // repeated, kernel cut off at 4 sigma.
    core::gaussian_rows(lab.get(), h, w, 3, sigma, y0, y1, [&](int y, const float* row) {
      std::copy(row, row + rw, at(y));
      if (slot[y] > 0) std::copy(row, row + rw, copy_of(y));
      if (y - d >= y0 && !across(y - d)) own_row(y - d);
    });
    // The last rows of the band read no row below it (the others among them are seams).
    for (int y = std::max(y0, y1 - d); y < y1; ++y)
      if (!reads_rows(y)) own_row(y);
  });
  core::parallel_ranges(seams.size(), 16, [&](std::size_t i0, std::size_t i1) {
    for (std::size_t i = i0; i < i1; ++i) {
      const int y = seams[i];
      edge_row(y, copy_of(y), copy_of(y - d), copy_of(y + d));
    }
  });
  copied.reset();
  const core::Components comps = core::label(free, 4);
  const core::Labels& reg = comps.labels;
  const int n = comps.n;
  if (n == 0) return res;

  // Statistics per region (index 0 unused) and per ink over the free pixels; with them the edge
  // strength summed over each region's pixels and over its cut pixels (those that differ from
  // their left or upper neighbour). Every sum is taken in raster order over the pixels it covers,
  // as its rounding depends on the order; each region's and each ink's sums are a chain of their
  // own, so the chains run side by side: the free pixels are listed as runs of one region and
  // one ink in bands of rows, the runs gathered by region (in raster order within each), and
  // every region, and every ink over its runs in raster order, summed on its own.
  const std::size_t R = static_cast<std::size_t>(n) + 1;
  std::vector<double> size(R, 0.0), hist(R * K, 0.0), mean(R * 3, 0.0), cnt(K, 0.0),
      ink_lab(static_cast<std::size_t>(K) * 3, 0.0);
  std::vector<double> n_cut(R, 0.0), g_cut(R, 0.0), g_all(R, 0.0);
  // The nearest free pixel of every traced pixel (a free pixel is its own nearest), needed at
  // the end: the same pixels edt() picks, as flat indices; there is a free pixel, so every index
  // is valid. The traced pixels that are not free mostly lie along the drawn edges, a few pixels
  // from a free one: each is looked for nearby (in bands of rows side by side with the bands
  // that list the free runs, below), the few beyond that reach (listed by the bands) farther
  // off, and only when there are many of them, or one lies farther still, is the whole
  // transform made. When the edges cover much of the picture (noise, fine texture) the searches
  // would cost more than the transform, which is then made at once.
  std::size_t edged = 0;
  for (const int32_t c : edged_in_row) edged += static_cast<std::size_t>(c);
  core::Grid<int32_t> near_all;
  if (edged > npx / WHOLE_SHARE) near_all = core::edt_nearest_set(free);
  const bool search_near = edged > 0 && near_all.empty();
  // Set at the traced pixels not free.
  std::unique_ptr<int32_t[]> near_at(search_near ? new int32_t[npx] : nullptr);
  struct Run {
    int32_t region, ink, y, x0, x1;
  };
  const int near_bands =
      search_near ? core::row_band_count(h, static_cast<long long>(h) * w, 1 << 16) : 0;
  const int run_bands = core::row_band_count(h, static_cast<long long>(h) * w, 1 << 17);
  std::vector<std::vector<int32_t>> beyond(static_cast<std::size_t>(near_bands));
  std::vector<std::vector<Run>> band_runs(static_cast<std::size_t>(run_bands));
  const core::NearSite search(NEAR_REACH2, w);
  core::parallel_for(near_bands + run_bands, [&](int task) {
    if (task < near_bands) {
      std::vector<int32_t>& list = beyond[static_cast<std::size_t>(task)];
      const int y0 = core::row_band_start(h, near_bands, task);
      const int y1 = core::row_band_start(h, near_bands, task + 1);
      for (int y = y0; y < y1; ++y) {
        const uint8_t* fy = free.row(y);
        const int32_t* ly = lbl.row(y);
        int32_t* ny = near_at.get() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
          if (fy[x] || !traced(ly[x])) continue;
          ny[x] = search.find(free, y, x);
          if (ny[x] < 0) list.push_back(static_cast<int32_t>(static_cast<std::size_t>(y) * w + x));
        }
      }
      return;
    }
    const int b = task - near_bands;
    std::vector<Run>& list = band_runs[static_cast<std::size_t>(b)];
    const int y0 = core::row_band_start(h, run_bands, b);
    const int y1 = core::row_band_start(h, run_bands, b + 1);
    for (int y = y0; y < y1; ++y) {
      const uint8_t* fy = free.row(y);
      const int32_t* ry = reg.row(y);
      const int32_t* ly = lbl.row(y);
      for (int x = 0; x < w;) {
        if (!fy[x]) {
          ++x;
          continue;
        }
        const int x0 = x;
        const int32_t r = ry[x], k = ly[x];
        while (x < w && fy[x] && ry[x] == r && ly[x] == k) ++x;
        list.push_back(Run{r, k, y, x0, x});
      }
    }
  });
  std::vector<int32_t> far;
  for (std::vector<int32_t>& list : beyond) {
    far.insert(far.end(), list.begin(), list.end());
    std::vector<int32_t>().swap(list);
  }
  if (!far.empty()) {
    bool whole = far.size() > FAR_MOST;
    if (!whole) {
      const core::NearSite wide(FAR_REACH2, w);
      std::atomic<bool> missed{false};
      core::parallel_ranges(far.size(), 64, [&](std::size_t j0, std::size_t j1) {
        for (std::size_t j = j0; j < j1; ++j) {
          const int32_t i = far[j];
          int32_t& at = near_at[static_cast<std::size_t>(i)];
          at = wide.find(free, i / w, i % w);
          if (at < 0) missed.store(true, std::memory_order_relaxed);
        }
      });
      whole = missed.load();
    }
    if (whole) near_all = core::edt_nearest_set(free);
  }
  {  // the runs, gathered by region and by ink, only for the sums
    // Every region's runs together in band order (raster order within each region), and each
    // ink's runs as their places in that list, in band order too.
    std::vector<std::size_t> start(R + 1, 0), ink_start(static_cast<std::size_t>(K) + 1, 0);
    std::vector<int64_t> area(R, 0), ink_area(K, 0);
    for (const std::vector<Run>& list : band_runs)
      for (const Run& run : list) {
        ++start[run.region + 1], ++ink_start[run.ink + 1];
        area[run.region] += run.x1 - run.x0, ink_area[run.ink] += run.x1 - run.x0;
      }
    for (std::size_t r = 0; r < R; ++r) start[r + 1] += start[r];
    for (int k = 0; k < K; ++k) ink_start[k + 1] += ink_start[k];
    std::vector<Run> runs(start[R]);
    std::vector<uint32_t> ink_runs(start[R]);
    {
      std::vector<std::size_t> at(start.begin(), start.end() - 1);
      std::vector<std::size_t> ink_at(ink_start.begin(), ink_start.end() - 1);
      for (std::vector<Run>& list : band_runs) {
        for (const Run& run : list) {
          ink_runs[ink_at[run.ink]++] = static_cast<uint32_t>(at[run.region]);
          runs[at[run.region]++] = run;
        }
        std::vector<Run>().swap(list);
      }
    }
    // The regions cut into groups of about equal pixel counts (a region larger than a group is
    // one of its own); every ink is a task of its own, handed out first.
    const int64_t group_px =
        std::max<int64_t>(1 << 14, static_cast<int64_t>(h) * w / (8 * core::thread_budget()));
    std::vector<std::size_t> group_start{1};
    int64_t px_in = 0;
    for (std::size_t r = 1; r < R; ++r) {
      if (px_in > 0 && px_in + area[r] > group_px) group_start.push_back(r), px_in = 0;
      px_in += area[r];
    }
    group_start.push_back(R);
    const float* L = lab.get();
    const float* G = g.get();
    const int groups = static_cast<int>(group_start.size()) - 1;
    core::parallel_for(K + groups, [&](int task) {
      if (task < K) {  // the ink's colour and count
        const int k = task;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0;
        for (std::size_t j = ink_start[k]; j < ink_start[k + 1]; ++j) {
          const Run& run = runs[ink_runs[j]];
          const std::size_t row = static_cast<std::size_t>(run.y) * w;
          for (int x = run.x0; x < run.x1; ++x) {
            const float* q = L + (row + x) * 3;
            s0 += q[0];
            s1 += q[1];
            s2 += q[2];
          }
        }
        ink_lab[3 * k] = s0, ink_lab[3 * k + 1] = s1, ink_lab[3 * k + 2] = s2;
        cnt[k] = static_cast<double>(ink_area[k]);
        return;
      }
      const int grp = task - K;
      for (std::size_t r = group_start[grp]; r < group_start[grp + 1]; ++r) {
        // The region's colour, edge strengths, size and inks (whole-number counts).
        double m0 = 0.0, m1 = 0.0, m2 = 0.0, sa = 0.0, sc = 0.0;
        int64_t nc = 0;
        double* hr = &hist[r * K];
        for (std::size_t j = start[r]; j < start[r + 1]; ++j) {
          const Run& run = runs[j];
          const int32_t k = run.ink;
          const std::size_t row = static_cast<std::size_t>(run.y) * w;
          const int32_t* up = run.y > 0 ? lbl.data() + row - w : nullptr;
          for (int x = run.x0; x < run.x1; ++x) {
            const std::size_t i = row + x;
            const float* q = L + i * 3;
            m0 += q[0];
            m1 += q[1];
            m2 += q[2];
            // Within a run the left neighbour carries the run's ink.
            const bool cut = (x == run.x0 && x > 0 && lbl[i - 1] != k) || (up && up[x] != k);
            sa += G[i];
            if (cut) {
              ++nc;
              sc += G[i];
            }
          }
          hr[k] += static_cast<double>(run.x1 - run.x0);
        }
        mean[3 * r] = m0, mean[3 * r + 1] = m1, mean[3 * r + 2] = m2;
        g_all[r] = sa, g_cut[r] = sc, n_cut[r] = static_cast<double>(nc);
        size[r] = static_cast<double>(area[r]);
      }
    });
  }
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
            if (fy[x] && dist3_sq(ay + 3 * x, &ink_lab[3 * best[ry[x]]]) > REGION_DE_SQ) {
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
