#include "vexel_svg/tracer/palette/antialias.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/bytes.hpp"
#include "core/errors.hpp"
#include "core/filters.hpp"
#include "core/labeling.hpp"
#include "core/threads.hpp"
#include "core/whole.hpp"
#include "vexel_svg/tracer/input/window.hpp"

namespace vexel_svg::tracer {

namespace {

using Bits = uint64_t;
// Per-pixel lists made without filling: every entry is written before it is read, and the pages
// are first touched by the threads that write them.
template <class T>
using Unfilled = std::vector<T, core::DefaultInitAllocator<T>>;
using Coords = Unfilled<int>;

// Which inks occur within the (2r + 1)-square around each listed pixel, clipped at the border,
// as `words` 64-bit sets per pixel: the union of the sets of the window's columns, each column's
// set taken over the window's rows. The listed pixels are in raster order; per row, the columns
// their windows reach are made first, row by row of the window (each label row read along its
// length), then every pixel joins its window's columns. Each pixel's sets depend on the labels
// alone: blocks of pixels are done side by side, `present` filled for the pixels p0 .. p1-1.
void presence_of(const core::Labels& lbl, int n_ink, int r, const Coords& ys, const Coords& xs,
                 int words, std::size_t p0, std::size_t p1, Unfilled<Bits>& present) {
  const int h = lbl.height(), w = lbl.width();
  std::vector<Bits> column(static_cast<std::size_t>(w) * words);
  for (std::size_t a = p0; a < p1;) {
    const int y = ys[a];
    std::size_t b = a + 1;
    while (b < p1 && ys[b] == y) ++b;
    const int top = std::max(0, y - r), bottom = std::min(h - 1, y + r);
    // The row's pixels' windows as spans of columns: overlapping windows join.
    for (std::size_t q = a; q < b;) {
      const int c0 = std::max(0, xs[q] - r);
      int c1 = std::min(w - 1, xs[q] + r);
      std::size_t e = q + 1;
      while (e < b && xs[e] - r <= c1 + 1) c1 = std::min(w - 1, xs[e++] + r);
      Bits* col = &column[static_cast<std::size_t>(c0) * words];
      const std::size_t cells = static_cast<std::size_t>(c1 - c0 + 1) * words;
      std::fill(col, col + cells, Bits{0});
      for (int yy = top; yy <= bottom; ++yy) {
        const int32_t* l = lbl.row(yy);
        if (words == 1) {
          for (int x = c0; x <= c1; ++x) {
            const auto k = static_cast<uint32_t>(l[x]);  // the untraced and negatives: none
            col[x - c0] |= k < static_cast<uint32_t>(n_ink) ? Bits{1} << k : Bits{0};
          }
        } else {
          for (int x = c0; x <= c1; ++x) {
            const int32_t k = l[x];
            if (k >= 0 && k < n_ink)
              col[static_cast<std::size_t>(x - c0) * words + k / 64] |= Bits{1} << (k % 64);
          }
        }
      }
      for (; q < e; ++q) {
        Bits* out = &present[q * words];
        const int x0 = std::max(0, xs[q] - r), x1 = std::min(w - 1, xs[q] + r);
        if (words == 1) {
          Bits u = 0;
          for (int x = x0; x <= x1; ++x) u |= column[x];
          out[0] = u;
        } else {
          std::fill(out, out + words, Bits{0});
          for (int x = x0; x <= x1; ++x)
            for (int k = 0; k < words; ++k) out[k] |= column[static_cast<std::size_t>(x) * words + k];
        }
      }
    }
    a = b;
  }
}

// Blocks of `per` listed pixels for work done side by side: at least 4096 pixels, and enough
// that a block's work (`cost` steps a pixel) outweighs starting a thread for it.
std::size_t block_pixels(std::size_t cost) {
  return std::max<std::size_t>(4096, (std::size_t{1} << 17) / std::max<std::size_t>(cost, 1));
}
int blocks_of(std::size_t n, std::size_t per) { return static_cast<int>((n + per - 1) / per); }

Unfilled<Bits> presence(const core::Labels& lbl, int n_ink, int r, const Coords& ys,
                        const Coords& xs, int words) {
  Unfilled<Bits> present(ys.size() * words);
  const std::size_t n = ys.size();
  // A pixel joins the sets of 2r + 1 columns.
  const std::size_t per = block_pixels(static_cast<std::size_t>(2 * r + 1) * words);
  core::parallel_for(blocks_of(n, per), [&](int b) {
    presence_of(lbl, n_ink, r, ys, xs, words, b * per, std::min(n, (b + 1) * per), present);
  });
  return present;
}

// uniform_windows of the box `b` of `lbl` as a picture of its own (windows clipped at the box's
// edges), rows y0 .. y1-1 of the box into `out` (b.height() x b.width()).
// Per row: where the run of equal labels through x starts, so the row's window is one label
// when the run through its right end starts at or before its left end. Down the columns: where
// the run of rows with one-label windows and equal labels ending at row y starts. A band of
// rows needs only the rows its windows reach: a run that starts above those rows starts above
// every window top the band asks about.
void uniform_band(const core::Labels& lbl, const core::Box& b, int size, int y0, int y1,
                  core::Mask& out) {
  const int h = b.height(), w = b.width();
  const int before = size / 2, after = size - 1 - size / 2;
  const int c0 = std::max(0, y0 - before), c1 = std::min(h, y1 + after);
  std::vector<int> run(w), down(w, 0);
  std::vector<uint8_t> flat(w, 0);
  auto emit = [&](int y) {
    const int top = std::max(0, y - before);
    uint8_t* o = out.row(y);
    for (int x = 0; x < w; ++x) o[x] = flat[x] && down[x] <= top;
  };
  for (int yy = c0; yy < c1; ++yy) {
    const int32_t* r = lbl.row(b.y0 + yy) + b.x0;
    run[0] = 0;
    for (int x = 1; x < w; ++x) run[x] = r[x] == r[x - 1] ? run[x - 1] : x;
    const int32_t* up = yy > c0 ? lbl.row(b.y0 + yy - 1) + b.x0 : nullptr;
    for (int x = 0; x < w; ++x) {
      // flat[x] still holds the row above.
      down[x] = up && flat[x] && r[x] == up[x] ? down[x] : yy;
      flat[x] = run[std::min(w - 1, x + after)] <= std::max(0, x - before);
    }
    if (yy - after >= y0) emit(yy - after);
  }
  // The last rows' windows end at the bottom row.
  if (c1 == h)
    for (int y = std::max(y0, h - after); y < y1; ++y) emit(y);
}

}  // namespace

core::Mask uniform_windows(const core::Labels& lbl, int size) {
  if (size < 1) throw core::ValueError("window size must be at least 1");
  const int h = lbl.height(), w = lbl.width();
  core::Mask out(h, w);
  if (h == 0 || w == 0) return out;
  // Bands of output rows side by side.
  core::parallel_rows(h, static_cast<long long>(h) * w, 1 << 17, [&](int y0, int y1) {
    uniform_band(lbl, core::Box{0, 0, h, w}, size, y0, y1, out);
  });
  return out;
}

namespace {

// The pixels of `ys`/`xs` that lie in a part of their own ink narrower than the t x t square:
// where the opening (minimum then maximum filter of size t) of their ink's mask is 0.
Unfilled<uint8_t> thin_pixels(const core::Labels& lbl, int t, const Coords& ys,
                              const Coords& xs) {
  Unfilled<uint8_t> thin(ys.size());
  // Odd windows are centred, so a uniform window (one wholly of one label, the label at the
  // window's own position) that the pixel's maximum window reaches also contains the pixel and
  // carries its ink: any uniform window will do (the maximum filter's mirrored border only
  // repeats positions of the clipped window). Even windows are off-centre: look for a uniform
  // window of the pixel's own ink among the maximum window's positions.
  // The windows are found only near the listed pixels: per row of 64 x 64 tiles, for each run
  // of tiles holding listed pixels, over the box of the positions their maximum windows reach,
  // from the labels of that box grown by the reach of a window again (or up to the picture's
  // border, where the windows are clipped alike). Tile rows side by side.
  const bool any_ink = t % 2 == 1;
  const int before = t / 2, after = t - 1 - t / 2, h = lbl.height(), w = lbl.width();
  constexpr int T = 64;
  const int th = (h + T - 1) / T, tw = (w + T - 1) / T;
  core::parallel_for(th, [&](int ty) {
    const int y0 = ty * T, y1 = std::min(h, y0 + T);
    const std::size_t p0 = std::lower_bound(ys.begin(), ys.end(), y0) - ys.begin();
    const std::size_t p1 = std::lower_bound(ys.begin() + p0, ys.end(), y1) - ys.begin();
    if (p0 == p1) return;
    std::vector<uint8_t> used(tw, 0);
    for (std::size_t p = p0; p < p1; ++p) used[xs[p] / T] = 1;
    std::vector<int> run_of(tw, -1);
    std::vector<core::Box> at;  // per run: the positions' box
    std::vector<core::Mask> uniform;  // per run: over the labels' box, offset below
    std::vector<core::Box> from;
    // Odd windows, per run: how many uniform windows lie above and left of each position of
    // the labels' box (one row and column more), so that a window's count takes four reads.
    std::vector<std::vector<int32_t>> before_of;
    for (int tx = 0; tx < tw;) {
      if (!used[tx]) {
        ++tx;
        continue;
      }
      int tx1 = tx + 1;
      while (tx1 < tw && used[tx1]) ++tx1;
      const core::Box pos{std::max(0, y0 - before), std::max(0, tx * T - before),
                          std::min(h, y1 + after), std::min(w, tx1 * T + after)};
      const core::Box lab{std::max(0, pos.y0 - before), std::max(0, pos.x0 - before),
                          std::min(h, pos.y1 + after), std::min(w, pos.x1 + after)};
      core::Mask u(lab.height(), lab.width());
      uniform_band(lbl, lab, t, 0, lab.height(), u);
      for (int x = tx; x < tx1; ++x) run_of[x] = static_cast<int>(uniform.size());
      if (any_ink) {
        const int uh = u.height(), uw = u.width();
        std::vector<int32_t> cnt(static_cast<std::size_t>(uh + 1) * (uw + 1), 0);
        for (int yy = 0; yy < uh; ++yy) {
          const uint8_t* ur = u.row(yy);
          const int32_t* up = &cnt[static_cast<std::size_t>(yy) * (uw + 1)];
          int32_t* cr = &cnt[static_cast<std::size_t>(yy + 1) * (uw + 1)];
          int32_t line = 0;
          for (int xx = 0; xx < uw; ++xx) {
            line += ur[xx] != 0;
            cr[xx + 1] = up[xx + 1] + line;
          }
        }
        before_of.push_back(std::move(cnt));
      }
      uniform.push_back(std::move(u));
      from.push_back(lab);
      tx = tx1;
    }
    for (std::size_t p = p0; p < p1; ++p) {
      const int y = ys[p], x = xs[p], k = lbl(y, x);
      const core::Mask& u = uniform[run_of[x / T]];
      const core::Box& lab = from[run_of[x / T]];
      const int x0 = std::max(0, x - before), x1 = std::min(w - 1, x + after);
      if (any_ink) {
        const std::vector<int32_t>& cnt = before_of[run_of[x / T]];
        const std::size_t cw = static_cast<std::size_t>(lab.width()) + 1;
        const std::size_t r0 = static_cast<std::size_t>(std::max(0, y - before) - lab.y0) * cw,
                          r1 = static_cast<std::size_t>(std::min(h - 1, y + after) + 1 - lab.y0) * cw;
        const int c0 = x0 - lab.x0, c1 = x1 + 1 - lab.x0;
        thin[p] = cnt[r1 + c1] - cnt[r1 + c0] - cnt[r0 + c1] + cnt[r0 + c0] == 0;
        continue;
      }
      bool found = false;
      for (int yy = std::max(0, y - before); yy <= std::min(h - 1, y + after) && !found; ++yy) {
        const uint8_t* ur = u.row(yy - lab.y0) - lab.x0;
        const int32_t* l = lbl.row(yy);
        for (int xx = x0; xx <= x1; ++xx)
          if (ur[xx] && (any_ink || l[xx] == k)) {
            found = true;
            break;
          }
      }
      thin[p] = !found;
    }
  });
  return thin;
}

inline float norm3(float a, float b, float c) { return std::sqrt(a * a + b * b + c * c); }

// The pair search of resolve_antialias. Far beyond the rounding of distances of colours within
// 0..255 in float.
constexpr float kSlack = 0.05f;
constexpr int kLanes = 4;

// The blend segments of the ink pairs.
struct Segments {
  int n = 0, np = 0;  // inks, and inks padded to whole chunks of lanes
  // Per pair i < j (at i * n + j): the direction ink j - ink i and its squared length.
  std::vector<float> v, vv;
  // Row i (at i * np), per j: the segment's unit direction and its length where j > i and it
  // spans one, else a length of -inf (a pair the search never tries).
  std::vector<float> u0, u1, u2, len;
};

Segments segments_of(const std::vector<float>& ink, int n) {
  Segments sg;
  sg.n = n;
  sg.np = (n + kLanes - 1) / kLanes * kLanes;
  sg.v.assign(static_cast<std::size_t>(n) * n * 3, 0.0f);
  sg.vv.assign(static_cast<std::size_t>(n) * n, 0.0f);
  const std::size_t cells = static_cast<std::size_t>(n) * sg.np;
  sg.u0.assign(cells, 0.0f), sg.u1.assign(cells, 0.0f), sg.u2.assign(cells, 0.0f);
  sg.len.assign(cells, -std::numeric_limits<float>::infinity());
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      const std::size_t pair = static_cast<std::size_t>(i) * n + j;
      float* v = &sg.v[pair * 3];
      for (int c = 0; c < 3; ++c) v[c] = ink[3 * j + c] - ink[3 * i + c];
      sg.vv[pair] = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
      if (sg.vv[pair] < 1e-6f) continue;  // equal ink colours span no segment
      const std::size_t at = static_cast<std::size_t>(i) * sg.np + j;
      sg.len[at] = std::sqrt(sg.vv[pair]);
      sg.u0[at] = v[0] / sg.len[at], sg.u1[at] = v[1] / sg.len[at], sg.u2[at] = v[2] / sg.len[at];
    }
  return sg;
}

// The pixel's nearest blend so far: its distance (margin included; at the start the distance to
// its own ink), the pair that gave it (none at the start) and the ink it gives.
struct Nearest {
  float dist;
  int i, j;
  int32_t lbl;
};

// Pair (i, j) as one step of the search for colour xi with margin pm: the nearest point of its
// segment, plus the margin, replaces `best` when nearer, or as near and from an earlier pair
// in (i, j) order. So the pixel ends with the nearest pair, the first of the nearest ones, in
// whatever order its pairs are tried: the outcome of visiting them all in ascending order,
// each replacing only a farther one.
inline void try_pair(const Segments& sg, const float* ink, const float* xi, float pm, int i,
                     int j, Nearest& best) {
  const std::size_t pair = static_cast<std::size_t>(i) * sg.n + j;
  const float vv = sg.vv[pair];
  const float* v = &sg.v[pair * 3];
  const float* s = &ink[3 * i];
  const float d0 = xi[0] - s[0], d1 = xi[1] - s[1], d2 = xi[2] - s[2];
  float t = (d0 * v[0] + d1 * v[1] + d2 * v[2]) / vv;
  t = std::clamp(t, 0.0f, 1.0f);
  const float dist =
      norm3(xi[0] - (s[0] + t * v[0]), xi[1] - (s[1] + t * v[1]), xi[2] - (s[2] + t * v[2])) + pm;
  if (dist < best.dist ||
      (dist == best.dist && best.i >= 0 && (i < best.i || (i == best.i && j < best.j))))
    best = {dist, i, j, t < 0.5f ? i : j};
}

// The distances of colour xi to the inks k .. k + kLanes - 1 (channels in `ink_c`) into out.
inline void ink_distances(const float* xi, const std::vector<float>* ink_c, int k, float* out) {
#if defined(__SSE2__)
  const __m128 e0 = _mm_sub_ps(_mm_set1_ps(xi[0]), _mm_loadu_ps(&ink_c[0][k]));
  const __m128 e1 = _mm_sub_ps(_mm_set1_ps(xi[1]), _mm_loadu_ps(&ink_c[1][k]));
  const __m128 e2 = _mm_sub_ps(_mm_set1_ps(xi[2]), _mm_loadu_ps(&ink_c[2][k]));
  const __m128 sq =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(e0, e0), _mm_mul_ps(e1, e1)), _mm_mul_ps(e2, e2));
  _mm_storeu_ps(out, _mm_sqrt_ps(sq));
