#include "vexel_svg/tracer/cleanup/kit.hpp"

#include <cstring>
#include <limits>

#include <string>

#include "core/edt.hpp"
#include "core/errors.hpp"
#include "core/labeling.hpp"
#include "core/numbers.hpp"
#include "core/stats.hpp"
#include "core/threads.hpp"
#include "core/whole.hpp"
#include "core/morphology.hpp"
#include "vexel_svg/tracer/input/window.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexel_svg::tracer::cleanup_detail {

Box grown(const Box& b, int m, int h, int w) {
  return Box{std::max(b.y0 - m, 0), std::max(b.x0 - m, 0), std::min(b.y1 + m, h),
             std::min(b.x1 + m, w)};
}

core::Mask eight() { return core::Mask(3, 3, 1, 1); }

core::Mask dilate(const core::Mask& m, const core::Mask& structure, int iterations) {
  // The raster kit repeats until nothing changes for iterations <= 0; no pass asks for that.
  if (iterations < 1) return m;
  return core::binary_dilation(m, structure, iterations, 0);
}

core::Mask erode(const core::Mask& m, const core::Mask& structure, int iterations) {
  if (iterations < 1) return m;
  return core::binary_erosion(m, structure, iterations, 0);
}

namespace {

// A breakpoint num / den (den > 0) of a lower envelope of parabolas; den == 0 stands for -inf.
struct Break {
  int64_t num = 0, den = 0;
};

// The largest value over x = 0 .. w-1 of the lower envelope of the parabolas (x - q)^2 + g[q]
// for q = -1 .. w, where g[-1] = g[w] = 0 (the frame): the largest squared distance to the
// background in one row. Breakpoints are compared as exact integer cross products; which of two
// equal parabolas is kept does not change the value.
int64_t envelope_peak(const int32_t* g, int w, int32_t* v, Break* z) {
  auto f = [&](int q) { return static_cast<int64_t>(g[q]) + static_cast<int64_t>(q) * q; };
  int k = 0;
  v[0] = -1;
  z[0] = Break{0, 0};
  for (int q = 0; q <= w; ++q) {
    const int64_t fq = f(q);
    Break s;
    for (;;) {
      const int p = v[k];
      s.num = fq - f(p);
      s.den = 2 * static_cast<int64_t>(q - p);
      if (k > 0 && s.num * z[k].den <= z[k].num * s.den) {
        --k;
        continue;
      }
      break;
    }
    v[++k] = q;
    z[k] = s;
  }
  int64_t peak = 0;
  for (int x = 0, j = 0; x < w; ++x) {
    while (j < k && z[j + 1].num < static_cast<int64_t>(x) * z[j + 1].den) ++j;
    const int64_t dx = x - v[j];
    peak = std::max(peak, dx * dx + g[v[j]]);
  }
  return peak;
}

// One row further along the columns: the number of set pixels from this one up to the nearest
// unset one (or the frame), 0 on an unset pixel.
void column_run(const uint8_t* __restrict src, int16_t* __restrict run, int w) {
  for (int x = 0; x < w; ++x)
    run[x] = static_cast<int16_t>((run[x] + 1) & -static_cast<int16_t>(src[x] != 0));
}

// d = min(d, run), the largest of which comes back.
int16_t column_min(const int16_t* __restrict run, int16_t* __restrict d, int w) {
  int16_t top = 0;
  for (int x = 0; x < w; ++x) {
    const int16_t m = d[x] < run[x] ? d[x] : run[x];
    d[x] = m;
    top = top > m ? top : m;
  }
  return top;
}

// The first x >= from with d[x] > t, or w.
int first_above(const int16_t* d, int from, int w, int16_t t) {
  int x = from;
#if defined(__SSE2__)
  const __m128i tt = _mm_set1_epi16(t);
  for (; x + 8 <= w; x += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
    if (_mm_movemask_epi8(_mm_cmpgt_epi16(v, tt))) break;
  }
#endif
  while (x < w && d[x] <= t) ++x;
  return x;
}

// floor(sqrt(v)) of a non-negative integer.
int64_t isqrt(int64_t v) {
  auto r = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r;
}

// max(best, the largest squared distance of a row), where d[-1 .. w] are the row's column
// distances (the frame columns 0): a pixel's squared distance is the least (x - q)^2 + d[q]^2,
// and the columns q are taken from x outwards. Only pixels with d[x]^2 > best can raise best;
// the walk stops once the least so far is at most `best` or once no farther column can lower
// it, which is at the latest at the row's nearest zero, so it stays within -1 .. w. Long walks
// (thick shapes) hand the row to the envelope after a budget proportional to its width.
int64_t row_peak(const int16_t* d, int w, int64_t best, std::vector<int32_t>& g,
                 std::vector<int32_t>& v, std::vector<Break>& z) {
  int64_t budget = 4 * static_cast<int64_t>(w) + 64;
  auto sq = [](int16_t e) { return static_cast<int64_t>(e) * e; };
  for (int x = first_above(d, 0, w, static_cast<int16_t>(isqrt(best))); x < w;
       x = first_above(d, x + 1, w, static_cast<int16_t>(isqrt(best)))) {
    int64_t m = sq(d[x]), dq = 1;
    for (; dq * dq < m; ++dq) {
      const int64_t c = dq * dq + sq(std::min(d[x - dq], d[x + dq]));
      if (c < m && (m = c) <= best) break;
    }
    best = std::max(best, m);
    if ((budget -= dq) < 0) {
      for (int q = -1; q <= w; ++q) g[q + 1] = static_cast<int32_t>(sq(d[q]));
      return std::max(best, envelope_peak(g.data() + 1, w, v.data(), z.data()));
    }
  }
  return best;
}

}  // namespace

