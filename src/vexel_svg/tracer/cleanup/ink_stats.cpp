#include "vexel_svg/tracer/cleanup/ink_stats.hpp"

#include <algorithm>

#include "core/labeling.hpp"
#include "core/threads.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexel_svg::tracer::cleanup_detail {

namespace {

// Adds channels 0 .. 2 of the pixels x .. e-1 of a picture row (ch values a pixel) to m, pixel
// after pixel.
void add_run(const float* px, int ch, int x, int e, std::array<double, 3>& m) {
  double m0 = m[0], m1 = m[1], m2 = m[2];
  for (const float* q = px + static_cast<std::size_t>(x) * ch;
       q < px + static_cast<std::size_t>(e) * ch; q += ch) {
    m0 += q[0];
    m1 += q[1];
    m2 += q[2];
  }
  m = {m0, m1, m2};
}

// f(v, y, x, e) for every run x .. e-1 of one label v in 0 .. n-1 of the rows y0 .. y1-1, in
// raster order.
template <class F>
void for_each_ink_run(const core::Labels& lbl, int n, int y0, int y1, F&& f) {
  const int w = lbl.width();
  for (int y = y0; y < y1; ++y) {
    const int32_t* row = lbl.row(y);
    for (int x = 0; x < w;) {
      const int v = row[x];
      const int e = core::run_end(row, x, w);
      if (v >= 0 && v < n) f(v, y, x, e);
      x = e;
    }
  }
}

}  // namespace

bool add_whole_run3(const float* q, std::size_t len, float big, int64_t s[3]) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Four pixels (three vectors of four values) at a time. Lane l of vector j holds channel
  // (4j + l) % 3; the int32 lanes take at most 64 values of magnitude <= 2^24 before they are
  // added to the int64 sums.
  const __m128 top = _mm_set1_ps(big), abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 good = _mm_castsi128_ps(_mm_set1_epi32(-1));
  while (i + 4 <= len) {
    const std::size_t end = std::min(len - (len - i) % 4, i + 4 * 64);
    __m128i a[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (; i < end; i += 4)
      for (int j = 0; j < 3; ++j) {
        const __m128 v = _mm_loadu_ps(q + 3 * i + 4 * j);
        const __m128i n = _mm_cvttps_epi32(v);
        good = _mm_and_ps(good, _mm_and_ps(_mm_cmple_ps(_mm_and_ps(v, abs_mask), top),
                                           _mm_cmpeq_ps(_mm_cvtepi32_ps(n), v)));
        a[j] = _mm_add_epi32(a[j], n);
      }
    alignas(16) int32_t l[3][4];
    for (int j = 0; j < 3; ++j) _mm_store_si128(reinterpret_cast<__m128i*>(l[j]), a[j]);
    s[0] += int64_t{l[0][0]} + l[0][3] + l[1][2] + l[2][1];
    s[1] += int64_t{l[0][1]} + l[1][0] + l[1][3] + l[2][2];
    s[2] += int64_t{l[0][2]} + l[1][1] + l[2][0] + l[2][3];
  }
  if (_mm_movemask_ps(good) != 0xf) return false;
#endif
  for (; i < len; ++i)
    for (int c = 0; c < 3; ++c) {
      const float v = q[3 * i + c];
      if (!(v >= -big && v <= big)) return false;  // also a NaN
      const auto n = static_cast<int32_t>(v);
      if (static_cast<float>(n) != v) return false;
      s[c] += n;
    }
  return true;
}