#else
  for (int l = 0; l < kLanes; ++l)
    out[l] = norm3(xi[0] - ink_c[0][k + l], xi[1] - ink_c[1][k + l], xi[2] - ink_c[2][k + l]);
#endif
}

// Row i's lanes j = c .. c + kLanes - 1 (as bits) whose segment may lie within sqrt(reach) of
// the colour at d (from ink i; dd its squared length): the squared distance to the segment's
// point nearest to it, measured along the unit direction, is at most `reach`. Not a lane where
// the length is -inf.
inline unsigned lanes_within(const float* u0, const float* u1, const float* u2, const float* len,
                             int c, const float* d, float dd, float reach) {
#if defined(__SSE2__)
  const __m128 along = _mm_add_ps(
      _mm_add_ps(_mm_mul_ps(_mm_set1_ps(d[0]), _mm_loadu_ps(u0 + c)),
                 _mm_mul_ps(_mm_set1_ps(d[1]), _mm_loadu_ps(u1 + c))),
      _mm_mul_ps(_mm_set1_ps(d[2]), _mm_loadu_ps(u2 + c)));
  const __m128 at = _mm_min_ps(_mm_max_ps(along, _mm_setzero_ps()), _mm_loadu_ps(len + c));
  const __m128 sq = _mm_add_ps(_mm_sub_ps(_mm_set1_ps(dd), _mm_mul_ps(_mm_add_ps(at, at), along)),
                               _mm_mul_ps(at, at));
  return static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(sq, _mm_set1_ps(reach))));
