// Felzenszwalb-Huttenlocher distance transform on integer squared distances.
// Pass 1 finds, in every column, the nearest zero pixel along the column (ties: the upper one).
// Pass 2 takes, in every row, the lower envelope of the parabolas (x - q)^2 + g(q) over the
// columns q that have a zero pixel; breakpoints are exact rationals, so ties are decided
// exactly: at a breakpoint the parabola of the smaller column is kept. Together this gives the
// documented rule (smallest column, then smallest row among the nearest zero pixels).
#include "core/edt.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/threads.hpp"

namespace core {

namespace {

constexpr int64_t kNone = -1;

// A breakpoint num / den of the lower envelope, den > 0; den == 0 stands for -inf.
struct Frac {
  int64_t num = 0, den = 0;
};

// The cross products of two breakpoints: |num| <= h^2 + w^2 and den <= 2 w, so 64 bits hold
// them exactly while both sides are at most 2^20; beyond that 128 bits are used.
template <class Wide>
bool frac_le(const Frac& a, const Frac& b) {  // a <= b, b finite or -inf
  if (b.den == 0) return false;                 // nothing is <= -inf (a is always finite)
  return static_cast<Wide>(a.num) * b.den <= static_cast<Wide>(b.num) * a.den;
}

// The lower envelope of the parabolas (x - q)^2 + g[q] over the columns q with a zero pixel
// (g[q] != kNone) for which use(q) holds, left to right: its columns v[0 .. k] and the
// breakpoints z[0 .. k] where each takes over (z[0] = -inf). Returns k, -1 without a column.
template <class Wide, class Use>
int lower_envelope(const int64_t* g, int w, std::vector<int32_t>& v, std::vector<Frac>& z,
                   Use&& use) {
  int k = -1;
  for (int q = 0; q < w; ++q) {
    if (g[q] == kNone || !use(q)) continue;
    const int64_t fq = g[q] + static_cast<int64_t>(q) * q;
    if (k < 0) {
      k = 0;
      v[0] = q;
      z[0] = Frac{0, 0};
      continue;
    }
    Frac s;
    for (;;) {
      const int p = v[k];
      s.num = fq - (g[p] + static_cast<int64_t>(p) * p);
      s.den = 2 * static_cast<int64_t>(q - p);
      if (k > 0 && frac_le<Wide>(s, z[k])) {
        --k;
        continue;
      }
      break;
    }
    ++k;
    v[k] = q;
    z[k] = s;
  }
  return k;
}

// The lower envelope of one row: for every x the squared distance d2[x] to the nearest zero
// pixel and its column site[x], from g (the squared distance along each column, kNone for a
// column without a zero pixel). At least one column has a zero pixel.
template <class Wide>
void row_envelope(const int64_t* g, int w, std::vector<int32_t>& v, std::vector<Frac>& z,
                  int64_t* d2, int32_t* site) {
  const int k = lower_envelope<Wide>(g, w, v, z, [](int) { return true; });
  int j = 0;
  for (int x = 0; x < w; ++x) {
    // Advance while the next breakpoint lies strictly left of x; at equality the smaller
    // column stays.
    while (j < k && static_cast<Wide>(z[j + 1].num) < static_cast<Wide>(x) * z[j + 1].den) ++j;
    const int q = v[j];
    const int64_t dx = x - q;
    d2[x] = dx * dx + g[q];
    site[x] = q;
  }
}

// The squared distances alone of row_envelope (no sites), from fewer parabolas: a column q
// whose neighbours' g are both at most g[q] (one neighbour at the row's ends; kNone counts as
// +inf) is beaten by its right neighbour for every x > q (the difference is
// 2 (x - q) - 1 + g[q] - g[q + 1] >= 1) and by its left one for every x < q, so it is left out
// and only its own pixel takes min(envelope, g[q]). A row left without parabolas has all g equal.
template <class Wide>
void row_values(const int64_t* g, int w, std::vector<int32_t>& v, std::vector<Frac>& z,
                int64_t* d2) {
  auto above = [&](int q, int n) {  // g[n] <= g[q] (n a neighbour inside the row)
    return g[n] != kNone && g[n] <= g[q];
  };
  const int k = lower_envelope<Wide>(g, w, v, z, [&](int q) {
    return !((q == 0 || above(q, q - 1)) && (q + 1 == w || above(q, q + 1)));
  });
  if (k < 0) {
    std::copy(g, g + w, d2);
    return;
  }
  int j = 0;
  for (int x = 0; x < w; ++x) {
    while (j < k && static_cast<Wide>(z[j + 1].num) < static_cast<Wide>(x) * z[j + 1].den) ++j;
    const int q = v[j];
    const int64_t dx = x - q, e = dx * dx + g[q];
    d2[x] = g[x] != kNone && g[x] < e ? g[x] : e;
  }
}

// Bands of columns (each a pass down and up all h rows) and of rows (each one row of w) of
// about 64K pixels each, for the passes run side by side.
std::size_t column_grain(int h) { return 1 + (std::size_t{1} << 16) / static_cast<std::size_t>(h); }
std::size_t row_grain(int w) { return 1 + (std::size_t{1} << 16) / static_cast<std::size_t>(w); }

// Pass 1 with the rows: gy holds the row of the chosen zero of every pixel (ties: the upper
// row), -1 in a column without a zero pixel; the squared distance follows from it. With
// kNonzero the nonzero pixels are the ones looked for instead of the zero ones.
template <bool kNonzero = false>
bool column_sites(const Mask& fg, Grid<int32_t>& gy) {
  const int h = fg.height(), w = fg.width(), ch = fg.channels();
  // Columns are independent: bands of them run side by side.
  std::atomic<bool> any_zero{false};
  parallel_ranges(static_cast<std::size_t>(w), column_grain(h),
                  [&](std::size_t b0, std::size_t b1) {
    const int x0 = static_cast<int>(b0), x1 = static_cast<int>(b1);
    std::vector<int32_t> run(x1 - x0, -1);
    for (int y = 0; y < h; ++y) {
      const uint8_t* src = fg.row(y);
      int32_t* gr = gy.row(y);  // first the row of the zero above, then the chosen row
      for (int x = x0; x < x1; ++x) {
        if ((src[static_cast<std::size_t>(x) * ch] != 0) == kNonzero) run[x - x0] = y;
        gr[x] = run[x - x0];
      }
    }
    bool band_zero = false;
    std::fill(run.begin(), run.end(), -1);
    for (int y = h - 1; y >= 0; --y) {
      const uint8_t* src = fg.row(y);
      int32_t* gr = gy.row(y);
      for (int x = x0; x < x1; ++x) {
        if ((src[static_cast<std::size_t>(x) * ch] != 0) == kNonzero) run[x - x0] = y;
        const int32_t a = gr[x], next = run[x - x0];
        int32_t best = -1;
        if (a >= 0 && (next < 0 || y - a <= next - y)) best = a;  // tie: the upper row
        else if (next >= 0) best = next;
        gr[x] = best;
        band_zero = band_zero || best >= 0;
      }
    }
    if (band_zero) any_zero.store(true, std::memory_order_relaxed);
  });
  return any_zero.load();
}

// The squared column distances of row y from the rows of the chosen zeros.
void squares_of_sites(const int32_t* gy, int y, int w, int64_t* g) {
  for (int x = 0; x < w; ++x) {
    const int64_t d = y - gy[x];
    g[x] = gy[x] < 0 ? kNone : d * d;
  }
}

// Pass 2 over all rows: row y of `sites` (the nearest zero's row along each column, from
// column_sites) gives the squared column distances, then `done(y, d2, site, gy)` receives the
// squared distances, the nearest columns and the row's copy of those site rows (`sites` may be
// overwritten by `done`).
// Rows are independent (`done` writes row y alone): bands of them run side by side.
template <class Row>
void envelopes(const Grid<int32_t>& sites, Row&& done) {
  const int h = sites.height(), w = sites.width();
  const bool narrow = std::max(h, w) <= (1 << 20);
  parallel_ranges(static_cast<std::size_t>(h), row_grain(w), [&](std::size_t y0, std::size_t y1) {
    std::vector<int32_t> v(w), site(w), gy(w);
    std::vector<Frac> z(static_cast<std::size_t>(w) + 1);
    std::vector<int64_t> g(w), d2(w);
    for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
      const int32_t* iy = sites.row(y);
      std::copy(iy, iy + w, gy.begin());
      squares_of_sites(gy.data(), y, w, g.data());
      if (narrow)
        row_envelope<int64_t>(g.data(), w, v, z, d2.data(), site.data());
      else
        row_envelope<__int128>(g.data(), w, v, z, d2.data(), site.data());
      done(y, d2.data(), site.data(), gy.data());
    }
  });
}

void sqrt_row(const int64_t* d2, int w, double* out) {
  for (int x = 0; x < w; ++x) out[x] = std::sqrt(static_cast<double>(d2[x]));
}

// The fixed-length steps of edt_farther (restrict parameters let -O2 vectorise them).
constexpr int kBlock = 16;

// One row further along the columns: the capped distance u grows by one, or restarts at a
// zero pixel (f = 0x00; 0xff elsewhere).
void column_step(const uint8_t* __restrict f, uint8_t* __restrict u, uint8_t cap) {
  for (int k = 0; k < kBlock; ++k) {
    const uint8_t next = static_cast<uint8_t>(u[k] + 1);
    u[k] = static_cast<uint8_t>((next < cap ? next : cap) & f[k]);
  }
}

// The nearer of the zero below (u) and above (a, which receives it).
void column_min(const uint8_t* __restrict u, uint8_t* __restrict a) {
  for (int k = 0; k < kBlock; ++k) a[k] = a[k] < u[k] ? a[k] : u[k];
}

// The nearer of the zero above (a) and below (u), squared.
void column_square(const uint8_t* __restrict a, const uint8_t* __restrict u,
                   int16_t* __restrict q) {
  for (int k = 0; k < kBlock; ++k) {
    const uint8_t d = a[k] < u[k] ? a[k] : u[k];
    q[k] = static_cast<int16_t>(static_cast<int16_t>(d) * static_cast<int16_t>(d));
  }
}

// t = min(t, min(l, r) + dd).
void min_pair(const int16_t* __restrict l, const int16_t* __restrict r, int16_t dd,
              int16_t* __restrict t) {
  for (int k = 0; k < kBlock; ++k) {
    const int16_t m = static_cast<int16_t>((l[k] < r[k] ? l[k] : r[k]) + dd);
    t[k] = t[k] < m ? t[k] : m;
  }
}

// 1 where t >= lo, else 0: the sign bit of lo - 1 - t.
void at_least(const int16_t* __restrict t, int16_t lo, uint8_t* __restrict o) {
  for (int k = 0; k < kBlock; ++k)
    o[k] = static_cast<uint8_t>(static_cast<uint16_t>(lo - 1 - t[k]) >> 15);
}

}  // namespace

