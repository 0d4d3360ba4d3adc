#include "vexel_svg/tracer/cleanup/shading.hpp"
#include "vexel_svg/tracer/cleanup/shading_detail.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "core/filters.hpp"
#include "core/numbers.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/checks.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/drawn_detail.hpp"
#include "vexel_svg/tracer/cleanup/ink_stats.hpp"
#include "vexel_svg/tracer/input/window.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

namespace {

std::pair<int, int> row_stretch(const uint8_t* a, const uint8_t* b, int w);

// The pixels of `m` with a pixel of `o` among their eight neighbours (both masks of one window,
// outside it nothing), counted up to `enough`.
int64_t touching(const core::Mask& m, const core::Mask& o, int64_t enough = 32) {
  const int h = m.height(), w = m.width();
  std::vector<uint8_t> col(w + 2, 0);  // o in the rows y - 1 .. y + 1, framed by a zero
  int64_t n = 0;
  for (int y = 0; y < h && n < enough; ++y) {
    // Only the stretch of m's pixels in the row can count, and o next to it.
    const uint8_t* a = m.row(y);
    const auto [lo, hi] = row_stretch(a, a, w);
    if (lo == hi) continue;
    const int c0 = std::max(0, lo - 1), c1 = std::min(w, hi + 1);
    const uint8_t* up = o.row(std::max(0, y - 1));
    const uint8_t* mid = o.row(y);
    const uint8_t* down = o.row(std::min(h - 1, y + 1));
    col[c0] = 0;
    col[c1 + 1] = 0;
    for (int x = c0; x < c1; ++x) col[x + 1] = up[x] | mid[x] | down[x];
    for (int x = lo; x < hi; ++x) n += (a[x] && (col[x] | col[x + 1] | col[x + 2])) ? 1 : 0;
  }
  return n;
}

// a[x] = 1 where src[x] == i, b[x] = 1 where src[x] == j (0 elsewhere), x in 0 .. w-1; bit 0 of
// the answer says whether any a[x] is set, bit 1 the same of b.
uint8_t split_row(const int32_t* __restrict src, int w, int32_t i, int32_t j, uint8_t* __restrict a,
                  uint8_t* __restrict b) {
  uint8_t oi = 0, oj = 0;
  for (int x = 0; x < w; ++x) {
    const uint8_t p = src[x] == i ? 1 : 0, q = src[x] == j ? 1 : 0;
    a[x] = p;
    b[x] = q;
    oi |= p;
    oj |= q;
  }
  return static_cast<uint8_t>(oi | (oj << 1));
}

// out[q] = p[q] * c[0] + (p[q - d] + p[q + d]) * c[d] for d = n .. 1, added in that order, for
// q in 0 .. len - 1: the row pass's sums over the terms within n of the centre. Sixteen values
// at a time keep their sums in registers over all the terms; four doubles to a lane where the
// processor has AVX (chosen when the program runs), every lane still doing exactly the scalar
// operations, one rounding each (no fused multiply-add), so each sum keeps its bits.
#if defined(__x86_64__) && defined(__GNUC__)
#define VOTE_WIDE_SUMS 1
__attribute__((target("avx"))) void centre_block_avx(const double* p, const double* c, int n,
                                                     double* out) {
  const __m256d c0 = _mm256_set1_pd(c[0]);
  __m256d a0 = _mm256_mul_pd(_mm256_loadu_pd(p), c0);
  __m256d a1 = _mm256_mul_pd(_mm256_loadu_pd(p + 4), c0);
  __m256d a2 = _mm256_mul_pd(_mm256_loadu_pd(p + 8), c0);
  __m256d a3 = _mm256_mul_pd(_mm256_loadu_pd(p + 12), c0);
  for (int d = n; d >= 1; --d) {
    const double* lo = p - d;
    const double* hi = p + d;
    const __m256d cd = _mm256_set1_pd(c[d]);
    a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_add_pd(_mm256_loadu_pd(lo), _mm256_loadu_pd(hi)), cd));
    a1 = _mm256_add_pd(
        a1, _mm256_mul_pd(_mm256_add_pd(_mm256_loadu_pd(lo + 4), _mm256_loadu_pd(hi + 4)), cd));
    a2 = _mm256_add_pd(
        a2, _mm256_mul_pd(_mm256_add_pd(_mm256_loadu_pd(lo + 8), _mm256_loadu_pd(hi + 8)), cd));
    a3 = _mm256_add_pd(
        a3, _mm256_mul_pd(_mm256_add_pd(_mm256_loadu_pd(lo + 12), _mm256_loadu_pd(hi + 12)), cd));
  }
  _mm256_storeu_pd(out, a0);
  _mm256_storeu_pd(out + 4, a1);
  _mm256_storeu_pd(out + 8, a2);
  _mm256_storeu_pd(out + 12, a3);
}
bool wide_sums() {
  static const bool ok = __builtin_cpu_supports("avx");
  return ok;
}
#endif
void centre_sums(const double* p, const double* c, int n, int len, double* out) {
  int q = 0;
#ifdef VOTE_WIDE_SUMS
  if (wide_sums())
    for (; q + 16 <= len; q += 16) centre_block_avx(p + q, c, n, out + q);
#endif
  // Eight values at a time, so that the compiler keeps the sums in vector registers.
  constexpr int B = 8;
  for (; q + B <= len; q += B) {
    double a[B];
    for (int k = 0; k < B; ++k) a[k] = p[q + k] * c[0];
    for (int d = n; d >= 1; --d)
      for (int k = 0; k < B; ++k) a[k] += (p[q + k - d] + p[q + k + d]) * c[d];
    for (int k = 0; k < B; ++k) out[q + k] = a[k];
  }
  for (; q < len; ++q) {
    double a = p[q] * c[0];
    for (int d = n; d >= 1; --d) a += (p[q - d] + p[q + d]) * c[d];
    out[q] = a;
  }
}