#else
  unsigned m = 0;
  for (int l = c; l < c + kLanes; ++l) {
    const float along = d[0] * u0[l] + d[1] * u1[l] + d[2] * u2[l];
    const float at = std::min(std::max(along, 0.0f), len[l]);
    m |= (dd - (at + at) * along + at * at <= reach ? 1u : 0u) << (l - c);
  }
  return m;
#endif
}

// The pairs' segments by colour: cubes of kSide per channel over 0..256, and for a cube where
// enough pixels lie, every pair with a segment, ordered by the distance from the cube's centre
// to the segment (with many pairs, up to kFarthest: beyond it the list is cut). A segment lies
// at least that distance less the colour's distance from the centre away from a colour (the
// triangle inequality), so a pixel walks its cube's list until that lower bound passes the
// current reach and may stop there: every pair after it lies farther.
struct PairIndex {
  static constexpr int kSide = 16, kPer = 256 / kSide, kCubes = kPer * kPer * kPer;
  // Lists of more than kWhole pairs stop at the pairs kFarthest from the centre.
  static constexpr std::size_t kWhole = 128;
  static constexpr float kFarthest = 96.0f;
  struct Entry {
    float at;       // the distance from the centre to the segment
    uint32_t pair;  // i << 16 | j
  };
  std::vector<std::vector<Entry>> lists;
  std::vector<int32_t> list;  // per cube: its list in `lists`, or -1 without one
  std::vector<uint8_t> cut;   // per cube: its list stops short of some pairs
};