DistanceField edt(const Mask& fg) {
  const int h = fg.height(), w = fg.width();
  DistanceField out{Grid<double>(h, w, 1, 0.0), Grid<int32_t>(h, w, 1, -1),
                    Grid<int32_t>(h, w, 1, -1)};
  if (out.dist.empty()) return out;
  if (!column_sites(fg, out.iy)) {
    out.dist.fill(std::numeric_limits<double>::infinity());
    return out;
  }
  envelopes(out.iy, [&](int y, const int64_t* d2, const int32_t* site, const int32_t* gy) {
    sqrt_row(d2, w, out.dist.row(y));
    int32_t* iy = out.iy.row(y);
    int32_t* ix = out.ix.row(y);
    for (int x = 0; x < w; ++x) {
      iy[x] = gy[site[x]];
      ix[x] = site[x];
    }
  });
  return out;
}

namespace {

template <bool kNonzero>
Grid<int32_t> nearest(const Mask& m) {
  const int h = m.height(), w = m.width();
  Grid<int32_t> out(h, w, 1, -1);
  if (out.empty() || !column_sites<kNonzero>(m, out)) return out;
  envelopes(out, [&](int y, const int64_t*, const int32_t* site, const int32_t* gy) {
    int32_t* o = out.row(y);
    for (int x = 0; x < w; ++x) o[x] = gy[site[x]] * w + site[x];
  });
  return out;
}

}  // namespace

