// Region tests, underlap growth and sub-pixel coverage.
#include "vexel_svg/tracer/regions/regions.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/morphology.hpp"
#include "core/numbers.hpp"
#include "core/threads.hpp"

namespace vexel_svg::tracer {

using core::Mask;

bool _thin(const Mask& own, double unit) {
  int u = std::max(1, static_cast<int>(core::rhe(unit)));
  int off = u / 2;
  int h = own.height() > off ? (own.height() - off + u - 1) / u : 0;
  int w = own.width() > off ? (own.width() - off + u - 1) / u : 0;
  Mask padded(h + 2, w + 2, 1, 0);
  int64_t set = 0;
  const std::size_t step = static_cast<std::size_t>(u) * own.channels();
  for (int y = 0; y < h; ++y) {
    const uint8_t* o = own.row(off + y * u) + static_cast<std::size_t>(off) * own.channels();
    uint8_t* p = padded.row(y + 1) + 1;
    for (int x = 0; x < w; ++x) {
      const uint8_t v = o[x * step] ? 1 : 0;
      p[x] = v;
      set += v;
    }
  }
  if (set == 0) return true;
  const double lim = 2.0 * THIN_FILL + 2.0;
  if (h > lim && w > lim && static_cast<double>(set) > 0.5 * static_cast<double>(h) * w) return false;
  // Thin: no pixel lies farther than THIN_FILL from the nearest unset one. A pixel lies that
  // far when every pixel within THIN_FILL of it is set: on row y + dy, those from x - half[dy]
  // to x + half[dy], so the run of set pixels there that ends at x + half[dy] is long enough.
  // Pixels within THIN_FILL of the unset frame never are, so rows and columns within `reach`
  // of the edge need no look; the first far pixel settles it.
  const int reach = static_cast<int>(std::floor(THIN_FILL));
  const int ph = padded.height(), pw = padded.width();
  if (ph <= 2 * reach || pw <= 2 * reach) return true;
  int half[2 * static_cast<int>(THIN_FILL) + 1];
  for (int dy = -reach; dy <= reach; ++dy) {
    int dx = 0;
    while (std::sqrt(static_cast<double>((dx + 1) * (dx + 1) + dy * dy)) <= THIN_FILL) ++dx;
    half[dy + reach] = dx;
  }
  // run(y, x): set pixels in a row ending at x, held up to 255 (more than any window asks).
  Mask run(ph, pw, 1, core::no_fill);
  for (int y = 0; y < ph; ++y) {
    const uint8_t* p = padded.row(y);
    uint8_t* r = run.row(y);
    uint8_t n = 0;
    for (int x = 0; x < pw; ++x) {
      n = p[x] ? static_cast<uint8_t>(n + (n < 255)) : uint8_t{0};
      r[x] = n;
    }
  }
  for (int y = reach; y < ph - reach; ++y)
    for (int x = reach; x < pw - reach; ++x) {
      bool far = true;
      for (int dy = -reach; dy <= reach && far; ++dy) {
        const int hw = half[dy + reach];
        far = run(y + dy, x + hw) >= 2 * hw + 1;
      }
      if (far) return false;
    }
  return true;
}

bool _touches_edge(const Mask& own, const Box& sl, int height, int width) {
  int h = own.height(), w = own.width();
  if (h == 0 || w == 0) return false;
  auto row_any = [&](int y) {
    for (int x = 0; x < w; ++x)
      if (own(y, x)) return true;
    return false;
  };
  auto col_any = [&](int x) {
    for (int y = 0; y < h; ++y)
      if (own(y, x)) return true;
    return false;
  };
  return (sl.y0 == 0 && row_any(0)) || (sl.y1 == height && row_any(h - 1)) ||
         (sl.x0 == 0 && col_any(0)) || (sl.x1 == width && col_any(w - 1));
}

namespace {

// The part of a dilation element (odd sides, centre in the middle) that can reach from one
// pixel of `m` to another: outside pixels read as unset, so no offset of more than the mask's
// height - 1 rows or width - 1 columns ever sets anything. Cut alike on both sides, the centre
// stays in the middle and the dilation gives the same mask; a long thin region no longer pays
// for the whole disk. Nothing when the whole element can reach.
std::optional<Mask> reach_of(const Mask& element, const Mask& m) {
  const int ry = element.height() / 2, rx = element.width() / 2;
  const int cy = std::min(ry, std::max(m.height() - 1, 0)), cx = std::min(rx, std::max(m.width() - 1, 0));
  if (cy == ry && cx == rx) return std::nullopt;
  Mask out(2 * cy + 1, 2 * cx + 1);
  for (int y = 0; y < out.height(); ++y)
    std::copy(element.row(ry - cy + y) + (rx - cx), element.row(ry - cy + y) + (rx + cx + 1), out.row(y));
  return out;
}

// Rows of a region's box are handled in bands of about this many pixels, side by side; a small
// region's box is one band on the caller's thread.
constexpr long long UNDERLAP_BAND = 1 << 18;

// f(b, y0, y1) for every band b of rows y0 .. y1-1 of the bands of an h-row box of `cells`
// pixels, side by side (on the caller's thread alone for one band); returns the band count.
template <class F>
int on_bands(int h, long long cells, F&& f) {
  const int bands = core::row_band_count(h, cells, UNDERLAP_BAND);
  if (bands <= 1) {
    f(0, 0, h);
    return 1;
  }
  core::parallel_for(bands, [&](int b) { f(b, core::row_band_start(h, bands, b), core::row_band_start(h, bands, b + 1)); });
  return bands;
}

// For i < n (the rows do not overlap): dst[i] = 1 where src[i] is set, else 0 (set_where);
// dst[i] |= that (or_where).
void set_where(uint8_t* __restrict dst, const uint8_t* __restrict src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = src[i] != 0;
}
void or_where(uint8_t* __restrict dst, const uint8_t* __restrict src, int n) {
  for (int i = 0; i < n; ++i) dst[i] |= src[i] != 0;
}

// reach[i] kept only where region k or a higher one covers the pixel (top[i] >= k) and own[i]
// is not set, for i < n (reach and own 0 / 1); whether any is kept.
bool keep_candidates(uint8_t* __restrict reach, const int* __restrict top, int k,
                     const uint8_t* __restrict own, int n) {
  uint8_t any = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t v = reach[i] & static_cast<uint8_t>(top[i] >= k) & (own[i] ^ 1);
    reach[i] = v;
    any |= v;
  }
  return any != 0;
}

// What rows of a region's box hold: the box of the pixels that a higher region covers and this
// one does not (empty: cy1 < 0), and whether a pixel is neither this region's nor covered.
struct BandSeen {
  int cy0 = std::numeric_limits<int>::max(), cy1 = -1;
  int cx0 = std::numeric_limits<int>::max(), cx1 = -1;
  bool other = false;
};

// Rows ya .. yb-1 of the box of region k (its first pixel at (y0, x0) of the picture): the
// region's own pixels written as 1 into `mask` and all others as 0, and what the rows hold. A pixel
// counts as covered where region k or a higher one has it (top >= k).
BandSeen own_rows(const Region& reg, int k, int y0, int x0, const core::Grid<int>& top, Mask& mask,
                  int ya, int yb) {
  const int w = mask.width();
  const int oy = reg.sl.y0 - y0, ox = reg.sl.x0 - x0, fw = reg.filled.width();
  BandSeen seen;
  for (int y = ya; y < yb; ++y) {
    uint8_t* o = mask.row(y);
    const bool own = y >= oy && y < oy + reg.filled.height();
    if (own) {
      std::fill(o, o + ox, uint8_t{0});
      set_where(o + ox, reg.filled.row(y - oy), fw);
      std::fill(o + ox + fw, o + w, uint8_t{0});
    } else {
      std::fill(o, o + w, uint8_t{0});
    }
    const int* t = top.row(y0 + y) + x0;
    // Both hold 0 / 1: covered and not own is c & ~o, neither is ~(c | o).
    uint8_t cand = 0, other = 0;
    for (int x = 0; x < w; ++x) {
      const uint8_t c = static_cast<uint8_t>(t[x] >= k);
      cand |= c & (o[x] ^ 1);
      other |= (c | o[x]) ^ 1;
    }
    seen.other = seen.other || other;
    if (cand) {
      int a = 0, b = w - 1;
      while (t[a] < k || o[a]) ++a;
      while (t[b] < k || o[b]) --b;
      seen.cy0 = std::min(seen.cy0, y), seen.cy1 = y;
      seen.cx0 = std::min(seen.cx0, a), seen.cx1 = std::max(seen.cx1, b);
    }
  }
  return seen;
}

// The highest region over each pixel of the picture: the largest k whose filled mask sets it,
// -1 where none does. Bands of rows side by side, each writing its rows in increasing k.
core::Grid<int> top_regions(const std::vector<Region>& regions, int H, int W) {
  core::Grid<int> top(H, W, 1, core::no_fill);
  core::parallel_rows(H, static_cast<long long>(H) * W, UNDERLAP_BAND, [&](int ya, int yb) {
    std::fill(top.row(ya), top.row(ya) + static_cast<std::size_t>(yb - ya) * W, -1);
    for (size_t k = 0; k < regions.size(); ++k) {
      const Region& reg = regions[k];
      const int fy0 = std::max(reg.sl.y0, ya), fy1 = std::min(reg.sl.y0 + reg.filled.height(), yb);
      const int fw = reg.filled.width(), kk = static_cast<int>(k);
      for (int y = fy0; y < fy1; ++y) {
        const uint8_t* f = reg.filled.row(y - reg.sl.y0);
        int* t = top.row(y) + reg.sl.x0;
        for (int x = 0; x < fw; ++x) t[x] = f[x] ? kk : t[x];
      }
    }
  });
  return top;
}

}  // namespace