// The cube of colour xi, or -1 outside 0..256.
inline int cube_of(const float* xi) {
  int c = 0;
  for (int k = 0; k < 3; ++k) {
    if (!(xi[k] >= 0.0f && xi[k] < 256.0f)) return -1;
    c = c * PairIndex::kPer + static_cast<int>(xi[k]) / PairIndex::kSide;
  }
  return c;
}

inline void cube_centre(int cube, float* c) {
  for (int k = 2; k >= 0; --k, cube /= PairIndex::kPer)
    c[k] = static_cast<float>((cube % PairIndex::kPer) * PairIndex::kSide) + 0.5f * PairIndex::kSide;
}

// Lists for the cubes where at least `min_pixels` of the listed pixels (counted on every eighth)
// lie. An empty index when no cube has that many, or when the lists would take much memory.
PairIndex pair_index(const Segments& sg, const std::vector<float>& ink, const core::Grid<float>& rgb,
                     const Coords& ys, const Coords& xs) {
  PairIndex ix;
  std::vector<uint32_t> pairs;
  for (int i = 0; i < sg.n; ++i)
    for (int j = i + 1; j < sg.n; ++j)
      if (sg.len[static_cast<std::size_t>(i) * sg.np + j] > 0.0f) pairs.push_back(i << 16 | j);
  if (pairs.empty() || sg.n >= (1 << 16)) return ix;
  constexpr int kStride = 8;
  // A list pays once the pixels' full scans it spares outweigh making it.
  const int min_pixels = 4;
  // The counts in blocks of the list side by side, each block's own added up after.
  constexpr std::size_t kBlock = std::size_t{1} << 18;  // a multiple of the stride
  const int blocks = static_cast<int>((ys.size() + kBlock - 1) / kBlock);
  std::vector<std::vector<int32_t>> block_seen(blocks);
  core::parallel_for(blocks, [&](int b) {
    std::vector<int32_t>& seen = block_seen[b];
    seen.assign(PairIndex::kCubes, 0);
    const std::size_t end = std::min(ys.size(), (b + 1) * kBlock);
    for (std::size_t p = b * kBlock; p < end; p += kStride) {
      const float xi[3] = {rgb(ys[p], xs[p], 0), rgb(ys[p], xs[p], 1), rgb(ys[p], xs[p], 2)};
      const int c = cube_of(xi);
      if (c >= 0) ++seen[c];
    }
  });
  std::vector<int32_t> seen(PairIndex::kCubes, 0);
  for (const std::vector<int32_t>& bs : block_seen)
    for (int c = 0; c < PairIndex::kCubes; ++c) seen[c] += bs[c];
  std::vector<int> cubes;
  for (int c = 0; c < PairIndex::kCubes; ++c)
    if (seen[c] >= min_pixels) cubes.push_back(c);
  if (cubes.empty() || cubes.size() * pairs.size() > (std::size_t{1} << 23)) return ix;
  // Each cube's list, side by side.
  const std::size_t np = pairs.size();
  ix.lists.resize(cubes.size());
  core::parallel_for(static_cast<int>(cubes.size()), [&](int b) {
    float c[3];
    cube_centre(cubes[b], c);
    std::vector<PairIndex::Entry>& e = ix.lists[b];
    for (const uint32_t ij : pairs) {
      const int i = static_cast<int>(ij >> 16), j = static_cast<int>(ij & 0xffff);
      double d[3], v[3], dv = 0.0, vv = 0.0;
      for (int k = 0; k < 3; ++k) {
        d[k] = static_cast<double>(c[k]) - ink[3 * i + k];
        v[k] = static_cast<double>(ink[3 * j + k]) - ink[3 * i + k];
        dv += d[k] * v[k], vv += v[k] * v[k];
      }
      const double t = std::clamp(dv / vv, 0.0, 1.0);
      double q = 0.0;
      for (int k = 0; k < 3; ++k) q += (d[k] - t * v[k]) * (d[k] - t * v[k]);
      const float dist = static_cast<float>(std::sqrt(q));
      if (np <= PairIndex::kWhole || dist <= PairIndex::kFarthest) e.push_back({dist, ij});
    }
    std::sort(e.begin(), e.end(), [](const PairIndex::Entry& a, const PairIndex::Entry& b) {
      return a.at < b.at || (a.at == b.at && a.pair < b.pair);
    });
  });
  ix.list.assign(PairIndex::kCubes, -1);
  ix.cut.assign(PairIndex::kCubes, 0);
  for (std::size_t b = 0; b < cubes.size(); ++b) {
    ix.list[cubes[b]] = static_cast<int32_t>(b);
    ix.cut[cubes[b]] = ix.lists[b].size() < np;
  }
  return ix;
}