std::optional<InkSums> exact_ink_sums(const core::Labels& lbl, const core::Image& rgb, int n) {
  constexpr float kBig = 16777216.0f;  // 2^24: with fewer than 2^28 pixels sums stay below 2^52
  constexpr long long kBandPixels = 1 << 17;
  if (n < 0 || lbl.size() >= (std::size_t{1} << 28) || rgb.channels() < 3) return std::nullopt;
  const int h = lbl.height(), w = lbl.width(), ch = rgb.channels();
  // The per-band tables must stay small next to the picture.
  const long long table_cap = std::max<long long>(1 << 16, static_cast<long long>(lbl.size()) / 16);
  const int coarse = core::row_band_count(h, static_cast<long long>(h) * w, kBandPixels);
  if (static_cast<long long>(coarse) * n > table_cap) return std::nullopt;
  // Runs of inks are not spread evenly over the rows: finer bands than that keep every thread
  // busy to the end, as far as the tables allow. The sums are whole numbers, the same in any
  // split.
  const int fine = core::row_band_count(h, static_cast<long long>(h) * w, kBandPixels / 8);
  const int bands = std::max(coarse, static_cast<int>(std::min<long long>(fine, table_cap / std::max(n, 1))));
  struct Band {
    InkSums s;
    bool whole = true;  // every pixel summed so far a whole number within 2^24
  };
  Band zero;
  zero.s.cnt.assign(n, 0);
  zero.s.sum.assign(n, {0, 0, 0});
  zero.s.box.assign(n, Box{h, w, 0, 0});
  Band all = core::sum_row_bands(
      h, bands, zero,
      [&](Band& bd, int y0, int y1) {
        // Only the inks' own pixels are summed, so only they need to hold whole numbers: each
        // run is checked just before it is summed, while it is still in the cache.
        InkSums& s = bd.s;
        for_each_ink_run(lbl, n, y0, y1, [&](int v, int y, int x, int e) {
          if (!bd.whole) return;
          const float* px = rgb.row(y);
          const float* q0 = px + static_cast<std::size_t>(x) * ch;
          const float* q1 = px + static_cast<std::size_t>(e) * ch;
          // Whole numbers within 2^24: as integers, exactly.
          int64_t sum[3] = {0, 0, 0};
          bool ok = true;
          if (ch == 3) {
            ok = add_whole_run3(q0, static_cast<std::size_t>(e - x), kBig, sum);
          } else {
            for (const float* q = q0; q < q1 && ok; q += ch) ok = add_whole_run3(q, 1, kBig, sum);
          }
          if (!ok) {
            bd.whole = false;
            return;
          }
          s.cnt[v] += e - x;
          for (int c = 0; c < 3; ++c) s.sum[v][c] += sum[c];
          widen(s.box[v], y, x, e);
        });
      },
      [&](Band& total, Band&& next) {
        total.whole = total.whole && next.whole;
        if (!total.whole) return;
        for (int k = 0; k < n; ++k) {
          total.s.cnt[k] += next.s.cnt[k];
          for (int c = 0; c < 3; ++c) total.s.sum[k][c] += next.s.sum[k][c];
          total.s.box[k] = joined(total.s.box[k], next.s.box[k]);
        }
      });
  if (!all.whole) return std::nullopt;
  return std::move(all.s);
}

std::vector<std::vector<RowRun>> ink_runs(const core::Labels& lbl, int n) {
  const int h = lbl.height(), w = lbl.width();
  const std::size_t inks = static_cast<std::size_t>(std::max(n, 0));
  using Lists = std::vector<std::vector<RowRun>>;  // every ink's runs
  std::vector<Lists> part = core::row_band_parts(
      h, core::row_band_count(h, static_cast<long long>(h) * w, 1 << 17), Lists(inks),
      [&](Lists& out, int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const int32_t* row = lbl.row(y);
          for (int x = 0; x < w;) {
            const int e = core::run_end(row, x, w);
            if (row[x] >= 0 && row[x] < n) out[row[x]].push_back(RowRun{y, x, e});
            x = e;
          }
        }
      });
  if (part.size() == 1) return std::move(part[0]);
  // Each ink's runs joined band after band, the inks side by side.
  Lists out(inks);
  core::parallel_for(static_cast<int>(inks), [&](int k) {
    std::size_t total = 0;
    for (const auto& p : part) total += p[k].size();
    out[k].reserve(total);
    for (const auto& p : part) out[k].insert(out[k].end(), p[k].begin(), p[k].end());
  });
  return out;
}

InkStats ink_stats(const core::Labels& lbl, const core::Image& rgb, int n) {
  InkStats s;
  if (std::optional<InkSums> e = exact_ink_sums(lbl, rgb, n)) {
    s.cnt = std::move(e->cnt);
    s.box = std::move(e->box);
    s.mean.resize(n);
    for (int k = 0; k < n; ++k)
      for (int c = 0; c < 3; ++c)
        s.mean[k][c] = static_cast<double>(e->sum[k][c]) / std::max(static_cast<double>(s.cnt[k]), 1.0);
    return s;
  }
  return ink_stats(ink_runs(lbl, n), lbl, rgb);
}

InkStats ink_stats(const std::vector<std::vector<RowRun>>& runs, const core::Labels& lbl,
                   const core::Image& rgb) {
  const int n = static_cast<int>(runs.size());
  InkStats s;
  s.cnt.assign(n, 0);
  s.mean.assign(n, {0.0, 0.0, 0.0});
  s.box.assign(n, Box{lbl.height(), lbl.width(), 0, 0});
  const int ch = rgb.channels();
  // Run by run: the colour sums still take every pixel of the ink in raster order, the count
  // and box are updated once per run.
  core::parallel_for(n, [&](int k) {
    for (const RowRun& r : runs[k]) {
      s.cnt[k] += r.x1 - r.x0;
      add_run(rgb.row(r.y), ch, r.x0, r.x1, s.mean[k]);
      widen(s.box[k], r.y, r.x0, r.x1);
    }
    for (auto& v : s.mean[k]) v /= std::max(static_cast<double>(s.cnt[k]), 1.0);
  });
  return s;
}

}  // namespace vexel_svg::tracer::cleanup_detail