std::vector<Region> underlap_regions(const std::vector<Region>& regions, int H, int W, int r,
                                     double margin) {
  if (r <= 0 || regions.size() < 2) return regions;
  Mask disk = core::disk(r);
  int grow = r + (margin > 0 ? static_cast<int>(std::ceil(margin)) + 1 : 0);
  // The offsets within `margin` steps of a pixel; every one lies within floor(margin) rows and
  // columns of it.
  std::vector<std::pair<int, int>> within_margin;
  if (margin > 0) {
    const int m = static_cast<int>(std::floor(margin));
    for (int dy = -m; dy <= m; ++dy)
      for (int dx = -m; dx <= m; ++dx)
        if (std::sqrt(static_cast<double>(dy * dy + dx * dx)) <= margin) within_margin.emplace_back(dy, dx);
  }
  // A pixel is covered for region k where k or a region above it has it (ungrown): the top
  // region over it is k or higher. Only pixels outside region k are ever asked whether they are
  // covered, so counting its own changes no answer. Each region's growth reads that picture
  // alone, so the regions grow side by side; a large one lends idle threads to its bands.
  const core::Grid<int> top = top_regions(regions, H, W);
  std::vector<Region> out(regions.size());
  const core::LendIdleThreads lend;
  core::parallel_for(static_cast<int>(regions.size()), [&](int kk) {
    const int k = static_cast<int>(regions.size()) - 1 - kk;
    const Region& reg = regions[k];
    const Box& sl = reg.sl;
    int y0 = std::max(sl.y0 - grow, 0), y1 = std::min(sl.y1 + grow, H);
    int x0 = std::max(sl.x0 - grow, 0), x1 = std::min(sl.x1 + grow, W);
    int h = y1 - y0, w = x1 - x0;
    const long long cells = static_cast<long long>(h) * w;
    // The region's own pixels; the mask holds them alone until the growth goes in. Its bands
    // write every value.
    Mask mask(h, w, 1, core::no_fill);
    const BandSeen all = core::sum_row_bands(
        h, core::row_band_count(h, cells, UNDERLAP_BAND), BandSeen{},
        [&](BandSeen& s, int ya, int yb) { s = own_rows(reg, k, y0, x0, top, mask, ya, yb); },
        [](BandSeen& to, BandSeen&& s) {
          to.cy0 = std::min(to.cy0, s.cy0), to.cy1 = std::max(to.cy1, s.cy1);
          to.cx0 = std::min(to.cx0, s.cx0), to.cx1 = std::max(to.cx1, s.cx1);
          to.other = to.other || s.other;
        });
    // Only pixels under higher regions and outside this one can be added: their box, widened
    // by the disk's reach, is all the dilation needs to see.
    if (all.cy1 >= 0) {
      const int cy0 = all.cy0, cy1 = all.cy1, cx0 = all.cx0, cx1 = all.cx1;
      const Box part{std::max(cy0 - r, 0), std::max(cx0 - r, 0), std::min(cy1 + 1 + r, h),
                     std::min(cx1 + 1 + r, w)};
      Mask near(part.height(), part.width(), 1, core::no_fill);  // copied whole just below
      on_bands(part.height(), static_cast<long long>(part.height()) * part.width(), [&](int, int ya, int yb) {
        for (int y = ya; y < yb; ++y)
          std::copy(mask.row(part.y0 + y) + part.x0, mask.row(part.y0 + y) + part.x1, near.row(y));
      });
      const std::optional<Mask> cut = reach_of(disk, near);
      // Reached pixels; below, within the candidates' box, only those that are added stay.
      Mask reach = core::binary_dilation(near, cut ? *cut : disk);
      near = {};
      // Farther than `margin` from every pixel that nobody at or above covers: no such pixel
      // at any offset within the margin (inside the box). Nothing to keep away from without one.
      const bool any_other = margin > 0 && all.other;
      const auto clear_of_others = [&](int y, int x) {
        for (const auto& [dy, dx] : within_margin) {
          const int yy = y + dy, xx = x + dx;
          if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
          if (top(y0 + yy, x0 + xx) < k) return false;
        }
        return true;
      };
      // Each band reads and writes the mask in its own rows only; the others are told by the
      // covered picture alone.
      const int ch = cy1 + 1 - cy0, cw = cx1 + 1 - cx0;
      on_bands(ch, static_cast<long long>(ch) * cw, [&](int, int ya, int yb) {
        for (int y = cy0 + ya; y < cy0 + yb; ++y) {
          uint8_t* rr = reach.row(y - part.y0) + (cx0 - part.x0);
          if (!keep_candidates(rr, top.row(y0 + y) + x0 + cx0, k, mask.row(y) + cx0, cw)) continue;
          if (any_other)
            for (int i = 0; i < cw; ++i)
              if (rr[i] && !clear_of_others(y, cx0 + i)) rr[i] = 0;
          or_where(mask.row(y) + cx0, rr, cw);
        }
      });
    }
    out[k] = Region{reg.area, Box{y0, x0, y1, x1}, std::move(mask), reg.rgb};
  });
  return out;
}