double thickness_by_transform(const core::Mask& own) {
  core::Mask pad(own.height() + 2, own.width() + 2, 1, 0);
  for (int y = 0; y < own.height(); ++y)
    for (int x = 0; x < own.width(); ++x) pad(y + 1, x + 1) = own(y, x);
  const core::Grid<double> d = core::edt_distance(pad);
  double best = 0.0;
  for (std::size_t i = 0; i < d.size(); ++i)
    if (pad[i]) best = std::max(best, d[i]);
  return 2.0 * best;
}

double thickness(const core::Mask& own) {
  // The largest distance of the framed mask's distance transform is sqrt of its largest squared
  // distance (sqrt rises with its argument), so only that integer is needed. Columns first: the
  // distance along each column to the nearest unset pixel (or the frame), on 16 bits. A pixel's
  // squared distance is at most the square of that, so a row whose column distances all stay
  // at or below the root of the largest value found so far cannot raise it: rows are visited
  // from the one with the largest column distance and the rest are skipped once none can.
  const int h = own.height(), w = own.width();
  if (h == 0 || w == 0) return 0.0;
  if (own.channels() != 1 || h > 32000) return thickness_by_transform(own);
  thread_local std::vector<int16_t> col, run;
  thread_local std::vector<int32_t> g, v;
  thread_local std::vector<Break> z;
  thread_local std::vector<std::pair<int16_t, int>> rows;
  // Each stored row is d[-1], d[0 .. w-1], d[w]: the frame columns hold 0.
  const std::size_t stride = static_cast<std::size_t>(w) + 2;
  col.resize(static_cast<std::size_t>(h) * stride);
  auto at = [&](int y) { return col.data() + static_cast<std::size_t>(y) * stride + 1; };
  run.assign(w, 0);
  for (int y = 0; y < h; ++y) {
    column_run(own.row(y), run.data(), w);
    int16_t* c = at(y);
    std::copy(run.begin(), run.end(), c);
    c[-1] = c[w] = 0;
  }
  rows.clear();
  std::fill(run.begin(), run.end(), 0);
  for (int y = h - 1; y >= 0; --y) {
    column_run(own.row(y), run.data(), w);
    const int16_t top = column_min(run.data(), at(y), w);
    if (top > 0) rows.emplace_back(top, y);
  }
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  g.resize(stride);
  v.resize(stride);
  z.resize(stride);
  int64_t best = 0;
  for (const auto& [top, y] : rows) {
    if (static_cast<int64_t>(top) * top <= best) break;
    best = row_peak(at(y), w, best, g, v, z);
  }
  return 2.0 * std::sqrt(static_cast<double>(best));
}

core::Mask ring_of(const core::Mask& own) {
  core::Mask r = dilate(own, eight());
  for (std::size_t i = 0; i < r.size(); ++i)
    if (own[i]) r[i] = 0;
  return r;
}