// Row t's changes of value against row t - 1 (a0, a1) at x in lo .. hi: turn[x] counts them
// (once more when the row is added, once less when it is dropped), and when it is added
// last[x] takes t where a change is. Whole blocks run on fixed-length loops (which -O2
// vectorises), each value seeing the same operations either way.
void turn_block_add(const uint8_t* __restrict a0, const uint8_t* __restrict a1, int32_t t,
                    int32_t* __restrict turn, int32_t* __restrict last) {
  for (int k = 0; k < 16; ++k) {
    const int32_t ch = (a0[k] != 0) != (a1[k] != 0) ? 1 : 0;
    turn[k] += ch;
    // A select written as masks, so that it stays one (a branch here is taken at random).
    last[k] = (t & -ch) | (last[k] & (ch - 1));
  }
}
void turn_block_drop(const uint8_t* __restrict a0, const uint8_t* __restrict a1,
                     int32_t* __restrict turn) {
  for (int k = 0; k < 16; ++k) turn[k] -= (a0[k] != 0) != (a1[k] != 0) ? 1 : 0;
}
void count_turns(const uint8_t* a0, const uint8_t* a1, int32_t t, bool add, int32_t* turn,
                 int32_t* last, int lo, int hi) {
  int x = lo;
  if (add) {
    for (; x + 16 <= hi; x += 16) turn_block_add(a0 + x, a1 + x, t, turn + x, last + x);
    for (; x < hi; ++x) {
      const bool ch = (a0[x] != 0) != (a1[x] != 0);
      turn[x] += ch ? 1 : 0;
      last[x] = ch ? t : last[x];
    }
    return;
  }
  for (; x + 16 <= hi; x += 16) turn_block_drop(a0 + x, a1 + x, turn + x);
  for (; x < hi; ++x) turn[x] -= (a0[x] != 0) != (a1[x] != 0) ? 1 : 0;
}

// The set bits of v. std::popcount becomes a library call on the processors the build is made
// for, which the counts of a band's first row would spend most of their time in.
inline int bit_count(uint64_t v) {
  v = v - ((v >> 1) & 0x5555555555555555ULL);
  v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
  v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return static_cast<int>((v * 0x0101010101010101ULL) >> 56);
}

// The first and one past the last x with a[x] | b[x] set (both 0 when there is none), eight
// bytes at a time where they are all unset.
std::pair<int, int> row_stretch(const uint8_t* a, const uint8_t* b, int w) {
  auto word = [&](int x) {
    uint64_t u, v;
    std::memcpy(&u, a + x, 8);
    std::memcpy(&v, b + x, 8);
    return u | v;
  };
  int lo = 0;
  while (lo + 8 <= w && word(lo) == 0) lo += 8;
  while (lo < w && !(a[lo] | b[lo])) ++lo;
  if (lo == w) return {0, 0};
  int hi = w;
  while (hi - 8 >= lo && word(hi - 8) == 0) hi -= 8;
  while (!(a[hi - 1] | b[hi - 1])) --hi;
  return {lo, hi};
}

// The column sums of the patterns with two changes of value, for one kernel (see vote), as the
// floats the column pass turns them into: (up, k1, k2) for -r < k1 < k2 <= r at
// ((up * 2r) + k2 - k1) * 2r + k1 + r - 1. A column's pattern moves one row up from one row of
// the vote to the next, keeping its length: its entries lie side by side, so a band reads each
// column's cache line again for many rows (rows of k1 would give it a new line every row).
struct TwiceTable {
  double sigma = 0.0;
  int r = -1;
  std::vector<float> v;
  float at(bool up, int k1, int k2) const {
    const std::size_t n = static_cast<std::size_t>(2 * r);
    return v[((up ? n : 0) + static_cast<std::size_t>(k2 - k1)) * n +
             static_cast<std::size_t>(k1 + r - 1)];
  }
};
// The tables of the kernels met so far: the votes of one pass share a few blurs.
struct VoteTables {
  std::vector<TwiceTable> twice;
};

// Each entry sums set(0) * c[0] and then (set(-d) + set(d)) * c[d] for d = r .. 1, the order
// in which the column pass sums a column; the lengths side by side.
const TwiceTable& twice_table(VoteTables& tables, double sigma, int r, const double* c) {
  for (const TwiceTable& t : tables.twice)
    if (t.sigma == sigma && t.r == r) return t;
  TwiceTable t;
  t.sigma = sigma;
  t.r = r;
  const int n = 2 * r;
  t.v.assign(static_cast<std::size_t>(2) * n * n, 0.0f);
  core::parallel_for(2 * n, [&](int row) {
    const int up = row / n, len = row % n;
    if (len == 0) return;
    float* out = t.v.data() + static_cast<std::size_t>(row) * n;
    for (int k1 = -r + 1; k1 + len <= r; ++k1) {
      const int k2 = k1 + len;
      auto set = [&](int d) { return ((k1 <= d && d < k2) == (up != 0)) ? 1.0 : 0.0; };
      double v = set(0) * c[0];
      for (int d = r; d >= 1; --d) v += (set(-d) + set(d)) * c[d];
      out[k1 + r - 1] = static_cast<float>(v);
    }
  });
  tables.twice.push_back(std::move(t));
  return tables.twice.back();
}