namespace {

// Per pixel, the row offset to the nearest pixel of one class in the same column within
// `reach` rows (the upper one on a tie), or NONE. The same choice the exact distance transform
// makes inside every column, cut off where the coverage band ends.
template <class T>
struct ColumnNearest {
  static constexpr T NONE = std::numeric_limits<T>::max();
  int h = 0, w = 0;
  std::vector<T> off;

  ColumnNearest(const Mask& filled, uint8_t cls, int reach)
      : h(filled.height()), w(filled.width()), off(static_cast<size_t>(h) * w, NONE) {
    std::vector<int> run(w, -1);
    for (int y = 0; y < h; ++y) {
      const uint8_t* f = filled.row(y);
      T* o = off.data() + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        if ((f[x] != 0) == (cls != 0)) run[x] = y;
        if (run[x] >= 0 && y - run[x] <= reach) o[x] = static_cast<T>(run[x] - y);
      }
    }
    std::fill(run.begin(), run.end(), -1);
    for (int y = h - 1; y >= 0; --y) {
      const uint8_t* f = filled.row(y);
      T* o = off.data() + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        if ((f[x] != 0) == (cls != 0)) run[x] = y;
        if (run[x] < 0 || run[x] - y > reach) continue;
        if (o[x] == NONE || run[x] - y < -static_cast<int>(o[x])) o[x] = static_cast<T>(run[x] - y);
      }
    }
  }
};