std::vector<Box> label_boxes(const core::Labels& lbl, int n_labels) {
  const int h = lbl.height(), w = lbl.width();
  const std::size_t n = static_cast<std::size_t>(std::max(n_labels, 0));
  // Bands of rows side by side (one per thread at most, so the tables stay few), each widening
  // its own boxes; a box is the same whatever the order its runs widen it in.
  const long long cells = static_cast<long long>(h) * w;
  const int bands = cells < (1 << 20) ? 1 : std::min(core::thread_budget(), core::row_band_count(h, cells, 1 << 17));
  std::vector<std::vector<Box>> part(bands, std::vector<Box>(n, Box{h, w, 0, 0}));
  core::parallel_for(bands, [&](int band) {
    std::vector<Box>& box = part[band];
    // A run of equal labels widens its label's box once.
    for (int y = core::row_band_start(h, bands, band); y < core::row_band_start(h, bands, band + 1); ++y) {
      const int32_t* row = lbl.row(y);
      for (int x = 0; x < w;) {
        const int32_t k = row[x];
        const int e = core::run_end(row, x, w);
        if (k >= 0 && k < n_labels) {
          Box& b = box[k];
          b.y0 = std::min(b.y0, y), b.x0 = std::min(b.x0, x);
          b.y1 = std::max(b.y1, y + 1), b.x1 = std::max(b.x1, e);
        }
        x = e;
      }
    }
  });
  std::vector<Box> box = std::move(part[0]);
  for (int band = 1; band < bands; ++band)
    for (std::size_t k = 0; k < n; ++k) {
      const Box& a = part[band][k];
      Box& b = box[k];
      b = Box{std::min(b.y0, a.y0), std::min(b.x0, a.x0), std::max(b.y1, a.y1), std::max(b.x1, a.x1)};
    }
  for (Box& b : box)
    if (b.y1 == 0) b = Box{};
  return box;
}

LabelParts label_parts(const core::Labels& lbl, int n_labels, bool by_label) {
  LabelParts out;
  out.comp = core::label_values(lbl, n_labels, out.value, 8, by_label);
  return out;
}


std::vector<int> rank_by_count(const std::vector<int64_t>& cnt) {
  const std::vector<std::size_t> idx = core::argsort_stable(cnt, true);
  return std::vector<int>(idx.begin(), idx.end());
}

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

// Widens b to hold the pixels x .. e-1 of row y.
void widen(Box& b, int y, int x, int e) {
  b.y0 = std::min(b.y0, y);
  b.y1 = std::max(b.y1, y + 1);
  b.x0 = std::min(b.x0, x);
  b.x1 = std::max(b.x1, e);
}

}  // namespace

std::optional<InkSums> exact_ink_sums(const core::Labels& lbl, const core::Image& rgb, int n) {
  constexpr float kBig = 16777216.0f;  // 2^24: with fewer than 2^28 pixels sums stay below 2^52
  constexpr long long kBandPixels = 1 << 17;
  if (n < 0 || lbl.size() >= (std::size_t{1} << 28) || rgb.channels() < 3) return std::nullopt;
  const int h = lbl.height(), w = lbl.width(), ch = rgb.channels();
  const int bands = core::row_band_count(h, static_cast<long long>(h) * w, kBandPixels);
  // The per-band tables must stay small next to the picture.
  if (static_cast<long long>(bands) * n > std::max<long long>(1 << 16, static_cast<long long>(lbl.size()) / 16))
    return std::nullopt;
  std::vector<InkSums> part(bands);
  std::vector<uint8_t> whole(bands, 0);
  core::parallel_for(bands, [&](int b) {
    const int y0 = core::row_band_start(h, bands, b), y1 = core::row_band_start(h, bands, b + 1);
    const std::size_t p0 = static_cast<std::size_t>(y0) * w, p1 = static_cast<std::size_t>(y1) * w;
    whole[b] = core::whole_numbers(rgb.data() + ch * p0, ch * (p1 - p0), kBig);
    if (!whole[b]) return;
    InkSums& s = part[b];
    s.cnt.assign(n, 0);
    s.sum.assign(n, {0, 0, 0});
    s.box.assign(n, Box{h, w, 0, 0});
    for_each_ink_run(lbl, n, y0, y1, [&](int v, int y, int x, int e) {
      // Whole numbers within 2^24: as integers, exactly.
      int64_t s0 = 0, s1 = 0, s2 = 0;
      const float* px = rgb.row(y);
      for (const float* q = px + static_cast<std::size_t>(x) * ch;
           q < px + static_cast<std::size_t>(e) * ch; q += ch) {
        s0 += static_cast<int32_t>(q[0]);
        s1 += static_cast<int32_t>(q[1]);
        s2 += static_cast<int32_t>(q[2]);
      }
      s.cnt[v] += e - x;
      s.sum[v][0] += s0;
      s.sum[v][1] += s1;
      s.sum[v][2] += s2;
      widen(s.box[v], y, x, e);
    });
  });
  if (std::find(whole.begin(), whole.end(), 0) != whole.end()) return std::nullopt;
  InkSums out;
  out.cnt.assign(n, 0);
  out.sum.assign(n, {0, 0, 0});
  out.box.assign(n, Box{h, w, 0, 0});
  for (const InkSums& s : part)
    for (int k = 0; k < n; ++k) {
      out.cnt[k] += s.cnt[k];
      for (int c = 0; c < 3; ++c) out.sum[k][c] += s.sum[k][c];
      const Box& a = s.box[k];
      Box& bx = out.box[k];
      bx = Box{std::min(bx.y0, a.y0), std::min(bx.x0, a.x0), std::max(bx.y1, a.y1),
               std::max(bx.x1, a.x1)};
    }
  return out;
}