// A pair can come nearer than `best` only where its segment lies within
// best + slack - margin of the colour. The squared distance measured by lanes_within (and by
// the same steps one pair at a time) is rounded by far less than kReach in colours of 0..255,
// so this reach passes every such pair.
inline float reach_of(const Nearest& best, float pm) {
  constexpr float kReach = 4.0f;
  const float r = best.dist + kSlack - pm;
  return r * r + kReach;
}

// The pairs of cube `cube`'s list (inks around: `here`) tried for colour xi, nearest to the
// cube's centre first, while one may still come within reach. False when the list was cut
// before the bound stopped the walk: pairs off the list may remain.
bool walk_cube(const Segments& sg, const float* ink, const PairIndex& ix, int cube,
               const float* xi, float pm, const Bits* here, Nearest& best) {
  // The allowance covers the rounding of the lower bound's terms (each well under 0.001 here).
  constexpr float kAllow = 0.01f;
  float c[3];
  cube_centre(cube, c);
  const float off = norm3(xi[0] - c[0], xi[1] - c[1], xi[2] - c[2]) + kAllow;
  auto around = [&](int k) { return (here[k / 64] >> (k % 64) & 1) != 0; };
  const std::vector<PairIndex::Entry>& l = ix.lists[ix.list[cube]];
  const PairIndex::Entry* e = l.data();
  const PairIndex::Entry* end = e + l.size();
  float reach = reach_of(best, pm), bound = best.dist + kSlack - pm + off;
  for (; e < end && e->at <= bound; ++e) {
    const int i = static_cast<int>(e->pair >> 16), j = static_cast<int>(e->pair & 0xffff);
    if (!around(i) || !around(j)) continue;
    const std::size_t row = static_cast<std::size_t>(i) * sg.np + j;
    const float* s = &ink[3 * i];
    const float d[3] = {xi[0] - s[0], xi[1] - s[1], xi[2] - s[2]};
    const float along = d[0] * sg.u0[row] + d[1] * sg.u1[row] + d[2] * sg.u2[row];
    const float t = std::min(std::max(along, 0.0f), sg.len[row]);
    if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - (t + t) * along + t * t > reach) continue;
    const float before = best.dist;
    try_pair(sg, ink, xi, pm, i, j, best);
    if (best.dist != before) {
      reach = reach_of(best, pm);
      bound = best.dist + kSlack - pm + off;
    }
  }
  // Stopped by the bound, or through a whole list: every pair left lies out of reach.
  return e < end || !ix.cut[cube];
}