// The nearest pixel of the other side for every pixel that has one within `band`: the same
// pixel the exact transform picks (least squared distance, then least column, then least row),
// because every such pixel lies within floor(band) rows and columns.
template <class T, class F>
void near_other_side(const Mask& filled, int reach, double band, F&& visit) {
  const int h = filled.height(), w = filled.width();
  const ColumnNearest<T> of_in(filled, 1, reach), of_out(filled, 0, reach);
  std::vector<int> pre_in(static_cast<size_t>(w) + 1), pre_out(static_cast<size_t>(w) + 1);
  for (int y = 0; y < h; ++y) {
    const T* gi = of_in.off.data() + static_cast<size_t>(y) * w;
    const T* go = of_out.off.data() + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      pre_in[x + 1] = pre_in[x] + (gi[x] != ColumnNearest<T>::NONE);
      pre_out[x + 1] = pre_out[x] + (go[x] != ColumnNearest<T>::NONE);
    }
    const uint8_t* f = filled.row(y);
    for (int x = 0; x < w; ++x) {
      const bool in = f[x] != 0;
      const T* g = in ? go : gi;
      const std::vector<int>& pre = in ? pre_out : pre_in;
      const int q0 = std::max(0, x - reach), q1 = std::min(w - 1, x + reach);
      if (pre[q1 + 1] == pre[q0]) continue;
      int64_t best = -1;
      int bq = -1;
      for (int q = q0; q <= q1; ++q) {
        if (g[q] == ColumnNearest<T>::NONE) continue;
        const int64_t dx = x - q, dy = g[q];
        const int64_t d2 = dx * dx + dy * dy;
        if (best < 0 || d2 < best) best = d2, bq = q;
      }
      const double d = std::sqrt(static_cast<double>(best));
      if (!(d <= band)) continue;
      visit(y, x, in, y + static_cast<int>(g[bq]), bq);
    }
  }
}