std::vector<std::vector<RowRun>> ink_runs(const core::Labels& lbl, int n) {
  const int h = lbl.height(), w = lbl.width();
  const std::size_t inks = static_cast<std::size_t>(std::max(n, 0));
  const int bands = core::row_band_count(h, static_cast<long long>(h) * w, 1 << 17);
  std::vector<std::vector<std::vector<RowRun>>> part(bands);
  core::parallel_for(bands, [&](int b) {
    std::vector<std::vector<RowRun>>& out = part[b];
    out.resize(inks);
    for (int y = core::row_band_start(h, bands, b); y < core::row_band_start(h, bands, b + 1); ++y) {
      const int32_t* row = lbl.row(y);
      for (int x = 0; x < w;) {
        const int e = core::run_end(row, x, w);
        if (row[x] >= 0 && row[x] < n) out[row[x]].push_back(RowRun{y, x, e});
        x = e;
      }
    }
  });
  if (bands == 1) return std::move(part[0]);
  std::vector<std::vector<RowRun>> out(inks);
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

std::array<float, 3> lab_of(const std::array<double, 3>& m) {
  return srgb_to_lab(static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2]));
}

void check_picture(const core::Labels& lbl, const core::Image& rgb, const char* pass) {
  detail::check_shape(rgb, lbl.height(), lbl.width(), 3, (std::string(pass) + ": picture").c_str());
}

void check_mask(const core::Labels& lbl, const core::Mask& m, const char* pass) {
  detail::check_shape(m, lbl.height(), lbl.width(), 1, (std::string(pass) + ": mask").c_str());
}

bool any(const core::Mask& m) {
  const uint8_t* p = m.data();
  const std::size_t n = m.size();
  std::size_t i = 0;
  // Sixty-four bytes at a time before looking closer.
  for (; i + 64 <= n; i += 64) {
    uint64_t v[8], acc = 0;
    std::memcpy(v, p + i, 64);
    for (uint64_t u : v) acc |= u;
    if (acc) return true;
  }
  for (; i < n; ++i)
    if (p[i]) return true;
  return false;
}

int64_t count(const core::Mask& m) {
  int64_t n = 0;
  for (auto v : m) n += v ? 1 : 0;
  return n;
}

namespace {

// dst[i] = (src[i] == k) for i < n.
void mark_equal(const int32_t* src, uint8_t* dst, std::size_t n, int k) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen labels at a time: the 0 / -1 words of the comparisons narrow to 0 / -1 bytes.
  const __m128i kk = _mm_set1_epi32(k), one = _mm_set1_epi8(1);
  auto eq = [&](std::size_t j) {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j)), kk);
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i lo = _mm_packs_epi32(eq(i), eq(i + 4)), hi = _mm_packs_epi32(eq(i + 8), eq(i + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_and_si128(_mm_packs_epi16(lo, hi), one));
  }
#endif
  for (; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] == k);
}

}  // namespace

core::Mask equal_mask(const core::Labels& lbl, int k) {
  core::Mask m(lbl.height(), lbl.width(), 1, 0);
  mark_equal(lbl.data(), m.data(), lbl.size(), k);
  return m;
}

core::Mask equal_mask(const core::Labels& lbl, int k, const Box& within) {
  core::Mask m(lbl.height(), lbl.width(), 1, 0);
  const Box b = grown(within, 0, lbl.height(), lbl.width());
  if (b.empty()) return m;
  for (int y = b.y0; y < b.y1; ++y) mark_equal(lbl.row(y) + b.x0, m.row(y) + b.x0, b.width(), k);
  return m;
}