// The pixel's outcome: the ink of the nearest pair of the inks around it (`here`, words of
// bits) when that comes nearer than its own ink `cur` (at distance own_dist), else cur. `far`
// (sg.np entries) receives the pixel's distances to the inks when its cube has no list.
int32_t nearest_blend(const Segments& sg, const float* ink, const std::vector<float>* ink_c,
                      const PairIndex& ix, const float* xi, int32_t cur, float own_dist,
                      float pm, const Bits* here, int words, float* far) {
  Nearest best{own_dist, -1, -1, cur};
  // No pair comes nearer than the margin.
  if (best.dist + kSlack < pm) return cur;
  const int cube = ix.list.empty() ? -1 : cube_of(xi);
  if (cube >= 0 && ix.list[cube] >= 0 && walk_cube(sg, ink, ix, cube, xi, pm, here, best))
    return best.lbl;
  for (int k = 0; k < sg.np; k += kLanes) ink_distances(xi, ink_c, k, far + k);
  auto around = [&](int k) { return (here[k / 64] >> (k % 64) & 1) != 0; };
  int near[3] = {-1, -1, -1};  // the three nearest inks around, nearest first
  for (int k = 0; k < sg.n; ++k) {
    if (!around(k)) continue;
    int at = 3;
    while (at > 0 && (near[at - 1] < 0 || far[k] < far[near[at - 1]])) --at;
    if (at == 3) continue;
    for (int m = 2; m > at; --m) near[m] = near[m - 1];
    near[at] = k;
  }
  // The pairs of the nearest inks first: a near pair lets the bound below pass most others.
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b) {
      if (near[b] < 0) continue;
      const int i = std::min(near[a], near[b]), j = std::max(near[a], near[b]);
      if (sg.len[static_cast<std::size_t>(i) * sg.np + j] > 0.0f)
        try_pair(sg, ink, xi, pm, i, j, best);
    }
  float reach = reach_of(best, pm);
  for (int wd = 0; wd < words; ++wd)
    for (Bits left = here[wd]; left; left &= left - 1) {
      const int i = wd * 64 + __builtin_ctzll(left);
      const std::size_t row = static_cast<std::size_t>(i) * sg.np;
      const float* s = &ink[3 * i];
      const float d[3] = {xi[0] - s[0], xi[1] - s[1], xi[2] - s[2]};
      const float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      for (int c = (i + 1) / kLanes * kLanes; c < sg.n; c += kLanes) {
        const unsigned lanes = static_cast<unsigned>(here[c / 64] >> (c % 64)) & ((1u << kLanes) - 1);
        if (!lanes) continue;
        for (unsigned m = lanes & lanes_within(&sg.u0[row], &sg.u1[row], &sg.u2[row],
                                               &sg.len[row], c, d, dd, reach);
             m; m &= m - 1) {
          const float before = best.dist;
          try_pair(sg, ink, xi, pm, i, c + __builtin_ctz(m), best);
          if (best.dist != before) reach = reach_of(best, pm);
        }
      }
    }
  return best.lbl;
}

}  // namespace