// The same visits tile by tile: a pixel can have an other-side pixel within `reach` rows and
// columns only when the tile's window, widened by `reach` on every side, holds both sides, so
// a large region's inside and outside, far from its outline, are never searched. In a tile
// that holds both, the column searches and the choice per pixel are those above, limited to
// the rows and columns the tile's pixels can reach (the same nearest pixels, the same ties).
// Tiles are independent and every visit writes its own pixel: they run side by side.
constexpr int TILE_ROWS = 32, TILE_COLS = 64;

// One row k of a tile window's column offsets as bytes, for n columns: rn[x] becomes k where
// the pixel f[x] is of the class (set when `set`), and then, when `o` is given, o[x] is the
// offset to rn[x] when that lies within `reach` rows, else `none`. Downward (rows in
// increasing order, rn[x] <= k) the offset is rn[x] - k; upward (decreasing, rn[x] >= k) it
// is rn[x] - k only when strictly nearer than what o[x] holds from above (`none`: nothing).
// Differences stay within -127 .. 127: rows count from the window's first, at most 63.
template <bool Down>
void column_offsets(int8_t* __restrict rn, int8_t* __restrict o, const uint8_t* __restrict f, int n,
                    bool set, int8_t k, int8_t reach, int8_t none) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), kv = _mm_set1_epi8(k), rv = _mm_set1_epi8(reach);
  const __m128i nv = _mm_set1_epi8(none), flip = set ? _mm_set1_epi8(-1) : zero;
  const auto blend = [](__m128i m, __m128i a, __m128i b) {  // m ? a : b, bytewise
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
  };
  for (; x + 16 <= n; x += 16) {
    const __m128i fv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + x));
    const __m128i is = _mm_xor_si128(_mm_cmpeq_epi8(fv, zero), flip);
    const __m128i r = blend(is, kv, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rn + x)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rn + x), r);
    if (!o) continue;
    if constexpr (Down) {
      const __m128i far = _mm_cmpgt_epi8(_mm_sub_epi8(kv, r), rv);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), blend(far, nv, _mm_sub_epi8(r, kv)));
    } else {
      const __m128i ov = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + x));
      const __m128i d = _mm_sub_epi8(r, kv);
      const __m128i up = blend(_mm_cmpeq_epi8(ov, nv), ov, _mm_sub_epi8(zero, ov));
      const __m128i take = _mm_andnot_si128(_mm_cmpgt_epi8(d, rv), _mm_cmpgt_epi8(up, d));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), blend(take, d, ov));
    }
  }
#endif
  for (; x < n; ++x) {
    if ((f[x] != 0) == set) rn[x] = k;
    if (!o) continue;
    const int8_t d = static_cast<int8_t>(rn[x] - k);
    if constexpr (Down) {
      o[x] = -d <= reach ? d : none;
    } else {
      const int up = o[x] == none ? none : -o[x];
      if (d <= reach && d < up) o[x] = d;
    }
  }
}
// Beyond this reach the widened windows overlap so much that the whole-box search is quicker.
constexpr int TILED_REACH = 16;

// The nearest other-side pixel of a pixel as one number: squared distance * 64 + (column
// offset + reach), so that the least key is the nearest pixel and, among equally near ones,
// the leftmost (the column's own offset already is the upper of equals). KEY_FAR stands for
// none, and sums saturate there: a pixel that far (squared distance 512 or more) lies beyond
// every band a tiled search serves. A band below TILED_REACH + 1 ends at a squared distance
// of 289; a wider one is tiled only in a box whose h + w <= TILED_REACH, where no two
// pixels lie 512 apart.
constexpr int KEY_SHIFT = 6, KEY_COLUMN = (1 << KEY_SHIFT) - 1, KEY_LANES = 8;
constexpr int16_t KEY_FAR = std::numeric_limits<int16_t>::max();
static_assert(2 * TILED_REACH < KEY_COLUMN &&
              (TILED_REACH + 1) * (TILED_REACH + 1) * (KEY_COLUMN + 1) < KEY_FAR);

// A column's share of a key: its offset's square, shifted; KEY_FAR for none (int8 max).
inline int16_t column_key(int8_t off) {
  return off == std::numeric_limits<int8_t>::max() ? KEY_FAR : static_cast<int16_t>((off * off) << KEY_SHIFT);
}