core::Mask component_in(const Components& comp, int c, const Box& b) {
  core::Mask own(b.height(), b.width(), 1, 0);
  for (int y = 0; y < b.height(); ++y)
    mark_equal(comp.labels.row(b.y0 + y) + b.x0, own.row(y), b.width(), c);
  return own;
}

std::array<double, 3> mean_rgb(const core::Image& rgb, const core::Mask& m, int y0, int x0) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0;
  int64_t n = 0;
  const int w = m.width(), mc = m.channels(), ch = rgb.channels();
  for (int y = 0; y < m.height(); ++y) {
    const uint8_t* r = m.row(y);
    const float* px = rgb.row(y0 + y) + static_cast<std::size_t>(x0) * ch;
    auto take = [&](int x) {
      const float* p = px + static_cast<std::size_t>(x) * ch;
      ++n;
      s0 += p[0];
      s1 += p[1];
      s2 += p[2];
    };
    int x = 0;
    if (mc == 1)  // eight unset pixels at a time are passed over at once
      for (uint64_t v; x + 8 <= w; x += 8) {
        std::memcpy(&v, r + x, 8);
        if (!v) continue;
        for (int i = x; i < x + 8; ++i)
          if (r[i]) take(i);
      }
    for (; x < w; ++x)
      if (r[static_cast<std::size_t>(x) * mc]) take(x);
  }
  std::array<double, 3> s{s0, s1, s2};
  if (n > 0)
    for (auto& v : s) v /= static_cast<double>(n);
  return s;
}

std::array<float, 3> mean_lab(const core::Image& rgb, const core::Mask& m, int y0, int x0) {
  return lab_of(mean_rgb(rgb, m, y0, x0));
}

InkLab::InkLab(const core::Labels& lbl, const core::Image& rgb, int n)
    : lbl_(lbl), rgb_(rgb), rows_(std::max(n, 0)) {}

InkLab::InkLab(const core::Labels& lbl, const core::Image& rgb, const std::vector<Box>& boxes)
    : lbl_(lbl), rgb_(rgb), boxes_(&boxes), rows_(boxes.size()) {}

std::array<double, 3> label_lab(const core::Labels& lbl, const core::Image& rgb, int j,
                                const Box& b) {
  // mean_lab of equal_mask(lbl, j) on the box without building the mask: the same sums in
  // raster order.
  std::array<double, 3> s{0.0, 0.0, 0.0};
  int64_t n = 0;
  const int ch = rgb.channels();
  for (int y = b.y0; y < b.y1; ++y) {
    const int32_t* row = lbl.row(y);
    const float* px = rgb.row(y);
    auto take = [&](int x) {
      ++n;
      const float* p = px + static_cast<std::size_t>(x) * ch;
      for (int c = 0; c < 3; ++c) s[c] += p[c];
    };
    int x = b.x0;
#if defined(__SSE2__)
    // Sixteen labels at a time; the matches among them are taken left to right.
    const __m128i jj = _mm_set1_epi32(j);
    auto eq = [&](int i) {
      return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)), jj);
    };
    for (; x + 16 <= b.x1; x += 16) {
      const __m128i q0 = eq(x), q1 = eq(x + 4), q2 = eq(x + 8), q3 = eq(x + 12);
      const __m128i any4 = _mm_or_si128(_mm_or_si128(q0, q1), _mm_or_si128(q2, q3));
      if (!_mm_movemask_epi8(any4)) continue;
      const __m128i q[4] = {q0, q1, q2, q3};
      for (int g = 0; g < 4; ++g)
        for (int hit = _mm_movemask_ps(_mm_castsi128_ps(q[g])); hit; hit &= hit - 1)
          take(x + 4 * g + __builtin_ctz(hit));
    }
#endif
    for (; x < b.x1; ++x)
      if (row[x] == j) take(x);
  }
  if (n == 0) return {0.0, 0.0, 0.0};
  for (auto& v : s) v /= static_cast<double>(n);
  const auto l = lab_of(s);
  return {l[0], l[1], l[2]};
}

std::array<double, 3> InkLab::operator()(int j) {
  if (j < 0 || j >= static_cast<int>(rows_.size())) return {0.0, 0.0, 0.0};
  if (!rows_[j])
    rows_[j] = label_lab(lbl_, rgb_, j, boxes_ ? (*boxes_)[j] : Box{0, 0, lbl_.height(), lbl_.width()});
  return *rows_[j];
}

void InkLab::forget(int j) {
  if (j >= 0 && j < static_cast<int>(rows_.size())) rows_[j].reset();
}

}  // namespace vexel_svg::tracer::cleanup_detail