core::Mask edge_mask(const core::Grid<float>& rgb, double threshold) {
  detail::check_shape(rgb, rgb.height(), rgb.width(), 3, "rgb");
  return detail::local_range_at_least(rgb, 3, static_cast<float>(threshold));
}

core::Labels resolve_antialias(core::Labels lbl, const core::Grid<float>& rgb, int n_ink,
                               int radius, const std::optional<core::Mask>& edges, double margin) {
  const int h = lbl.height(), w = lbl.width();
  detail::check_shape(rgb, h, w, 3, "rgb");
  if (edges) detail::check_shape(*edges, h, w, 1, "edges");
  if (radius < 0) throw core::ValueError("radius must not be negative");
  if (n_ink < 2) return lbl;
  std::optional<core::Mask> own_edges;
  if (!edges) own_edges = edge_mask(rgb);
  const core::Mask& em = edges ? *edges : *own_edges;
  auto inked = [&](int32_t k) { return k >= 0 && k < n_ink; };

  // The traced edge pixels in raster order, and the ink colours from the picture: the mean of
  // the ink's pixels off the edge, else of all its pixels, else black. Bands of rows side by
  // side list the pixels; once some pixel is listed, they take their counts and, when every
  // value of their rows is a whole number of modest size (an opaque picture's are bytes), their
  // sums as integers: then every partial sum is exact, so the bands' sums added up equal the
  // sums taken in raster order. Otherwise the rounding depends on the order and the sums are
  // taken again in raster order. A band sums whole runs of one label, then takes its edge
  // pixels back out of the sums off the edge.
  Coords ys, xs;
  std::vector<double> off_sum(3 * n_ink, 0.0), all_sum(3 * n_ink, 0.0);
  std::vector<double> off_n(n_ink, 0.0), all_n(n_ink, 0.0);
  constexpr float kBig = 65536.0f;  // with fewer than 2^36 pixels every sum stays below 2^52
  bool whole = static_cast<long long>(h) * w < (1LL << 36);
  {
    const int bands = core::row_band_count(h, static_cast<long long>(h) * w, 1 << 16);
    struct Edge {
      std::vector<int> ys, xs;
    };
    const std::vector<Edge> edge =
        core::row_band_parts(h, bands, Edge{}, [&](Edge& e, int y0, int y1) {
          for (int y = y0; y < y1; ++y) {
            const uint8_t* ey = em.row(y);
            const int32_t* ly = lbl.row(y);
            for (int x = core::first_set(ey, w); x < w;
                 x += 1 + core::first_set(ey + x + 1, w - x - 1))
              if (inked(ly[x])) {
                e.ys.push_back(y);
                e.xs.push_back(x);
              }
          }
        });
    // The bands' lists joined in band order, each band copying its own side by side.
    std::vector<std::size_t> at(edge.size() + 1, 0);
    for (std::size_t b = 0; b < edge.size(); ++b) at[b + 1] = at[b] + edge[b].ys.size();
    if (at.back() == 0) return lbl;
    ys.resize(at.back());
    xs.resize(at.back());
    core::parallel_for(static_cast<int>(edge.size()), [&](int b) {
      std::copy(edge[b].ys.begin(), edge[b].ys.end(), ys.begin() + at[b]);
      std::copy(edge[b].xs.begin(), edge[b].xs.end(), xs.begin() + at[b]);
    });
    struct Sums {
      std::vector<int64_t> all_sum, edge_sum, all_n, edge_n;
      bool whole = true;
    };
    Sums zero;
    zero.all_sum.assign(3 * n_ink, 0), zero.edge_sum.assign(3 * n_ink, 0);
    zero.all_n.assign(n_ink, 0), zero.edge_n.assign(n_ink, 0);
    const Sums sums = core::sum_row_bands(
        h, bands, zero,
        [&](Sums& s, int y0, int y1) {
          const std::size_t values = static_cast<std::size_t>(y1 - y0) * w * 3;
          s.whole = core::whole_numbers(rgb.row(y0), values, kBig);
          if (!s.whole) return;
          for (int y = y0; y < y1; ++y) {
            const int32_t* ly = lbl.row(y);
            const float* py = rgb.row(y);
            for (int x = 0; x < w;) {
              const int e = core::run_end(ly, x, w);
              const int32_t k = ly[x];
              if (inked(k)) {
                int64_t s0 = 0, s1 = 0, s2 = 0;
                for (const float* q = py + 3 * x; q < py + 3 * e; q += 3) {
                  s0 += static_cast<int32_t>(q[0]);
                  s1 += static_cast<int32_t>(q[1]);
                  s2 += static_cast<int32_t>(q[2]);
                }
                int64_t* all = &s.all_sum[3 * k];
                all[0] += s0, all[1] += s1, all[2] += s2;
                s.all_n[k] += e - x;
              }
              x = e;
            }
          }
          // The band's own edge pixels: those of its rows in the list.
          const auto from = std::lower_bound(ys.begin(), ys.end(), y0) - ys.begin();
          const auto to = std::lower_bound(ys.begin(), ys.end(), y1) - ys.begin();
          for (auto p = from; p < to; ++p) {
            const int y = ys[p], x = xs[p], k = lbl(y, x);
            for (int c = 0; c < 3; ++c)
              s.edge_sum[3 * k + c] += static_cast<int32_t>(rgb(y, x, c));
            ++s.edge_n[k];
          }
        },
        [&](Sums& t, Sums&& next) {
          t.whole = t.whole && next.whole;
          if (!t.whole) return;
          for (int k = 0; k < n_ink; ++k) {
            t.all_n[k] += next.all_n[k], t.edge_n[k] += next.edge_n[k];
            for (int c = 0; c < 3; ++c) {
              t.all_sum[3 * k + c] += next.all_sum[3 * k + c];
              t.edge_sum[3 * k + c] += next.edge_sum[3 * k + c];
            }
          }
        });
    whole = whole && sums.whole;
    if (whole) {
      for (int k = 0; k < n_ink; ++k) {
        all_n[k] = static_cast<double>(sums.all_n[k]);
        off_n[k] = static_cast<double>(sums.all_n[k] - sums.edge_n[k]);
        for (int c = 0; c < 3; ++c) {
          all_sum[3 * k + c] = static_cast<double>(sums.all_sum[3 * k + c]);
          off_sum[3 * k + c] =
              static_cast<double>(sums.all_sum[3 * k + c] - sums.edge_sum[3 * k + c]);
        }
      }
    }
  }
  const std::size_t n = ys.size();

  // Sums whose rounding depends on their order: one channel per raster scan, side by side; the
  // current ink's sums are kept in locals while it lasts (the same additions in the same order).
  if (!whole) core::parallel_for(3, [&](int c) {
    int32_t cur = -1;
    double all = 0.0, off = 0.0, na = 0.0, no = 0.0;
    auto flush = [&] {
      if (cur < 0) return;
      all_sum[3 * cur + c] = all, off_sum[3 * cur + c] = off;
      if (c == 0) all_n[cur] = na, off_n[cur] = no;
    };
    for (int y = 0; y < h; ++y) {
      const int32_t* ly = lbl.row(y);
      const uint8_t* ey = em.row(y);
      const float* py = rgb.row(y);
      for (int x = 0; x < w; ++x) {
        const int32_t k = ly[x];
        if (!inked(k)) continue;
        if (k != cur) {
          flush();
          cur = k;
          all = all_sum[3 * k + c], off = off_sum[3 * k + c];
          // The counts belong to the first channel's scan alone: the others must not read
          // them while it writes them.
          if (c == 0) na = all_n[k], no = off_n[k];
        }
        const float v = py[3 * x + c];
        all += v;
        na += 1;
        if (ey[x]) continue;  // an edge pixel: inked pixels on the edge mask are the listed ones
        off += v;
        no += 1;
      }
    }
    flush();
  });
  std::vector<float> ink(3 * n_ink, 0.0f);
  for (int k = 0; k < n_ink; ++k)
    for (int c = 0; c < 3; ++c) {
      if (off_n[k] > 0) ink[3 * k + c] = static_cast<float>(off_sum[3 * k + c] / off_n[k]);
      else if (all_n[k] > 0) ink[3 * k + c] = static_cast<float>(all_sum[3 * k + c] / all_n[k]);
    }

  const int words = (n_ink + 63) / 64;
  const Unfilled<Bits> present = presence(lbl, n_ink, radius, ys, xs, words);
  const Unfilled<uint8_t> thin = thin_pixels(lbl, radius + 1, ys, xs);
  const float fmargin = static_cast<float>(margin);

  const Segments sg = segments_of(ink, n_ink);
  const PairIndex ix = pair_index(sg, ink, rgb, ys, xs);
  // The ink colours channel by channel, padded like the segments' rows.
  std::vector<float> ink_c[3];
  for (int c = 0; c < 3; ++c) {
    ink_c[c].assign(sg.np, 0.0f);
    for (int k = 0; k < n_ink; ++k) ink_c[c][k] = ink[3 * k + c];
  }

  // Every pixel's outcome depends on the input alone (the windows were read above; here a pixel
  // reads only its own label before writing it): blocks of pixels side by side, in place.
  core::Labels& out = lbl;
  // A pixel tries the pairs of the inks around it: a few dozen steps.
  const std::size_t per = block_pixels(32);
  core::parallel_for(blocks_of(n, per), [&](int blk) {
    std::vector<float> far(sg.np);
    for (std::size_t p = blk * per; p < std::min(n, (blk + 1) * per); ++p) {
      const int y = ys[p], x = xs[p];
      const float xi[3] = {rgb(y, x, 0), rgb(y, x, 1), rgb(y, x, 2)};
      const int32_t cur = lbl(y, x);
      const float* own = &ink[3 * cur];
      out(y, x) = nearest_blend(sg, ink.data(), ink_c, ix, xi, cur,
                                norm3(xi[0] - own[0], xi[1] - own[1], xi[2] - own[2]),
                                thin[p] ? 0.0f : fmargin, &present[p * words], words, far.data());
    }
  });
  return lbl;
}

}  // namespace vexel_svg::tracer