// For n pixels of one row (n a multiple of KEY_LANES; cls[i] 1 when set, else 0), the least key
// over the columns i - reach .. i + reach: a set pixel reads to_out, the others to_in, both
// holding column_key from `reach` columns left of the first pixel on (n + 2 reach of them).
// Columns are taken nearest first, and a group of pixels stops once every one holds a key that
// no farther column can undercut.
void nearest_keys(const int16_t* to_in, const int16_t* to_out, const uint8_t* cls, int n, int reach,
                  int16_t* keys) {
  const auto step = [reach](int dx) { return static_cast<int16_t>(((dx * dx) << KEY_SHIFT) + dx + reach); };
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < n; i += KEY_LANES) {
    const __m128i c8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cls + i));
    const __m128i out = _mm_cmpeq_epi16(_mm_unpacklo_epi8(c8, zero), zero);  // lanes not set
    const int out_bits = _mm_movemask_epi8(out);
    const bool any_out = out_bits != 0, any_in = out_bits != 0xFFFF;
    const int16_t* a = to_in + i + reach;
    const int16_t* b = to_out + i + reach;
    __m128i ka = _mm_set1_epi16(KEY_FAR), kb = ka;
    const auto take = [&](int dx) {
      const __m128i s = _mm_set1_epi16(step(dx));
      if (any_out) ka = _mm_min_epi16(ka, _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + dx)), s));
      if (any_in) kb = _mm_min_epi16(kb, _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + dx)), s));
    };
    __m128i key;
    for (int k = 0;; ++k) {
      take(-k);
      if (k) take(k);
      key = _mm_or_si128(_mm_and_si128(out, ka), _mm_andnot_si128(out, kb));
      if (k == reach) break;
      const __m128i beyond = _mm_set1_epi16(static_cast<int16_t>(((k + 1) * (k + 1)) << KEY_SHIFT));
      if (_mm_movemask_epi8(_mm_cmplt_epi16(key, beyond)) == 0xFFFF) break;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + i), key);
  }
#else
  for (int i = 0; i < n; ++i) {
    const int16_t* g = (cls[i] ? to_out : to_in) + i + reach;
    int best = KEY_FAR;
    for (int dx = -reach; dx <= reach; ++dx) best = std::min(best, std::min<int>(KEY_FAR, g[dx] + step(dx)));
    keys[i] = static_cast<int16_t>(best);
  }
#endif
}

