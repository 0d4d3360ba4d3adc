#include "vexel_svg/tracer/cleanup/thickness.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/edt.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexel_svg::tracer::cleanup_detail {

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

}  // namespace vexel_svg::tracer::cleanup_detail