Grid<int32_t> edt_nearest(const Mask& fg) { return nearest<false>(fg); }

Grid<int32_t> edt_nearest_set(const Mask& sites) { return nearest<true>(sites); }

Grid<double> edt_distance(const Mask& fg) {
  const int h = fg.height(), w = fg.width(), ch = fg.channels();
  Grid<double> d(h, w, 1, 0.0);
  if (d.empty()) return d;
  // Along each column: the distance to the nearest zero pixel of the column (above, at or
  // below) as a row count (-1 without one), kept as 32-bit values in the front half of the
  // pixel's output row. Columns are independent: bands of them run side by side, each
  // writing its own values of the rows.
  std::atomic<bool> any_zero{false};
  parallel_ranges(static_cast<std::size_t>(w), column_grain(h),
                  [&](std::size_t b0, std::size_t b1) {
    const int x0 = static_cast<int>(b0), n = static_cast<int>(b1 - b0);
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(int32_t);
    std::vector<int32_t> last(n, -1), col(n);
    bool band_zero = false;
    auto front = [&](int y) { return reinterpret_cast<char*>(d.row(y)) + x0 * sizeof(int32_t); };
    for (int y = 0; y < h; ++y) {  // down the rows: the zero above (or at)
      const uint8_t* src = fg.row(y) + static_cast<std::size_t>(x0) * ch;
      for (int x = 0; x < n; ++x) {
        if (!src[static_cast<std::size_t>(x) * ch]) last[x] = y, band_zero = true;
        col[x] = last[x] < 0 ? -1 : y - last[x];
      }
      std::memcpy(front(y), col.data(), bytes);
    }
    if (band_zero) any_zero.store(true, std::memory_order_relaxed);
    std::fill(last.begin(), last.end(), -1);
    for (int y = h - 1; y >= 0; --y) {  // up the rows: the nearer of that and the zero below
      const uint8_t* src = fg.row(y) + static_cast<std::size_t>(x0) * ch;
      std::memcpy(col.data(), front(y), bytes);
      for (int x = 0; x < n; ++x) {
        if (!src[static_cast<std::size_t>(x) * ch]) last[x] = y;
        if (last[x] >= 0 && (col[x] < 0 || last[x] - y < col[x])) col[x] = last[x] - y;
      }
      std::memcpy(front(y), col.data(), bytes);
    }
  });
  if (!any_zero.load()) {
    d.fill(std::numeric_limits<double>::infinity());
    return d;
  }
  // Then every row on its own, side by side: the column distances squared, the row's lower
  // envelope and its roots; small squared distances take their root from a table of the same
  // std::sqrt values.
  constexpr int kRoots = 4096;
  static const std::vector<double> roots = [] {
    std::vector<double> r(kRoots);
    for (int i = 0; i < kRoots; ++i) r[i] = std::sqrt(static_cast<double>(i));
    return r;
  }();
  const bool narrow = std::max(h, w) <= (1 << 20);
  parallel_ranges(static_cast<std::size_t>(h), row_grain(w), [&](std::size_t y0, std::size_t y1) {
    std::vector<int32_t> v(w), col(w);
    std::vector<Frac> z(static_cast<std::size_t>(w) + 1);
    std::vector<int64_t> g(w), d2(w);
    for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
      std::memcpy(col.data(), d.row(y), static_cast<std::size_t>(w) * sizeof(int32_t));
      for (int x = 0; x < w; ++x) {
        const int64_t e = col[x];
        g[x] = e < 0 ? kNone : e * e;
      }
      if (narrow)
        row_values<int64_t>(g.data(), w, v, z, d2.data());
      else
        row_values<__int128>(g.data(), w, v, z, d2.data());
      double* out = d.row(y);
      for (int x = 0; x < w; ++x)
        out[x] = d2[x] < kRoots ? roots[d2[x]] : std::sqrt(static_cast<double>(d2[x]));
    }
  });
  return d;
}