// The largest d2 in 0 .. most with sqrt(d2) <= band, -1 for none (a band below 0 or NaN).
int squares_within(double band, int most) {
  const auto in = [band](int d2) { return std::sqrt(static_cast<double>(d2)) <= band; };
  if (!in(0)) return -1;
  int lo = 0, hi = most;  // in(lo); the answer lies in lo .. hi
  while (lo < hi) {
    const int mid = lo + (hi - lo + 1) / 2;
    if (in(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

template <class F>
void near_other_side_tiled(const Mask& filled, int reach, double band, F&& visit) {
  const int h = filled.height(), w = filled.width();
  const int nbx = (w + TILE_COLS - 1) / TILE_COLS, nby = (h + TILE_ROWS - 1) / TILE_ROWS;
  // Per row and block of TILE_COLS columns: bit 1 when a pixel is set, bit 2 when one is not.
  std::vector<uint8_t> sides(static_cast<size_t>(h) * nbx);
  core::parallel_rows(h, static_cast<long long>(h) * w, 1 << 18, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const uint8_t* f = filled.row(y);
      for (int b = 0; b < nbx; ++b) {
        const int x0 = b * TILE_COLS, x1 = std::min(w, x0 + TILE_COLS);
        uint8_t any = 0, all = 1;
        for (int x = x0; x < x1; ++x) {
          const uint8_t v = f[x] != 0;
          any |= v;
          all &= v;
        }
        sides[static_cast<size_t>(y) * nbx + b] = static_cast<uint8_t>(any | (all ? 0 : 2));
      }
    }
  });
  // Column offsets fit in a byte: at most `reach` (<= TILED_REACH) rows, and row numbers
  // counted from the window's first row stay below 2 * TILE_ROWS.
  static_assert(TILED_REACH < 32 && TILE_ROWS + 2 * TILED_REACH <= 64);
  constexpr int8_t NONE = std::numeric_limits<int8_t>::max();
  // sqrt(d2) <= band holds for every squared distance d2 up to `within` and for none beyond,
  // as the rounded root only grows with d2: one comparison per pixel instead of a root.
  const int within = squares_within(band, KEY_FAR >> KEY_SHIFT);
  const auto tile_row = [&](int ty) {
    // A copy of the visitor for each row of tiles: what it remembers between visits stays
    // with the thread that runs the row.
    std::decay_t<F> mine = visit;
    const int y0 = ty * TILE_ROWS, y1 = std::min(h, y0 + TILE_ROWS);
    const int wy0 = std::max(0, y0 - reach), wy1 = std::min(h, y1 + reach);
    std::vector<int8_t> off_in, off_out, run;
    std::vector<int16_t> to_in, to_out, keys;
    std::vector<uint8_t> is_set;
    const int8_t reach8 = static_cast<int8_t>(reach);
    for (int tx = 0; tx < nbx; ++tx) {
      const int x0 = tx * TILE_COLS, x1 = std::min(w, x0 + TILE_COLS);
      const int wx0 = std::max(0, x0 - reach), wx1 = std::min(w, x1 + reach);
      uint8_t seen = 0;
      for (int y = wy0; y < wy1 && seen != 3; ++y)
        for (int b = wx0 / TILE_COLS; b <= (wx1 - 1) / TILE_COLS; ++b)
          seen |= sides[static_cast<size_t>(y) * nbx + b];
      if (seen != 3) continue;
      // Column offsets for the tile's rows over the window's columns, as ColumnNearest makes
      // them from the window's rows, which hold every pixel within `reach` rows. Rows count
      // from wy0; a column with no pixel of the class yet holds a row far enough away that no
      // offset within `reach` comes of it.
      const int cw = wx1 - wx0, th = y1 - y0;
      const auto columns = [&](std::vector<int8_t>& off, bool cls) {
        off.assign(static_cast<size_t>(th) * cw, NONE);
        run.assign(static_cast<size_t>(cw), static_cast<int8_t>(-64));
        for (int y = wy0; y < y1; ++y)
          column_offsets<true>(run.data(), y >= y0 ? off.data() + static_cast<size_t>(y - y0) * cw : nullptr,
                               filled.row(y) + wx0, cw, cls, static_cast<int8_t>(y - wy0), reach8, NONE);
        run.assign(static_cast<size_t>(cw), static_cast<int8_t>(127));
        for (int y = wy1 - 1; y >= y0; --y)
          column_offsets<false>(run.data(), y < y1 ? off.data() + static_cast<size_t>(y - y0) * cw : nullptr,
                                filled.row(y) + wx0, cw, cls, static_cast<int8_t>(y - wy0), reach8, NONE);
      };
      columns(off_in, true);
      columns(off_out, false);
      // One row of the tile at a time: per column from `reach` left of the tile's first one,
      // the keys that lead to each side's nearest pixel there, then the least key per pixel.
      const int tw = x1 - x0, lanes = (tw + KEY_LANES - 1) / KEY_LANES * KEY_LANES;
      const size_t span = static_cast<size_t>(lanes) + 2 * reach;
      to_in.resize(span), to_out.resize(span), keys.resize(static_cast<size_t>(lanes));
      is_set.assign(static_cast<size_t>(lanes), 0);
      for (int y = y0; y < y1; ++y) {
        const int8_t* gi = off_in.data() + static_cast<size_t>(y - y0) * cw;
        const int8_t* go = off_out.data() + static_cast<size_t>(y - y0) * cw;
        // Entry j stands for column x0 - reach + j; those outside the window hold none.
        const int first = x0 - reach;
        const size_t jb = static_cast<size_t>(wx0 - first), je = std::min(span, static_cast<size_t>(wx1 - first));
        std::fill(to_in.begin(), to_in.begin() + jb, KEY_FAR);
        std::fill(to_out.begin(), to_out.begin() + jb, KEY_FAR);
        for (size_t j = jb; j < je; ++j) {
          to_in[j] = column_key(gi[j - jb]);
          to_out[j] = column_key(go[j - jb]);
        }
        std::fill(to_in.begin() + je, to_in.end(), KEY_FAR);
        std::fill(to_out.begin() + je, to_out.end(), KEY_FAR);
        const uint8_t* f = filled.row(y);
        for (int i = 0; i < tw; ++i) is_set[i] = f[x0 + i] != 0;
        nearest_keys(to_in.data(), to_out.data(), is_set.data(), lanes, reach, keys.data());
        for (int i = 0; i < tw; ++i) {
          const int16_t key = keys[i];
          if (key == KEY_FAR || (key >> KEY_SHIFT) > within) continue;
          const int x = x0 + i, q = x + (key & KEY_COLUMN) - reach;
          const bool in = is_set[i] != 0;
          mine(y, x, in, y + (in ? go : gi)[q - wx0], q);
        }
      }
    }
  };
  core::parallel_rows(nby, static_cast<long long>(h) * w, 1 << 18, [&](int t0, int t1) {
    for (int ty = t0; ty < t1; ++ty) tile_row(ty);
  });
}

}  // namespace

core::Grid<float> coverage(const Mask& filled, const core::Labels& lbl, const core::Grid<float>& col,
                           const core::Grid<float>& means, double band, int oy, int ox) {
  const int h = filled.height(), w = filled.width();
  // Every value is set from the mask below before any estimate changes it: bands of rows side
  // by side, each counting its set pixels.
  core::Grid<float> soft(h, w, 1, core::no_fill);
  const auto set_values = [&](size_t& n_set, int y0, int y1) {
    const uint8_t* f = filled.data();
    float* o = soft.data();
    size_t i = static_cast<size_t>(y0) * w;
    const size_t end = static_cast<size_t>(y1) * w;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_castps_si128(_mm_set1_ps(1.0f));
    for (; i + 16 <= end; i += 16) {
      const __m128i set = _mm_xor_si128(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f + i)), zero), _mm_set1_epi8(-1));
      n_set += static_cast<size_t>(std::popcount(static_cast<unsigned>(_mm_movemask_epi8(set))));
      const __m128i lo = _mm_unpacklo_epi8(set, set), hi = _mm_unpackhi_epi8(set, set);
      const __m128i q[4] = {_mm_unpacklo_epi16(lo, lo), _mm_unpackhi_epi16(lo, lo),
                            _mm_unpacklo_epi16(hi, hi), _mm_unpackhi_epi16(hi, hi)};
      for (int k = 0; k < 4; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i + 4 * k), _mm_and_si128(q[k], one));
    }