// The blur is only computed where it can decide something: a pixel whose kernel support (the
// window within r = gaussian_radius(sigma) of it, the border repeating the window's edge) holds
// no pixel of j has b = 0 exactly and takes i; one whose support holds no pixel of i has a = 0
// exactly and b > 0 (it is itself a pixel of j) and takes j. Either way it keeps its own ink.
// At the other pixels both blurs are computed on their own: the column pass for the columns
// within r of them, the row pass at them. Each value is the sum the separable filter forms
// (double sums, the centre first and then the pairs from the outermost inwards, rounded to
// float after each pass) of the same inputs in the same order, so the vote is exactly the one
// over the whole window.
// `where(y, x)` says whether a pixel of mi | mj votes; it is asked only where the answer can
// change a label: at the pixels the blur decides, and at the others only when the label there
// is no longer the pixel's own ink (a vote before this one moved it).
// Every row is decided from the masks alone (and writes only its own row of lbl), so the rows go
// in bands side by side; `make_where()` gives each band its own question (one that may keep
// state along a row).
// With `reach` >= 0 only the zone of the pixels within max(reach, r) rows and columns of both
// inks' boxes is visited (see _shading_vote).
template <class MakeWhere>
void vote(core::Labels& lbl, const Box& at, const core::Mask& mi, const core::Mask& mj,
          double sigma, int i, int j, MakeWhere&& make_where, VoteTables& tables,
          int reach = kVoteWholeWindow, long long band_cells = kVoteBandCells) {
  const int H = mi.height(), W = mi.width();
  const int r = core::gaussian_radius(sigma);
  const std::vector<double> k = core::gaussian_kernel1d(sigma, r);
  const double* c = k.data() + r;
  // Each row's stretch from its first to its last pixel of mi | mj (empty: lo == hi); outside
  // it a row adds nothing to the counts, so only the stretch is visited.
  // The boxes of each ink's pixels give the zone.
  // Bands of rows side by side, their boxes joined after.
  std::vector<int> row_lo(H), row_hi(H);
  const auto [box_i, box_j] = core::sum_row_bands(
      H, core::row_band_count(H, static_cast<long long>(H) * W, 1 << 18),
      std::array<Box, 2>{Box{H, W, 0, 0}, Box{H, W, 0, 0}},
      [&](std::array<Box, 2>& bx, int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const std::pair<int, int> si = row_stretch(mi.row(y), mi.row(y), W);
          const std::pair<int, int> sj = row_stretch(mj.row(y), mj.row(y), W);
          if (si.first != si.second) widen(bx[0], y, si.first, si.second);
          if (sj.first != sj.second) widen(bx[1], y, sj.first, sj.second);
          row_lo[y] = si.first == si.second ? sj.first
                      : sj.first == sj.second ? si.first
                                              : std::min(si.first, sj.first);
          row_hi[y] = std::max(si.second, sj.second);
        }
      },
      [](std::array<Box, 2>& total, std::array<Box, 2>&& next) {
        total[0] = joined(total[0], next[0]);
        total[1] = joined(total[1], next[1]);
      });
  Box zone{0, 0, H, W};
  if (reach >= 0) {
    if (box_i.empty() || box_j.empty()) return;
    const int m = std::max(reach, r);
    const Box gi = grown(box_i, m, H, W), gj = grown(box_j, m, H, W);
    zone = Box{std::max(gi.y0, gj.y0), std::max(gi.x0, gj.x0), std::min(gi.y1, gj.y1),
               std::min(gi.x1, gj.x1)};
    if (zone.empty()) return;
  }
  // The columns whose counts the zone's pixels read.
  const int c0 = std::max(0, zone.x0 - r), c1 = std::min(W, zone.x1 + r);
  // A column whose pixels over the rows the kernel reads (y - r .. y + r clipped, which the
  // counts cover) are all unset sums to +0 exactly, one whose pixels are all set to `full`,
  // the very sum of the same terms; only the stretch between the first and last column of
  // mixed pixels is summed.
  double full = 1.0 * c[0];
  for (int d = r; d >= 1; --d) full += (1.0 + 1.0) * c[d];
  // A column that changes once over those rows, from unset to set (up) or back (down) at row
  // y + k (the first row of the new value; the border's repeated rows keep the outer values),
  // sums to the same terms in the same order as the step made alone: step[up][k + r] for
  // k = -r + 1 .. r.
  std::array<std::vector<double>, 2> step;
  for (int up = 0; up < 2; ++up) {
    step[up].assign(static_cast<std::size_t>(2 * r + 1), 0.0);
    for (int k = -r + 1; k <= r; ++k) {
      auto set = [&](int d) { return (up ? d >= k : d < k) ? 1.0 : 0.0; };
      double v = set(0) * c[0];
      for (int d = r; d >= 1; --d) v += (set(-d) + set(d)) * c[d];
      step[up][k + r] = v;
    }
  }
  // A column that changes twice over those rows, at rows y + k1 and y + k2 (k1 < k2, the first
  // rows of the new values), holds a run of set pixels k1 .. k2 - 1 (it starts unset) or a gap
  // there (it starts set); again the border's repeated rows keep the outer values. Its sum is
  // the same terms in the same order as that pattern made alone (see twice_table).
  const TwiceTable& twice = twice_table(tables, sigma, r, c);
  // A column that changes more often is summed from its stretches of set pixels: cum[n] sums
  // the kernel's terms of the offsets -r .. n - r - 1 (in that order), so a stretch of offsets
  // [a, b) adds cum[b + r] - cum[a + r]. That sum is not formed in the column pass's order, but
  // both lie within a bound of the exact sum of the same terms, and whenever every value within
  // the two bounds rounds to one float, that float is the one the column pass would give; only
  // the rare column near a rounding boundary is summed term by term.
  std::vector<double> cum(static_cast<std::size_t>(2 * r + 2), 0.0);
  for (int n = 0; n <= 2 * r; ++n) cum[n + 1] = cum[n] + c[std::abs(n - r)];
  constexpr double kU = std::numeric_limits<double>::epsilon() / 2.0;
  // The parts of the bound: the error of the table per stretch (each of the two entries read
  // is a running sum of at most 2r + 1 terms of at most cum's total) and per unit of the sum
  // (adding up the stretches, and the column pass's own r additions); four times over for
  // the second-order terms and the rounding of the bound's own use.
  const double per_stretch = 4.0 * 2.0 * (2.0 * r + 1.0) * kU * cum[2 * r + 1];
  const double per_sum = 4.0 * kU;
  // The set pixels themselves, as bits in words of 64 rows: word (y / 64) * W + x, over the
  // rows a band's first counts cover (y_begin - 1 - r .. y_begin - 1 + r for every band's first
  // row y_begin: a band starts its counts from a few words per column instead of adding up
  // 2r + 1 rows), which also hold every row a column pass reads. Only the columns the zone's
  // column passes read are filled.
  const int t_lo = std::max(1, zone.y0 - r + 1), t_hi = std::min(H, zone.y1 + r);
  const int n_words = (H + 63) / 64;
  const int s_lo = std::max(0, zone.y0 - 1 - r), s_hi = t_hi;
  std::array<std::vector<uint64_t>, 2> sets;
  for (auto& v : sets) v.assign(static_cast<std::size_t>(n_words) * W, 0);
  if (s_lo < s_hi) {
    const int b_lo = s_lo / 64, b_hi = (s_hi - 1) / 64 + 1;
    core::parallel_for(2 * (b_hi - b_lo), [&](int task) {
      const core::Mask& m = task % 2 == 0 ? mi : mj;
      const int b = b_lo + task / 2;
      uint64_t* words = sets[task % 2].data() + static_cast<std::size_t>(b) * W;
      for (int y = std::max(s_lo, 64 * b), e = std::min(s_hi, 64 * b + 64); y < e; ++y) {
        const uint8_t* a = m.row(y);
        const int bit = y - 64 * b;
        for (int x = std::max(row_lo[y], c0), xe = std::min(row_hi[y], c1); x < xe; ++x)
          words[x] |= static_cast<uint64_t>(a[x] != 0) << bit;
      }
    });
  }
  // The rows where each column changes value (row t set when rows t - 1 and t differ), in the
  // same words, over the rows t_lo .. t_hi - 1 the zone's column passes read: each word from
  // the set bits of its own rows and the last row of the word above.
  std::array<std::vector<uint64_t>, 2> changes;
  for (auto& v : changes) v.assign(static_cast<std::size_t>(n_words) * W, 0);
  if (t_lo < t_hi) {
    for (int k = 0; k < 2; ++k)
      for (int b = t_lo / 64, be = (t_hi - 1) / 64; b <= be; ++b) {
        uint64_t keep = ~uint64_t{0};
        if (b == t_lo / 64) keep &= ~uint64_t{0} << (t_lo % 64);
        if (b == be && (t_hi - 1) % 64 != 63) keep &= (uint64_t{2} << ((t_hi - 1) % 64)) - 1;
        const uint64_t* now = sets[k].data() + static_cast<std::size_t>(b) * W;
        const uint64_t* above = b > 0 ? now - W : nullptr;
        uint64_t* out = changes[k].data() + static_cast<std::size_t>(b) * W;
        for (int x = c0; x < c1; ++x) {
          const uint64_t prev = (now[x] << 1) | (above != nullptr ? above[x] >> 63 : 0);
          out[x] = (now[x] ^ prev) & keep;
        }
      }
  }
  // Over the rows y0 .. y1 - 1 of the words: the set bits of each column of c0 .. c1 added to
  // count[x], and (with `last`) the row of the lowest one kept where there is one.
  auto add_bits = [&](const std::vector<uint64_t>& words, int y0, int y1, int32_t* count,
                      int32_t* last) {
    if (y0 >= y1) return;
    for (int b = y0 / 64, be = (y1 - 1) / 64; b <= be; ++b) {
      uint64_t keep = ~uint64_t{0};
      if (b == y0 / 64) keep &= ~uint64_t{0} << (y0 % 64);
      if (b == be && (y1 - 1) % 64 != 63) keep &= (uint64_t{2} << ((y1 - 1) % 64)) - 1;
      const uint64_t* wb = words.data() + static_cast<std::size_t>(b) * W;
      if (last == nullptr) {
        for (int x = c0; x < c1; ++x) count[x] += bit_count(wb[x] & keep);
        continue;
      }
      for (int x = c0; x < c1; ++x) {
        const uint64_t v = wb[x] & keep;
        count[x] += bit_count(v);
        if (v != 0) last[x] = 64 * b + 63 - std::countl_zero(v);
      }
    }
  };
  // The row pass first sums only the terms within `near` = r / 2 of the centre (r of 8 and
  // more). Every term is at least 0 and every column value at most float(full) (a sum of some
  // of full's terms, in full's order, rounds to no more than full), so the terms left out add
  // at most `tail` to either sum; a pixel whose two middle sums differ by more than tail (and a
  // margin far above the rounding of any of these sums, all near 1 at most) is decided as the
  // full sums would decide it, rounded to float and compared. The others take the full sums.
  const int near = r >= 8 ? r / 2 : r;
  double tail = 0.0;
  for (int d = r; d > near; --d) tail += (c[d] + c[d]) * static_cast<double>(static_cast<float>(full));
  const double settled = tail + 1e-6;
  // A run of the row pass with fewer needed pixels than its length over this takes the full
  // sums at those pixels alone: the middle terms along the whole run cost more.
  constexpr long long kSparseRun = 8;
  // A band starts its counts over the 2r rows around its first row from the bit words, which
  // costs little next to the blurs; those gather along the border between the inks, in a few
  // of the rows, so by default a band is a quarter of a thread's share (the threads take the
  // next band as they finish one), and at least 16 rows.
  const long long cells = static_cast<long long>(zone.height()) * zone.width();
  if (band_cells <= 0)
    band_cells = std::max({cells / (4LL * std::max(1, core::thread_budget())),
                           16LL * zone.width(), 1LL << 14});
  core::parallel_rows(zone.height(), cells, band_cells, [&](int b0, int b1) {
  const int y_begin = zone.y0 + b0, y_end = zone.y0 + b1;
  auto where = make_where();
  // Pixels of each ink per column over the rows y - r .. y + r, and their running sums along
  // the row.
  // With the changes of value between row t - 1 and row t per column over the rows
  // y - r + 1 .. y + r (within the window).
  std::vector<int32_t> col_i(W, 0), col_j(W, 0), run_i(W + 1, 0), run_j(W + 1, 0);
  std::vector<int32_t> turn_i(W, 0), turn_j(W, 0);
  // The row of the latest change of value added per column: with two changes in the rows
  // counted, the lower one.
  std::vector<int32_t> last_i(W, -1), last_j(W, -1);
  auto add_row = [&](int y, int32_t d) {
    const uint8_t* a = mi.row(y);
    const uint8_t* b = mj.row(y);
    for (int x = std::max(row_lo[y], c0), e = std::min(row_hi[y], c1); x < e; ++x) {
      col_i[x] += a[x] ? d : 0;
      col_j[x] += b[x] ? d : 0;
    }
  };
  auto add_turns = [&](int t, int32_t d) {
    const bool empty0 = row_lo[t - 1] == row_hi[t - 1], empty1 = row_lo[t] == row_hi[t];
    if (empty0 && empty1) return;
    const int lo = empty0 ? row_lo[t] : empty1 ? row_lo[t - 1] : std::min(row_lo[t - 1], row_lo[t]);
    const int hi = std::max(row_hi[t - 1], row_hi[t]);
    // Rows are added downwards, so the latest change added is the lowest one counted.
    const int x0 = std::max(lo, c0), x1 = std::min(hi, c1);
    count_turns(mi.row(t - 1), mi.row(t), t, d > 0, turn_i.data(), last_i.data(), x0, x1);
    count_turns(mj.row(t - 1), mj.row(t), t, d > 0, turn_j.data(), last_j.data(), x0, x1);
  };
  // The counts as the row before the band leaves them: rows y_begin - 1 - r .. y_begin - 1 + r.
  {
    const int top = std::max(0, y_begin - 1 - r), bottom = std::min(H, y_begin + r);
    add_bits(sets[0], top, bottom, col_i.data(), nullptr);
    add_bits(sets[1], top, bottom, col_j.data(), nullptr);
    if (r >= 1) {
      // The change words start at t_lo; a change above it (the zone's first band) is counted
      // from the rows, before the words so that the lowest change stays the latest.
      const int t_mid = std::clamp(t_lo, top + 1, std::max(top + 1, bottom));
      for (int t = top + 1; t < t_mid; ++t) add_turns(t, 1);
      add_bits(changes[0], t_mid, bottom, turn_i.data(), last_i.data());
      add_bits(changes[1], t_mid, bottom, turn_j.data(), last_j.data());
    }
  }
  // Columns that are neither empty, full, one step nor two are summed from their stretches
  // of set pixels (see cum), or term by term.
  auto column_pass = [&](int y, int lo, int hi, const core::Mask& m, const std::vector<int32_t>& col,
                         const std::vector<int32_t>& turn, const std::vector<int32_t>& last,
                         const std::vector<uint64_t>& words, const std::vector<uint64_t>& bits,
                         std::vector<double>& acc) {
    const int ylo = std::max(0, y - r), yhi = std::min(H - 1, y + r);
    const int32_t rows = yhi - ylo + 1;
    const uint8_t* first_row = m.row(ylo);
    // The changes counted lie in rows ylo + 1 .. yhi.
    const int w_lo = (ylo + 1) / 64, w_hi = yhi / 64;
    const uint64_t keep_lo = ~uint64_t{0} << ((ylo + 1) % 64);
    const uint64_t keep_hi = yhi % 64 == 63 ? ~uint64_t{0} : (uint64_t{2} << (yhi % 64)) - 1;
    for (int x = lo; x < hi; ++x) {
      if (col[x] == 0) {
        acc[x] = 0.0;
      } else if (col[x] == rows) {
        acc[x] = full;
      } else if (turn[x] == 1) {
        // Up: rows yhi + 1 - col .. yhi set; down: rows ylo .. ylo + col - 1.
        const bool up = first_row[x] == 0;
        const int t = up ? yhi + 1 - col[x] : ylo + col[x];
        acc[x] = step[up ? 1 : 0][t - y + r];
      } else if (turn[x] == 2) {
        // Up: rows t1 .. t2 - 1 set; down: rows ylo .. t1 - 1 and t2 .. yhi.
        const bool up = first_row[x] == 0;
        const int t2 = last[x];
        const int t1 = up ? t2 - col[x] : ylo + col[x] - (yhi + 1 - t2);
        acc[x] = static_cast<double>(twice.at(up, t1 - y, t2 - y));
      } else {
        // Offsets from -r up to the first change hold the window's first row (the border
        // repeats it), those after the last change its last row.
        bool on = first_row[x] != 0;
        int from = 0;  // cum index of the stretch's first offset
        double sum = 0.0;
        int stretches = 0;
        for (int b = w_lo; b <= w_hi; ++b) {
          uint64_t v = words[static_cast<std::size_t>(b) * W + x];
          if (b == w_lo) v &= keep_lo;
          if (b == w_hi) v &= keep_hi;
          for (; v != 0; v &= v - 1) {
            const int at = 64 * b + std::countr_zero(v) - y + r;
            if (on) {
              sum += cum[at] - cum[from];
              ++stretches;
            }
            on = !on;
            from = at;
          }
        }
        if (on) {
          sum += cum[2 * r + 1] - cum[from];
          ++stretches;
        }
        const double bound = per_stretch * stretches + per_sum * (stretches + r + 1) * sum;
        const float below = static_cast<float>(sum - bound), above = static_cast<float>(sum + bound);
        if (below == above) {
          acc[x] = static_cast<double>(below);
        } else {
          // Term by term, the pixels read from the set bits (a few words, where the mask's
          // rows would be 2r + 1 cache lines).
          auto set_at = [&](int row) {
            return (bits[static_cast<std::size_t>(row / 64) * W + x] >> (row % 64)) & 1 ? 1.0 : 0.0;
          };
          double v = set_at(y) * c[0];
          for (int d = r; d >= 1; --d)
            v += (set_at(std::max(0, y - d)) + set_at(std::min(H - 1, y + d))) * c[d];
          acc[x] = v;
        }
      }
    }
  };
  // The vote at q from the full sums, the centre first and then the pairs from the outermost
  // inwards, rounded to float.
  auto full_vote = [&](const double* pi, const double* pj, int q) -> int32_t {
    double a = pi[q] * c[0], b = pj[q] * c[0];
    for (int d = r; d >= 1; --d) {
      a += (pi[q - d] + pi[q + d]) * c[d];
      b += (pj[q - d] + pj[q + d]) * c[d];
    }
    return static_cast<float>(a) >= static_cast<float>(b) ? i : j;
  };
  // The votes at the pixels xs[0 .. n - 1] of a run starting at s from the full sums, four
  // pixels side by side (independent chains of additions instead of one), each in its own
  // order.
  auto full_votes = [&](const double* pi, const double* pj, int s, const int* xs, std::size_t n,
                        int32_t* out) {
    std::size_t at = 0;
    for (; at + 4 <= n; at += 4) {
      int q[4];
      double a[4], b[4];
      for (int k = 0; k < 4; ++k) {
        q[k] = xs[at + k] - s;
        a[k] = pi[q[k]] * c[0];
        b[k] = pj[q[k]] * c[0];
      }
      for (int d = r; d >= 1; --d)
        for (int k = 0; k < 4; ++k) {
          a[k] += (pi[q[k] - d] + pi[q[k] + d]) * c[d];
          b[k] += (pj[q[k] - d] + pj[q[k] + d]) * c[d];
        }
      for (int k = 0; k < 4; ++k)
        out[xs[at + k]] = static_cast<float>(a[k]) >= static_cast<float>(b[k]) ? i : j;
    }
    for (; at < n; ++at) out[xs[at]] = full_vote(pi, pj, xs[at] - s);
  };
  std::vector<int> need, close;
  std::vector<float> vi(W), vj(W);
  std::vector<double> acc_i(W), acc_j(W), ext_i, ext_j;
  for (int y = y_begin; y < y_end; ++y) {
    if (y + r < H) {
      add_row(y + r, 1);
      if (r >= 1) add_turns(y + r, 1);
    }
    if (y - r - 1 >= 0) {
      add_row(y - r - 1, -1);
      if (r >= 1) add_turns(y - r, -1);
    }
    const uint8_t* ai = mi.row(y);
    const uint8_t* aj = mj.row(y);
    const int first = std::max(row_lo[y], zone.x0), last = std::min(row_hi[y], zone.x1) - 1;
    if (first > last) continue;
    // The running sums are read only within r of first .. last; differences of them do not
    // depend on where they start.
    const int rlo = std::max(0, first - r), rhi = std::min(W, last + r + 1);
    run_i[rlo] = 0;
    run_j[rlo] = 0;
    for (int x = rlo; x < rhi; ++x) {
      run_i[x + 1] = run_i[x] + col_i[x];
      run_j[x + 1] = run_j[x] + col_j[x];
    }
    int32_t* out = lbl.row(at.y0 + y) + at.x0;
    need.clear();
    for (int x = first; x <= last; ++x) {
      if (!(ai[x] | aj[x])) continue;
      const int x0 = std::max(0, x - r), x1 = std::min(W, x + r + 1);
      if (run_i[x1] - run_i[x0] > 0 && run_j[x1] - run_j[x0] > 0) {
        if (where(y, x)) need.push_back(x);
      } else {
        const int own = ai[x] ? i : j;
        if (out[x] != own && where(y, x)) out[x] = own;
      }
    }
    // Runs of needed pixels; a gap of up to r is cheaper to blur through than to start anew.
    // The column values of this row already worked out for the run before (left of `done`)
    // serve again where the runs' reaches overlap.
    int done = 0;
    for (std::size_t n0 = 0; n0 < need.size();) {
      std::size_t n1 = n0 + 1;
      while (n1 < need.size() && need[n1] - need[n1 - 1] <= r) ++n1;
      const int s = need[n0], e = need[n1 - 1] + 1;
      const int lo = std::max(0, s - r), hi = std::min(W, e + r);
      // Column pass over lo .. hi, from where the run before left off.
      const int from = std::max(lo, done);
      done = hi;
      column_pass(y, from, hi, mi, col_i, turn_i, last_i, changes[0], sets[0], acc_i);
      column_pass(y, from, hi, mj, col_j, turn_j, last_j, changes[1], sets[1], acc_j);
      for (int x = from; x < hi; ++x) {
        vi[x] = static_cast<float>(acc_i[x]);
        vj[x] = static_cast<float>(acc_j[x]);
      }
      // Row pass at s .. e on the column values extended by the nearest border.
      const int len = e - s;
      ext_i.resize(static_cast<std::size_t>(len + 2 * r));
      ext_j.resize(ext_i.size());
      for (int q = 0; q < len + 2 * r; ++q) {
        const int x = std::clamp(s - r + q, 0, W - 1);
        ext_i[q] = static_cast<double>(vi[x]);
        ext_j[q] = static_cast<double>(vj[x]);
      }
      const double* pi = ext_i.data() + r;
      const double* pj = ext_j.data() + r;
      if (near < r && static_cast<long long>(n1 - n0) * kSparseRun < len) {
        // Few needed pixels along a long run: the full sums at them alone.
        full_votes(pi, pj, s, need.data() + n0, n1 - n0, out);
        n0 = n1;
        continue;
      }
      double* ri = acc_i.data();
      double* rj = acc_j.data();
      // The terms within `near` of the centre first (all of them when near == r).
      centre_sums(pi, c, near, len, ri);
      centre_sums(pj, c, near, len, rj);
      close.clear();
      for (std::size_t n = n0; n < n1; ++n) {
        const int q = need[n] - s;
        int32_t to;
        if (near == r) {
          to = static_cast<float>(ri[q]) >= static_cast<float>(rj[q]) ? i : j;
        } else if (ri[q] - rj[q] > settled) {
          to = i;
        } else if (rj[q] - ri[q] > settled) {
          to = j;
        } else {
          // Too close to call from the middle terms: the full sums, in their own order, once
          // the run's others are known (noise leaves many such pixels in a run).
          close.push_back(need[n]);
          continue;
        }
        out[need[n]] = to;
      }
      full_votes(pi, pj, s, close.data(), close.size(), out);
      n0 = n1;
    }
  }
  });
}

}  // namespace