Mask edt_farther(const Mask& fg, double t) {
  const int h = fg.height(), w = fg.width();
  Mask out(h, w, 1, 0);
  if (out.empty() || std::isnan(t)) return out;
  // The test sqrt(double(d2)) > t rises with d2: it holds exactly from d2 = lo on.
  if (t < 0.0) {
    out.fill(1);
    return out;
  }
  constexpr int kReach = 32;
  if (!(t <= kReach)) {
    const Grid<double> d = edt_distance(fg);
    for (std::size_t i = 0; i < d.size(); ++i) out[i] = d[i] > t ? 1 : 0;
    return out;
  }
  int32_t lo = std::max(0, static_cast<int32_t>(std::floor(t * t)) - 2);
  while (!(std::sqrt(static_cast<double>(lo)) > t)) ++lo;
  // Only zero pixels closer than sqrt(lo) can make the test fail, so both offsets lie below
  // reach = ceil(sqrt(lo)) <= kReach + 1; column distances are capped at reach.
  int32_t reach = 0;
  while (reach * reach < lo) ++reach;
  // Rows are padded to whole blocks of kBlock values so that the loops over them have fixed
  // lengths; the padding holds no zero pixel.
  const int wp = (w + kBlock - 1) / kBlock * kBlock;
  const int ch = fg.channels();
  const auto cap = static_cast<uint8_t>(reach);
  // First the distance of every pixel to the nearest zero pixel of its own column (above, at
  // or below), capped at reach, into `out`. Columns are independent: bands of whole blocks of
  // columns run side by side.
  const std::size_t blocks = static_cast<std::size_t>(wp / kBlock);
  const std::size_t block_grain = 1 + (std::size_t{1} << 16) / (std::size_t{kBlock} * h);
  parallel_ranges(blocks, block_grain, [&](std::size_t b0, std::size_t b1) {
    const int x0 = static_cast<int>(b0) * kBlock, nb = static_cast<int>(b1 - b0) * kBlock;
    const int nw = std::min(w, x0 + nb) - x0;  // columns of the picture in the band
    std::vector<uint8_t> src(nb, 0xff), run(nb, cap), col(nb);
    auto load = [&](int y) {
      const uint8_t* s = fg.row(y) + static_cast<std::size_t>(x0) * ch;
      for (int x = 0; x < nw; ++x) src[x] = s[static_cast<std::size_t>(x) * ch] ? 0xff : 0;
    };
    // Down the rows: the distance to the zero above (or at).
    for (int y = 0; y < h; ++y) {
      load(y);
      for (int k = 0; k < nb; k += kBlock) column_step(src.data() + k, run.data() + k, cap);
      std::memcpy(out.row(y) + x0, run.data(), static_cast<std::size_t>(nw));
    }
    // Up the rows: the nearer of that and the zero below.
    std::fill(run.begin(), run.end(), cap);
    std::fill(col.begin(), col.end(), cap);
    for (int y = h - 1; y >= 0; --y) {
      load(y);
      std::memcpy(col.data(), out.row(y) + x0, static_cast<std::size_t>(nw));
      for (int k = 0; k < nb; k += kBlock) {
        column_step(src.data() + k, run.data() + k, cap);
        column_min(run.data() + k, col.data() + k);
      }
      std::memcpy(out.row(y) + x0, col.data(), static_cast<std::size_t>(nw));
    }
  });
  // Then every row on its own: the column distances squared (sums stay below 2 * 33^2, so 16
  // bits hold them), framed by `reach` columns without a zero pixel; the least dx^2 + column
  // distance^2 over |dx| < reach decides. Bands of rows run side by side.
  const int16_t far = static_cast<int16_t>(reach * reach);  // at least lo: never fails the test
  const std::size_t row_grain = 1 + (std::size_t{1} << 16) / static_cast<std::size_t>(wp);
  parallel_ranges(static_cast<std::size_t>(h), row_grain, [&](std::size_t y0, std::size_t y1) {
    std::vector<uint8_t> col(wp, cap), res(wp);
    std::vector<int16_t> sq(static_cast<std::size_t>(wp) + 2 * reach, far), best(wp);
    int16_t* const c = sq.data() + reach;
    for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
      std::memcpy(col.data(), out.row(y), static_cast<std::size_t>(w));
      for (int x0 = 0; x0 < wp; x0 += kBlock)
        column_square(col.data() + x0, col.data() + x0, c + x0);
      std::copy(c, c + wp, best.begin());
      for (int dx = 1; dx < reach; ++dx)
        for (int x0 = 0; x0 < wp; x0 += kBlock)
          min_pair(c + x0 - dx, c + x0 + dx, static_cast<int16_t>(dx * dx), best.data() + x0);
      for (int x0 = 0; x0 < wp; x0 += kBlock)
        at_least(best.data() + x0, static_cast<int16_t>(lo), res.data() + x0);
      std::memcpy(out.row(y), res.data(), static_cast<std::size_t>(w));
    }
  });
  return out;
}

}  // namespace core