#endif
    for (; i < end; ++i) {
      const bool in = f[i] != 0;
      o[i] = in ? 1.0f : 0.0f;
      n_set += in;
    }
  };
  const size_t n_in = core::sum_row_bands(
      h, core::row_band_count(h, static_cast<long long>(h) * w, 1 << 18), size_t{0}, set_values,
      [](size_t& total, size_t part) { total += part; });
  // The other side is at least one pixel away: a band below 1 (or no number) changes nothing.
  if (n_in == 0 || n_in == filled.size() || !(band >= 1.0)) return soft;
  const float min2 = static_cast<float>(SUBPIXEL_MIN_RGB * SUBPIXEL_MIN_RGB);
  // What one pair of labels (inside, outside) gives every pixel between them; neighbouring
  // pixels mostly ask for the pair asked for last.
  struct Pair {
    int la = -1, lb = -1;
    bool apart = false;  // the means lie farther apart than SUBPIXEL_MIN_RGB
    float b[3], ab[3], n2, most;
  };
  auto estimate = [&, pair = Pair{}](int y, int x, bool in, int ny, int nx) mutable {
    int iy_in = in ? y : ny, ix_in = in ? x : nx;
    int iy_out = in ? ny : y, ix_out = in ? nx : x;
    int la = lbl(oy + iy_in, ox + ix_in), lb = lbl(oy + iy_out, ox + ix_out);
    if (la < 0 || lb < 0 || la >= means.height() || lb >= means.height()) return;
    if (la != pair.la || lb != pair.lb) {
      pair.la = la, pair.lb = lb;
      float* ab = pair.ab;
      for (int k = 0; k < 3; ++k) {
        pair.b[k] = means(lb, k);
        ab[k] = means(la, k) - pair.b[k];
      }
      pair.n2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
      pair.apart = pair.n2 > min2;
      pair.most = static_cast<float>(SUBPIXEL_RESID) * std::sqrt(pair.n2);
    }
    if (!pair.apart) return;
    const float* b = pair.b;
    const float* ab = pair.ab;
    float c[3];
    for (int k = 0; k < 3; ++k) c[k] = col(oy + y, ox + x, k);
    float dot = (c[0] - b[0]) * ab[0] + (c[1] - b[1]) * ab[1] + (c[2] - b[2]) * ab[2];
    float t = dot / pair.n2;
    float r0 = c[0] - b[0] - t * ab[0], r1 = c[1] - b[1] - t * ab[1], r2 = c[2] - b[2] - t * ab[2];
    float resid = std::sqrt(r0 * r0 + r1 * r1 + r2 * r2);
    bool ok = resid < pair.most && std::isfinite(t);
    if (ok) soft(y, x) = std::clamp(t, 0.0f, 1.0f);
  };
  // Nothing in the box lies farther apart than h + w steps.
  const int reach = static_cast<int>(std::min(std::floor(band), static_cast<double>(h + w)));
  if (reach <= TILED_REACH)
    near_other_side_tiled(filled, reach, band, estimate);
  else if (reach < std::numeric_limits<int8_t>::max())
    near_other_side<int8_t>(filled, reach, band, estimate);
  else
    near_other_side<int32_t>(filled, reach, band, estimate);
  return soft;
}

}  // namespace vexel_svg::tracer