void _shading_vote(core::Labels& lbl, const Box& at, const core::Mask& where,
                   const core::Mask& mi, const core::Mask& mj, double sigma, int i, int j,
                   long long band_cells, int reach) {
  VoteTables tables;
  vote(
      lbl, at, mi, mj, sigma, i, j,
      [&] { return [&](int y, int x) { return where(y, x) != 0; }; }, tables, reach, band_cells);
}

core::Labels smooth_shading(core::Labels lbl, const core::Image& rgb, int n_ink,
                            const ShadingParams& params, const core::Mask* fixed) {
  const double sigma = params.sigma, max_de = params.max_de, flat_de = params.flat_de,
               flat_radius = params.flat_radius, crisp_share = params.crisp_share,
               unit = params.unit;
  // A threshold that is not a number switches the pass off like 0.
  if (!(sigma > 0.05) || n_ink < 2 || !(max_de > 0.0)) return lbl;
  check_picture(lbl, rgb, "smooth_shading");
  if (fixed != nullptr) check_mask(lbl, *fixed, "smooth_shading");
  const int H = lbl.height(), W = lbl.width();

  // Ink colours and boxes at entry; an ink without pixels takes no part.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const InkStats st = ink_stats(lbl, rgb, n_ink);
  std::vector<std::array<double, 3>> lab(n_ink, {nan, nan, nan});
  for (int k = 0; k < n_ink; ++k)
    if (st.cnt[k] > 0) {
      const auto l = lab_of(st.mean[k]);
      lab[k] = {l[0], l[1], l[2]};
    }
  const int pad = core::to_int(std::ceil(3.0 * sigma)) + 1;

  // Whether a pixel is flat is asked only where it can change a label (see vote), and then
  // worked out on its own window, the way local_range does for a picture of finite numbers;
  // any other picture has the flat mask of the whole picture made once.
  const bool use_flat = flat_de > max_de && flat_radius > 0.0;
  const int half = use_flat ? core::to_int(std::ceil(flat_radius)) : 0;
  std::optional<bool> finite;
  std::optional<core::Mask> flat;
  // For a finite picture, the answers found so far (0 not asked yet, 1 flat, 2 not): the pairs
  // of one ink ask about much the same pixels. Its pages are zeroed by the system when first
  // touched, so only the parts asked about cost anything; within one vote each band writes
  // only its own rows.
  std::unique_ptr<uint8_t, decltype(&std::free)> known(nullptr, &std::free);
  // The column extremes a band of one vote keeps for the stretch of the row ahead.
  struct Cols {
    int row = -1, c0 = 0, c1 = 0;
    std::vector<float> lo, hi;  // per column of c0 .. c1 and channel
  };
  constexpr int kFlatAhead = 64;
  // Made ready on the caller's thread before a vote that asks; the bands only read them.
  auto flat_ready = [&] {
    if (!finite) finite = detail::all_finite(rgb);
    if (*finite && !known) {
      known.reset(static_cast<uint8_t*>(std::calloc(static_cast<std::size_t>(H) * W, 1)));
      if (!known) throw std::bad_alloc();
    }
    if (!*finite && !flat) {
      // The window is cut at the picture's edge.
      const core::Grid<float> range = detail::local_range(rgb, 2 * half + 1);
      flat = core::Mask(H, W, 1, 0);
      for (std::size_t p = 0; p < range.size(); ++p)
        (*flat)[p] = range[p] < static_cast<float>(FLAT_RANGE) ? 1 : 0;
    }
  };
  auto window_flat = [&](Cols& cols, int py, int px) -> bool {
      // The questions of one vote come row by row, left to right: the extremes of each
      // column over the window's rows are kept for a stretch of the row ahead.
      const int x0 = std::max(0, px - half), x1 = std::min(W, px + half + 1);
      if (py != cols.row || x0 < cols.c0 || x1 > cols.c1) {
        cols.row = py;
        cols.c0 = x0;
        cols.c1 = std::min(W, x1 + kFlatAhead);
        const int n = (cols.c1 - cols.c0) * 3;
        const int y0 = std::max(0, py - half), y1 = std::min(H, py + half + 1);
        const float* first = rgb.row(y0) + static_cast<std::size_t>(cols.c0) * 3;
        cols.lo.assign(first, first + n);
        cols.hi.assign(first, first + n);
        for (int y = y0 + 1; y < y1; ++y) {
          const float* p = rgb.row(y) + static_cast<std::size_t>(cols.c0) * 3;
          for (int q = 0; q < n; ++q) {
            cols.lo[q] = std::min(cols.lo[q], p[q]);
            cols.hi[q] = std::max(cols.hi[q], p[q]);
          }
        }
      }
      const int at = (x0 - cols.c0) * 3, n = (x1 - x0) * 3;
      float lo[3] = {cols.lo[at], cols.lo[at + 1], cols.lo[at + 2]};
      float hi[3] = {cols.hi[at], cols.hi[at + 1], cols.hi[at + 2]};
      for (int q = 3; q < n; q += 3)
        for (int c = 0; c < 3; ++c) {
          lo[c] = std::min(lo[c], cols.lo[at + q + c]);
          hi[c] = std::max(hi[c], cols.hi[at + q + c]);
        }
      for (int c = 0; c < 3; ++c)
        if (!(hi[c] - lo[c] < static_cast<float>(FLAT_RANGE))) return false;
      return true;
  };
  auto flat_at = [&](Cols& cols, int py, int px) -> bool {
    if (*finite) {
      uint8_t& k = known.get()[static_cast<std::size_t>(py) * W + px];
      if (k == 0) k = window_flat(cols, py, px) ? 1 : 2;
      return k == 1;
    }
    return (*flat)(py, px) != 0;
  };
  const bool use_fixed = fixed != nullptr;
  const double share = crisp_share > 0.0 ? DRAWN_SHARE_STRICT : DRAWN_SHARE;

  std::array<core::Mask, 2> masks;  // the pair's pixels as they stand before its vote
  VoteTables tables;
  for (int i = 0; i < n_ink; ++i) {
    if (st.cnt[i] == 0 || std::isnan(lab[i][0])) continue;
    for (int j = i + 1; j < n_ink; ++j) {
      if (st.cnt[j] == 0 || std::isnan(lab[j][0])) continue;
      const double de = lab_distance(lab[i], lab[j]);
      if (de >= max_de && (!use_flat || de >= flat_de)) continue;
      const bool only_flat = de >= max_de;
      const Box& bi = st.box[i];
      const Box& bj = st.box[j];
      const Box box = grown(Box{std::min(bi.y0, bj.y0), std::min(bi.x0, bj.x0),
                                std::max(bi.y1, bj.y1), std::max(bi.x1, bj.x1)},
                            pad, H, W);
      const int h = box.height(), w = box.width();
      // The pair's pixels as they stand before its vote; the vote writes into lbl.
      // Every byte is written below, so masks of the same shape are used again as they are
      // (big pairs of one ink share their box) instead of being zeroed afresh.
      if (masks[0].height() != h || masks[0].width() != w) {
        masks = {};  // the old ones go before the new ones are made
        masks = {core::Mask(h, w, 1, 0), core::Mask(h, w, 1, 0)};
      }
      core::Mask& mi = masks[0];
      core::Mask& mj = masks[1];
      // Rows in bands side by side; each row records whether it holds either ink.
      std::vector<uint8_t> row_has(static_cast<std::size_t>(h), 0);
      core::parallel_rows(h, static_cast<long long>(h) * w, 1 << 18, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          row_has[y] = split_row(lbl.row(box.y0 + y) + box.x0, w, i, j, mi.row(y), mj.row(y));
        }
      });
      uint8_t has = 0;
      for (uint8_t v : row_has) has |= v;
      const bool has_i = (has & 1) != 0, has_j = (has & 2) != 0;
      if (!has_i || !has_j) continue;
      if (touching(mj, mi) < 32) continue;
      // A flat-only pair votes at its flat pixels; settled pixels vote again (those of a pair
      // that votes at all).
      if (only_flat) flat_ready();
      auto votes = [&] {
        return [&, cols = Cols()](int y, int x) mutable {
          return !only_flat || flat_at(cols, box.y0 + y, box.x0 + x);
        };
      };
      // Before the first vote every pixel of the pair holds its own ink; the second meets
      // moved pixels only where the first one reached.
      vote(lbl, box, mi, mj, sigma, i, j, votes, tables, 0);
      if (use_fixed)
        vote(lbl, box, mi, mj, FIXED_SIGMA * std::max(1.0, unit), i, j, [&] {
          return [&, inner = votes()](int y, int x) mutable {
            return (*fixed)(box.y0 + y, box.x0 + x) && inner(y, x);
          };
        }, tables, core::gaussian_radius(sigma));
      _keep_drawn_at(lbl, box, rgb, {i, j}, masks, de, sigma, share);
    }
  }
  return lbl;
}

}  // namespace vexel_svg::tracer
