// Line filters run on a double buffer holding the line extended by its border rule; grids are
// filtered line by line along one axis at a time.
#include "core/filters.hpp"
#include "core/threads.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <type_traits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define NIMBAL_AVX_SUMS 1
#endif

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/stats.hpp"

namespace core {

long long border_index(long long i, long long n, Border mode) {
  if (i >= 0 && i < n) return i;
  switch (mode) {
    case Border::Reflect: {
      long long m = pmod(i, 2 * n);
      return m >= n ? 2 * n - 1 - m : m;
    }
    case Border::Mirror: {
      if (n == 1) return 0;
      long long m = pmod(i, 2 * n - 2);
      return m >= n ? 2 * n - 2 - m : m;
    }
    case Border::Nearest:
      return i < 0 ? 0 : n - 1;
    case Border::Wrap:
      return pmod(i, n);
    case Border::Constant:
      return -1;
  }
  return -1;
}

namespace {

// The line src[0], src[stride], ... (n values) extended by `before` values in front and
// `after` values behind, into buf (n + before + after doubles).
template <class T>
void extend(const T* src, std::ptrdiff_t stride, long long n, long long before, long long after,
            Border mode, double cval, std::vector<double>& buf) {
  buf.resize(static_cast<std::size_t>(n + before + after));
  // The line itself is copied straight; only the extension asks the border rule.
  for (long long j = 0; j < n; ++j)
    buf[static_cast<std::size_t>(j + before)] = static_cast<double>(src[j * stride]);
  for (long long j = 0; j < before; ++j) {
    long long s = border_index(j - before, n, mode);
    buf[static_cast<std::size_t>(j)] = s < 0 ? cval : static_cast<double>(src[s * stride]);
  }
  for (long long j = n + before; j < n + before + after; ++j) {
    long long s = border_index(j - before, n, mode);
    buf[static_cast<std::size_t>(j)] = s < 0 ? cval : static_cast<double>(src[s * stride]);
  }
}

// Applies `op(buf, out)` to every line of g along `axis`: buf is the extended line, out the
// n result values (doubles), written back as T.
template <class T, class Op>
Grid<T> along_axis(const Grid<T>& g, int axis, long long before, long long after, Border mode,
                   double cval, Op op) {
  if (axis != 0 && axis != 1) throw ValueError("axis must be 0 or 1");
  Grid<T> out(g.height(), g.width(), g.channels());
  const int h = g.height(), w = g.width(), ch = g.channels();
  if (g.empty()) return out;
  const long long n = axis == 0 ? h : w;
  const std::ptrdiff_t stride = axis == 0 ? static_cast<std::ptrdiff_t>(w) * ch : ch;
  const int lines = axis == 0 ? w : h;
  std::vector<double> buf, res(static_cast<std::size_t>(n));
  for (int l = 0; l < lines; ++l) {
    for (int c = 0; c < ch; ++c) {
      const std::size_t base = axis == 0 ? static_cast<std::size_t>(l) * ch + c
                                         : static_cast<std::size_t>(l) * w * ch + c;
      extend(g.data() + base, stride, n, before, after, mode, cval, buf);
      op(buf, res);
      T* dst = out.data() + base;
      for (long long i = 0; i < n; ++i) dst[i * stride] = static_cast<T>(res[i]);
    }
  }
  return out;
}

template <class T, class Op>
std::vector<T> on_line(const std::vector<T>& line, long long before, long long after,
                       Border mode, double cval, Op op) {
  const long long n = static_cast<long long>(line.size());
  std::vector<T> out(line.size());
  if (line.empty()) return out;
  std::vector<double> buf, res(line.size());
  extend(line.data(), 1, n, before, after, mode, cval, buf);
  op(buf, res);
  for (long long i = 0; i < n; ++i) out[i] = static_cast<T>(res[i]);
  return out;
}

void check_sigma(double sigma) {
  if (!(sigma >= 0.0)) throw ValueError("sigma must be a non-negative number");
}

// Symmetric correlation with weights k (k[r] is the centre), accumulated from the outermost
// pair inwards.
struct GaussOp {
  std::vector<double> k;
  int r;
  void operator()(const std::vector<double>& buf, std::vector<double>& res) const {
    // Pair by pair over the whole line (the same order for every value, and it vectorises).
    const double* c = k.data() + r;
    const double* p = buf.data() + r;
    const std::size_t n = res.size();
    for (std::size_t i = 0; i < n; ++i) res[i] = p[i] * c[0];
    for (int j = r; j >= 1; --j) {
      const double* lo = p - j;
      const double* hi = p + j;
      for (std::size_t i = 0; i < n; ++i) res[i] += (lo[i] + hi[i]) * c[j];
    }
  }
};

// Two doubles at a time (SSE2 on x86-64, NEON elsewhere): each lane does exactly the scalar
// operations, so the sums keep their bits.
typedef double D2 __attribute__((vector_size(16)));
typedef float F2 __attribute__((vector_size(8)));

inline D2 load2(const double* p) {
  D2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store2(double* p, D2 v) { std::memcpy(p, &v, sizeof v); }
#ifdef __SSE2__
// One cvtps2pd / cvtpd2ps each (the generic conversion goes through scalar registers).
inline D2 load2(const float* p) {
  return reinterpret_cast<D2>(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(
      reinterpret_cast<const __m128i*>(p)))));
}
inline void store2(float* p, D2 v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p),
                   _mm_castps_si128(_mm_cvtpd_ps(reinterpret_cast<__m128d>(v))));
}
#else
inline D2 load2(const float* p) {
  F2 v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, D2);
}
inline void store2(float* p, D2 v) {
  const F2 f = __builtin_convertvector(v, F2);
  std::memcpy(p, &f, sizeof f);
}
#endif

// Flat pictures: where all 2r + 1 lines agree bit for bit over a block of 16 values, every
// sum takes its input through the same operations and so depends on the block's own values
// alone. The last such blocks (one per block position modulo 3, the period of RGB blocks) are
// kept with their results and copied when their values come again.
template <class S, class D>
struct FlatCache {
  static constexpr std::size_t B = 16;
  S in[3][B];
  D out[3][B];
  bool ok[3] = {false, false, false};
};

// The lines that a pass reads, and its flat blocks. Down the columns, run[i] counts how many
// rows up to row run_row in a row agree with the row above at value i, so that a window of
// rows is seen to be flat without reading its rows again. Along x, last[E] is the latest
// extended position up to E whose value differs from the value one pixel before it.
template <class S, class D>
struct PassScratch {
  std::vector<const S*> lo, hi;
  FlatCache<S, D> flat;
  std::vector<uint32_t> run;
  int run_row = -1;
  std::vector<int32_t> last;
};

// Bits of a value as an unsigned integer of its size.
template <class T>
using BitsOf = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;

// Whether two blocks of 16 values hold the same bits (+0 and -0 differ), inline.
template <class S>
inline bool same_bits(const S* a, const S* b) {
  constexpr std::size_t words = 16 * sizeof(S) / sizeof(uint64_t);
  uint64_t d = 0;
  for (std::size_t k = 0; k < words; ++k) {
    uint64_t x, y;
    std::memcpy(&x, reinterpret_cast<const char*>(a) + 8 * k, 8);
    std::memcpy(&y, reinterpret_cast<const char*>(b) + 8 * k, 8);
    d |= x ^ y;
  }
  return d == 0;
}

template <class S>
bool flat_block(const S* m, const S* const* lo, const S* const* hi, int r, std::size_t i) {
  for (int j = 1; j <= r; ++j)
    if (!same_bits(lo[j] + i, m) || !same_bits(hi[j] + i, m)) return false;
  return true;
}

#ifdef NIMBAL_AVX_SUMS
// Four doubles at a time where the processor has AVX, chosen when the program runs (the build
// itself targets plain x86-64). Every lane still does exactly the scalar operations, one
// rounding each (no fused multiply-add), so the sums keep their bits at twice the width.
__attribute__((target("avx"))) inline __m256d load4(const double* p) { return _mm256_loadu_pd(p); }
__attribute__((target("avx"))) inline __m256d load4(const float* p) {
  return _mm256_cvtps_pd(_mm_loadu_ps(p));
}
__attribute__((target("avx"))) inline void store4(double* p, __m256d v) { _mm256_storeu_pd(p, v); }
__attribute__((target("avx"))) inline void store4(float* p, __m256d v) {
  _mm_storeu_ps(p, _mm256_cvtpd_ps(v));
}

// The sums of values i .. i + 15, as in sym_sum below.
template <class S, class D>
__attribute__((target("avx"))) void block_sums_avx(const S* mid, const S* const* lo,
                                                   const S* const* hi, const double* c, int r,
                                                   std::size_t i, D* out) {
  const S* m = mid + i;
  const __m256d c0 = _mm256_set1_pd(c[0]);
  __m256d a0 = _mm256_mul_pd(load4(m), c0), a1 = _mm256_mul_pd(load4(m + 4), c0);
  __m256d a2 = _mm256_mul_pd(load4(m + 8), c0), a3 = _mm256_mul_pd(load4(m + 12), c0);
  for (int j = r; j >= 1; --j) {
    const S* p = lo[j] + i;
    const S* q = hi[j] + i;
    const __m256d cj = _mm256_set1_pd(c[j]);
    a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_add_pd(load4(p), load4(q)), cj));
    a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_add_pd(load4(p + 4), load4(q + 4)), cj));
    a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_add_pd(load4(p + 8), load4(q + 8)), cj));
    a3 = _mm256_add_pd(a3, _mm256_mul_pd(_mm256_add_pd(load4(p + 12), load4(q + 12)), cj));
  }
  D* o = out + i;
  store4(o, a0);
  store4(o + 4, a1);
  store4(o + 8, a2);
  store4(o + 12, a3);
}

bool wide_sums() {
  static const bool ok = __builtin_cpu_supports("avx");
  return ok;
}
#endif

// out[i] = mid[i] * c[0] + (lo[j][i] + hi[j][i]) * c[j] for j = r .. 1, added in that order
// (GaussOp's sums), for i < n.
// is_flat(i) tells whether the 2r + 1 lines agree bit for bit over values i .. i + 15.
template <class S, class D, class Flat>
void sym_sum(const S* mid, const S* const* lo, const S* const* hi, const double* c, int r,
             std::size_t n, D* out, FlatCache<S, D>& flat, Flat is_flat_at) {
  // Sixteen values at a time (a whole cache line of floats from each of the 2r + 1 lines),
  // written out so that the eight sums stay in registers over all the taps.
  constexpr std::size_t B = FlatCache<S, D>::B;
  std::size_t i = 0;
  const double c0 = c[0];
#ifdef NIMBAL_AVX_SUMS
  const bool wide = wide_sums();
#endif
  for (int slot = 0; i + B <= n; i += B, slot = slot == 2 ? 0 : slot + 1) {
    const S* m = mid + i;
    D* o = out + i;
    const bool same = flat.ok[slot] && same_bits(flat.in[slot], m);
    const bool is_flat = is_flat_at(i);
    if (same && is_flat) {
      std::memcpy(o, flat.out[slot], sizeof flat.out[slot]);
      continue;
    }
#ifdef NIMBAL_AVX_SUMS
    if (wide) {
      block_sums_avx(mid, lo, hi, c, r, i, out);
      if (is_flat) {
        std::memcpy(flat.in[slot], m, sizeof flat.in[slot]);
        std::memcpy(flat.out[slot], o, sizeof flat.out[slot]);
        flat.ok[slot] = true;
      }
      continue;
    }
#endif
    D2 a0 = load2(m) * c0, a1 = load2(m + 2) * c0, a2 = load2(m + 4) * c0;
    D2 a3 = load2(m + 6) * c0, a4 = load2(m + 8) * c0, a5 = load2(m + 10) * c0;
    D2 a6 = load2(m + 12) * c0, a7 = load2(m + 14) * c0;
    for (int j = r; j >= 1; --j) {
      const S* p = lo[j] + i;
      const S* q = hi[j] + i;
      const double cj = c[j];
      a0 += (load2(p) + load2(q)) * cj;
      a1 += (load2(p + 2) + load2(q + 2)) * cj;
      a2 += (load2(p + 4) + load2(q + 4)) * cj;
      a3 += (load2(p + 6) + load2(q + 6)) * cj;
      a4 += (load2(p + 8) + load2(q + 8)) * cj;
      a5 += (load2(p + 10) + load2(q + 10)) * cj;
      a6 += (load2(p + 12) + load2(q + 12)) * cj;
      a7 += (load2(p + 14) + load2(q + 14)) * cj;
    }
    store2(o, a0);
    store2(o + 2, a1);
    store2(o + 4, a2);
    store2(o + 6, a3);
    store2(o + 8, a4);
    store2(o + 10, a5);
    store2(o + 12, a6);
    store2(o + 14, a7);
    if (is_flat) {
      std::memcpy(flat.in[slot], m, sizeof flat.in[slot]);
      std::memcpy(flat.out[slot], o, sizeof flat.out[slot]);
      flat.ok[slot] = true;
    }
  }
  for (; i < n; ++i) {
    double a = static_cast<double>(mid[i]) * c[0];
    for (int j = r; j >= 1; --j)
      a += (static_cast<double>(lo[j][i]) + static_cast<double>(hi[j][i])) * c[j];
    out[i] = static_cast<D>(a);
  }
}

}  // namespace

template <class S>
void symmetric_window_sums(const S* mid, const S* const* lo, const S* const* hi, const double* c,
                           int r, std::size_t b, std::size_t e, float* out) {
  std::size_t i = b;
#ifdef NIMBAL_AVX_SUMS
  if (wide_sums())
    for (; i + 16 <= e; i += 16) block_sums_avx(mid, lo, hi, c, r, i, out);
#endif
  // Eight values at a time, so that the compiler keeps the sums in vector registers.
  constexpr std::size_t B = 8;
  for (; i + B <= e; i += B) {
    double a[B];
    for (std::size_t k = 0; k < B; ++k) a[k] = static_cast<double>(mid[i + k]) * c[0];
    for (int j = r; j >= 1; --j) {
      const S* p = lo[j] + i;
      const S* q = hi[j] + i;
      for (std::size_t k = 0; k < B; ++k)
        a[k] += (static_cast<double>(p[k]) + static_cast<double>(q[k])) * c[j];
    }
    for (std::size_t k = 0; k < B; ++k) out[i + k] = static_cast<float>(a[k]);
  }
  for (; i < e; ++i) {
    double a = static_cast<double>(mid[i]) * c[0];
    for (int j = r; j >= 1; --j)
      a += (static_cast<double>(lo[j][i]) + static_cast<double>(hi[j][i])) * c[j];
    out[i] = static_cast<float>(a);
  }
}
template void symmetric_window_sums<float>(const float*, const float* const*, const float* const*,
                                           const double*, int, std::size_t, std::size_t, float*);
template void symmetric_window_sums<double>(const double*, const double* const*,
                                            const double* const*, const double*, int, std::size_t,
                                            std::size_t, float*);

namespace {

// Row y of the pass down the columns (axis 0), as T: GaussOp's sums on every column. G is a
// Grid<T> or a RowsOf<T> (anything with height, width, channels and row pointers).
template <class T, class G>
void gauss_down(const G& g, const GaussOp& op, Border mode, double cval, int y, T* o,
                PassScratch<T, T>& ps, std::vector<double>& acc) {
  const int h = g.height();
  const std::size_t rw = static_cast<std::size_t>(g.width()) * g.channels();
  const double* c = op.k.data() + op.r;
  ps.lo.resize(static_cast<std::size_t>(op.r) + 1);
  ps.hi.resize(static_cast<std::size_t>(op.r) + 1);
  bool inside = true;
  for (int j = 1; j <= op.r; ++j) {
    const long long a = border_index(y - j, h, mode), b = border_index(y + j, h, mode);
    if (a < 0 || b < 0) {
      inside = false;
      break;
    }
    ps.lo[j] = g.row(static_cast<int>(a));
    ps.hi[j] = g.row(static_cast<int>(b));
  }
  if (inside) {
    const T* mid = g.row(y);
    const int r = op.r;
    if (y - r < 0 || y + r >= h) {
      // Border rows read reflected rows: compare the window's rows themselves.
      sym_sum(mid, ps.lo.data(), ps.hi.data(), c, r, rw, o, ps.flat, [&](std::size_t i) {
        return flat_block(mid, ps.lo.data(), ps.hi.data(), r, i);
      });
      return;
    }
    // Windows of real rows are judged flat from the running counts.
    ps.run.resize(rw);
    if (ps.run_row >= y + r || ps.run_row < y - r) {
      // A first row, or rows taken out of order: count anew from row y - r. A count that
      // starts there reaches 2r exactly when the window's 2r steps are all equal, as the
      // count from the top would; a band of rows then needs no rows above its window.
      std::fill(ps.run.begin(), ps.run.end(), 0u);
      ps.run_row = y - r;
    }
    for (int q = ps.run_row + 1; q <= y + r; ++q) {
      uint32_t* cnt = ps.run.data();
      const T* now = g.row(q);
      const T* above = g.row(q - 1);
      for (std::size_t i = 0; i < rw; ++i) {
        BitsOf<T> a, b;
        std::memcpy(&a, now + i, sizeof a);
        std::memcpy(&b, above + i, sizeof b);
        cnt[i] = (cnt[i] + 1) & (0u - static_cast<uint32_t>(a == b));  // no branch
      }
    }
    ps.run_row = y + r;
    const uint32_t* run = ps.run.data();
    const uint32_t need = 2 * static_cast<uint32_t>(r);  // 2r equal steps
    sym_sum(mid, ps.lo.data(), ps.hi.data(), c, r, rw, o, ps.flat, [&](std::size_t i) {
      if (run[i] < need) return false;
      bool all = true;
      for (std::size_t k = 1; k < 16; ++k) all &= run[i + k] >= need;
      return all;
    });
    return;
  }
  // Constant border rows: the constant comes in as a double, not as a T.
  auto src = [&](long long yy, std::size_t i) {
    const long long s = border_index(yy, h, mode);
    return s < 0 ? cval : static_cast<double>(g.row(static_cast<int>(s))[i]);
  };
  acc.resize(rw);
  const T* mid = g.row(y);
  for (std::size_t i = 0; i < rw; ++i) acc[i] = static_cast<double>(mid[i]) * c[0];
  for (int j = op.r; j >= 1; --j)
    for (std::size_t i = 0; i < rw; ++i) acc[i] += (src(y - j, i) + src(y + j, i)) * c[j];
  for (std::size_t i = 0; i < rw; ++i) o[i] = static_cast<T>(acc[i]);
}

// One row of the pass along x (axis 1), all channels together: the row is extended by its
// border rule into `ext` (interleaved doubles) and every channel sees GaussOp's sums.
template <class T>
void gauss_across(const T* row, int w, int ch, const GaussOp& op, Border mode, double cval,
                  T* o, std::vector<double>& ext, PassScratch<double, T>& ps) {
  const int r = op.r;
  const std::size_t C = static_cast<std::size_t>(ch);
  ext.resize((static_cast<std::size_t>(w) + 2 * static_cast<std::size_t>(r)) * C);
  double* e = ext.data() + static_cast<std::size_t>(r) * C;
  const std::size_t n = static_cast<std::size_t>(w) * C;
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) store2(e + i, load2(row + i));
  for (; i < n; ++i) e[i] = static_cast<double>(row[i]);
  for (int j = 1; j <= r; ++j) {
    const long long a = border_index(-j, w, mode), b = border_index(w - 1 + j, w, mode);
    for (std::size_t k = 0; k < C; ++k) {
      e[-static_cast<std::ptrdiff_t>(j * C) + static_cast<std::ptrdiff_t>(k)] =
          a < 0 ? cval : static_cast<double>(row[static_cast<std::size_t>(a) * C + k]);
      e[(static_cast<std::size_t>(w) - 1 + j) * C + k] =
          b < 0 ? cval : static_cast<double>(row[static_cast<std::size_t>(b) * C + k]);
    }
  }
  ps.lo.resize(static_cast<std::size_t>(r) + 1);
  ps.hi.resize(static_cast<std::size_t>(r) + 1);
  for (int j = 1; j <= r; ++j) {
    ps.lo[j] = e - static_cast<std::ptrdiff_t>(j * C);
    ps.hi[j] = e + static_cast<std::ptrdiff_t>(j * C);
  }
  // Values i .. i + 15 have windows over extended positions i .. i + 15 + 2rC: flat when no
  // position from i + C to the end differs from the one a pixel before it. Positions are
  // judged 16 at a time (a block with any difference counts as different throughout), which
  // only ever misses a flat block, never takes an unflat one.
  const std::size_t len = ext.size(), nblk = (len + 15) / 16;
  ps.last.resize(nblk);
  int32_t* last = ps.last.data();  // latest differing block up to k, or -1
  int32_t prev = -1;
  for (std::size_t k = 0; k < nblk; ++k) {
    const std::size_t E0 = std::max(16 * k, C), E1 = std::min(len, 16 * k + 16);
    uint64_t d = 0;
    for (std::size_t E = E0; E < E1; ++E) {
      uint64_t x, y;
      std::memcpy(&x, &ext[E], sizeof x);
      std::memcpy(&y, &ext[E - C], sizeof y);
      d |= x ^ y;
    }
    if (d != 0) prev = static_cast<int32_t>(k);
    last[k] = prev;
  }
  const std::size_t span = 15 + 2 * static_cast<std::size_t>(r) * C;
  sym_sum(static_cast<const double*>(e), ps.lo.data(), ps.hi.data(), op.k.data() + r, r, n, o,
          ps.flat, [&](std::size_t i) {
            return last[(i + span) / 16] < static_cast<int32_t>((i + C) / 16);
          });
}

// Calls f(y0, y1) on bands of rows that together cover the grid, side by side on the thread
// budget when the grid is large. Every output row of the Gaussian passes depends only on the
// input, so the bands give the same numbers as one plain loop.
template <class T>
void row_bands(const Grid<T>& g, const std::function<void(int, int)>& f) {
  const int h = g.height();
  parallel_rows(h, static_cast<long long>(h) * g.width() * g.channels(), 1 << 17, f);
}

// The pass down the columns, a whole row at a time so that the grid is read in memory order.
template <class T>
Grid<T> gauss_rows(const Grid<T>& g, const GaussOp& op, Border mode, double cval) {
  Grid<T> out(g.height(), g.width(), g.channels());
  row_bands(g, [&](int y0, int y1) {
    PassScratch<T, T> ps;
    std::vector<double> acc;
    for (int y = y0; y < y1; ++y) gauss_down(g, op, mode, cval, y, out.row(y), ps, acc);
  });
  return out;
}

// The pass along x on every row.
template <class T>
Grid<T> gauss_cols(const Grid<T>& g, const GaussOp& op, Border mode, double cval) {
  Grid<T> out(g.height(), g.width(), g.channels());
  row_bands(g, [&](int y0, int y1) {
    std::vector<double> ext;
    PassScratch<double, T> ps;
    for (int y = y0; y < y1; ++y)
      gauss_across(g.row(y), g.width(), g.channels(), op, mode, cval, out.row(y), ext, ps);
  });
  return out;
}

// Both passes a row at a time: the row down the columns is rounded to T (as a stored
// intermediate grid would be) and goes straight into the pass along x.
template <class T>
Grid<T> gauss_both(const Grid<T>& g, const GaussOp& oy, const GaussOp& ox, Border mode,
                   double cval) {
  Grid<T> out(g.height(), g.width(), g.channels());
  row_bands(g, [&](int y0, int y1) {
    std::vector<T> tmp(static_cast<std::size_t>(g.width()) * g.channels());
    PassScratch<T, T> down;
    PassScratch<double, T> across;
    std::vector<double> acc, ext;
    for (int y = y0; y < y1; ++y) {
      gauss_down(g, oy, mode, cval, y, tmp.data(), down, acc);
      gauss_across(tmp.data(), g.width(), g.channels(), ox, mode, cval, out.row(y), ext, across);
    }
  });
  return out;
}

// A picture held by its caller as h x w x c values in row-major order, read like a Grid.
template <class T>
struct RowsOf {
  const T* data;
  int h, w, c;
  int height() const { return h; }
  int width() const { return w; }
  int channels() const { return c; }
  const T* row(int y) const { return data + static_cast<std::size_t>(y) * w * c; }
};

GaussOp gauss_op(double sigma, double truncate) {
  const int r = gaussian_radius(sigma, truncate);
  return GaussOp{gaussian_kernel1d(sigma, r), r};
}

void check_size(int size) {
  if (size < 1) throw ValueError("incorrect filter size " + std::to_string(size));
}

// Sliding minimum (or maximum) of `size` values with a monotonic queue.
struct MinMaxOp {
  int size;
  bool is_max;
  void operator()(const std::vector<double>& buf, std::vector<double>& res) const {
    std::deque<std::size_t> q;
    const std::size_t s = static_cast<std::size_t>(size);
    auto worse = [&](double a, double b) { return is_max ? a <= b : a >= b; };
    for (std::size_t j = 0; j < buf.size(); ++j) {
      while (!q.empty() && worse(buf[q.back()], buf[j])) q.pop_back();
      q.push_back(j);
      if (j + 1 >= s) {
        const std::size_t i = j + 1 - s;
        while (q.front() < i) q.pop_front();
        res[i] = buf[q.front()];
      }
    }
  }
};

// Of two window members, the one the sliding queue keeps: the later one unless the earlier is
// strictly better. Among equal values the later wins, so +0 and -0 come out as the queue's.
inline double keep_min(double earlier, double later) { return later <= earlier ? later : earlier; }
inline double keep_max(double earlier, double later) { return later >= earlier ? later : earlier; }

// Sliding minimum (or maximum) of `size` values by block prefixes and suffixes (van Herk /
// Gil-Werman): three comparisons per value whatever the size, and no queue. For lines without
// NaN it picks exactly the value MinMaxOp picks (the last best in each window).
template <bool IsMax>
void minmax_blocks(const double* buf, std::size_t nb, std::size_t s, double* res,
                   std::vector<double>& suf) {
  auto keep = [](double a, double b) { return IsMax ? keep_max(a, b) : keep_min(a, b); };
  suf.resize(nb);
  // suf[j]: best of j .. end of j's block; the running prefix covers block start .. i+s-1.
  for (std::size_t b0 = 0; b0 < nb; b0 += s) {
    const std::size_t b1 = std::min(nb, b0 + s);
    suf[b1 - 1] = buf[b1 - 1];
    for (std::size_t j = b1 - 1; j > b0; --j) suf[j - 1] = keep(buf[j - 1], suf[j]);
  }
  const std::size_t n = nb + 1 - s;
  // The first window's prefix: block 0 up to (not including) its last member.
  double pre = buf[0];
  for (std::size_t j = 1; j + 1 < s; ++j) pre = keep(pre, buf[j]);
  // ri = i mod s and re = (i + s - 1) mod s, stepped along instead of divided out.
  std::size_t ri = 0, re = s - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t e = i + s - 1;
    pre = re == 0 ? buf[e] : keep(pre, buf[e]);
    res[i] = ri == 0 ? suf[i] : keep(suf[i], pre);
    if (++ri == s) ri = 0;
    if (++re == s) re = 0;
  }
}

bool has_nan(const double* p, std::size_t n) {
  bool nan = false;
  for (std::size_t i = 0; i < n; ++i) nan |= p[i] != p[i];
  return nan;
}

// minimum_filter1d / maximum_filter1d along one axis. Rows (axis 1) are extended into a
// buffer one by one; columns (axis 0) are filtered a whole row of values at a time so that
// the grid is read in memory order. Lines holding NaN keep the queue's own rule.
template <class T>
Grid<T> minmax_axis(const Grid<T>& g, int axis, int size, bool is_max, Border mode,
                    double cval) {
  if (axis != 0 && axis != 1) throw ValueError("axis must be 0 or 1");
  const long long before = size / 2, after = size - 1 - size / 2;
  const MinMaxOp queue{size, is_max};
  if (g.empty()) return Grid<T>(g.height(), g.width(), g.channels());
  const std::size_t s = static_cast<std::size_t>(size);
  if (axis == 1) {
    Grid<T> out(g.height(), g.width(), g.channels());
    const int h = g.height(), w = g.width(), ch = g.channels();
    std::vector<double> buf, res(static_cast<std::size_t>(w)), suf;
    for (int l = 0; l < h; ++l)
      for (int c = 0; c < ch; ++c) {
        const std::size_t base = static_cast<std::size_t>(l) * w * ch + c;
        extend(g.data() + base, ch, w, before, after, mode, cval, buf);
        if (has_nan(buf.data(), buf.size()))
          queue(buf, res);
        else if (is_max)
          minmax_blocks<true>(buf.data(), buf.size(), s, res.data(), suf);
        else
          minmax_blocks<false>(buf.data(), buf.size(), s, res.data(), suf);
        T* dst = out.data() + base;
        for (int i = 0; i < w; ++i) dst[static_cast<std::size_t>(i) * ch] = static_cast<T>(res[i]);
      }
    return out;
  }
  // Columns: the same block scheme with whole rows as the values.
  const int h = g.height();
  const std::size_t rw = static_cast<std::size_t>(g.width()) * g.channels();
  bool nan = false;
  for (int y = 0; y < h && !nan; ++y) {
    const T* r = g.row(y);
    for (std::size_t i = 0; i < rw; ++i) nan |= static_cast<double>(r[i]) != static_cast<double>(r[i]);
  }
  if (nan) return along_axis(g, 0, before, after, mode, cval, queue);
  Grid<T> out(g.height(), g.width(), g.channels());
  const long long nb = h + before + after;
  auto ext_row = [&](long long j, double* dst) {  // extended row j as doubles
    const long long sy = border_index(j - before, h, mode);
    if (sy < 0) {
      std::fill(dst, dst + rw, cval);
      return;
    }
    const T* r = g.row(static_cast<int>(sy));
    for (std::size_t i = 0; i < rw; ++i) dst[i] = static_cast<double>(r[i]);
  };
  std::vector<double> suf(s * rw), pre(rw), row(rw);
  // The first window's prefix: block 0 up to (not including) its last member.
  ext_row(0, pre.data());
  for (long long j = 1; j + 1 < static_cast<long long>(s); ++j) {
    ext_row(j, row.data());
    if (is_max)
      for (std::size_t k = 0; k < rw; ++k) pre[k] = keep_max(pre[k], row[k]);
    else
      for (std::size_t k = 0; k < rw; ++k) pre[k] = keep_min(pre[k], row[k]);
  }
  for (long long i = 0; i < h; ++i) {
    if (static_cast<std::size_t>(i) % s == 0) {
      // Suffixes of the block starting at i, from its end backwards.
      const long long b1 = std::min(nb, i + static_cast<long long>(s));
      double* last = suf.data() + static_cast<std::size_t>(b1 - 1 - i) * rw;
      ext_row(b1 - 1, last);
      for (long long j = b1 - 1; j > i; --j) {
        double* cur = suf.data() + static_cast<std::size_t>(j - 1 - i) * rw;
        const double* nxt = cur + rw;
        ext_row(j - 1, cur);
        if (is_max)
          for (std::size_t k = 0; k < rw; ++k) cur[k] = keep_max(cur[k], nxt[k]);
        else
          for (std::size_t k = 0; k < rw; ++k) cur[k] = keep_min(cur[k], nxt[k]);
      }
    }
    const long long e = i + static_cast<long long>(s) - 1;
    if (static_cast<std::size_t>(e) % s == 0) {
      ext_row(e, pre.data());
    } else {
      ext_row(e, row.data());
      if (is_max)
        for (std::size_t k = 0; k < rw; ++k) pre[k] = keep_max(pre[k], row[k]);
      else
        for (std::size_t k = 0; k < rw; ++k) pre[k] = keep_min(pre[k], row[k]);
    }
    const double* sf = suf.data() + static_cast<std::size_t>(i) % s * rw;
    T* o = out.row(static_cast<int>(i));
    if (static_cast<std::size_t>(i) % s == 0)
      for (std::size_t k = 0; k < rw; ++k) o[k] = static_cast<T>(sf[k]);
    else if (is_max)
      for (std::size_t k = 0; k < rw; ++k) o[k] = static_cast<T>(keep_max(sf[k], pre[k]));
    else
      for (std::size_t k = 0; k < rw; ++k) o[k] = static_cast<T>(keep_min(sf[k], pre[k]));
  }
  return out;
}

// --- Clipped windows on the grid's own element type -------------------------------------------
// For windows cut at the edge the extremes need no extended lines and no round trip through
// double: both passes run on whole rows of T. The loops work in blocks of 32 bytes with a
// fixed inner count so that the compiler turns them into vector code at -O2.

template <bool Max, class T>
inline T pick(T a, T b) {
  if constexpr (Max) return a < b ? b : a;
  else return b < a ? b : a;
}

constexpr std::size_t block_of(std::size_t bytes) { return 32 / bytes; }

// dst[k] = pick(a[k], b[k]); a and b may overlap each other but not dst.
template <bool Max, class T>
void pick_into(const T* a, const T* b, T* __restrict dst, std::size_t n) {
  constexpr std::size_t B = block_of(sizeof(T));
  std::size_t k = 0;
  for (; k + B <= n; k += B)
    for (std::size_t j = 0; j < B; ++j) dst[k + j] = pick<Max>(a[k + j], b[k + j]);
  for (; k < n; ++k) dst[k] = pick<Max>(a[k], b[k]);
}

// acc[k] = pick(acc[k], b[k]).
template <bool Max, class T>
void pick_onto(T* __restrict acc, const T* __restrict b, std::size_t n) {
  constexpr std::size_t B = block_of(sizeof(T));
  std::size_t k = 0;
  for (; k + B <= n; k += B)
    for (std::size_t j = 0; j < B; ++j) acc[k + j] = pick<Max>(acc[k + j], b[k + j]);
  for (; k < n; ++k) acc[k] = pick<Max>(acc[k], b[k]);
}

// dst[k] = the pick of src[0][k], src[1][k], ... src[N-1][k] (N = 2 .. 4), folded in that
// order; the sources may overlap each other but not dst. Spelt out per source so that the
// body is straight-line code the vectoriser takes.
template <bool Max, int N, class T>
void pick_n(const T* const* src, T* __restrict dst, std::size_t n) {
  static_assert(N >= 2 && N <= 4);
  const T* a = src[0];
  const T* b = src[1];
  const T* c = N > 2 ? src[2] : src[1];
  const T* d = N > 3 ? src[3] : src[1];
  constexpr std::size_t B = block_of(sizeof(T));
  std::size_t k = 0;
  for (; k + B <= n; k += B)
    for (std::size_t j = 0; j < B; ++j) {
      T v = pick<Max>(a[k + j], b[k + j]);
      if constexpr (N > 2) v = pick<Max>(v, c[k + j]);
      if constexpr (N > 3) v = pick<Max>(v, d[k + j]);
      dst[k + j] = v;
    }
  for (; k < n; ++k) {
    T v = pick<Max>(a[k], b[k]);
    if constexpr (N > 2) v = pick<Max>(v, c[k]);
    if constexpr (N > 3) v = pick<Max>(v, d[k]);
    dst[k] = v;
  }
}

constexpr int kMaxTaps = 4;  // sources per pass

// pick_n for 1 .. kMaxTaps sources.
template <bool Max, class T>
void pick_taps(const T* const* src, int taps, T* __restrict dst, std::size_t n) {
  switch (taps) {
    case 1: std::copy(src[0], src[0] + n, dst); return;
    case 2: pick_n<Max, 2>(src, dst, n); return;
    case 3: pick_n<Max, 3>(src, dst, n); return;
    default: pick_n<Max, 4>(src, dst, n); return;
  }
}

// Whether a row of floating values holds NaN or an infinity, or (when `signed_zero` is asked
// about) a -0: such rows leave the clipped scheme to the general filters, which keep their own
// rule for NaN and their own choice between +0 and -0. Read as bits so that it vectorises.
template <class T>
bool irregular(const T* p, std::size_t n, bool signed_zero) {
  if constexpr (!std::is_floating_point_v<T>) {
    (void)p;
    (void)n;
    (void)signed_zero;
    return false;
  } else {
    using U = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    constexpr U sign = U(1) << (8 * sizeof(T) - 1);
    constexpr U exp = sizeof(T) == 4 ? U(0x7f800000u) : U(0x7ff0000000000000ull);
    const U zero = signed_zero ? sign : exp;  // exp is caught by the first test anyway
    constexpr std::size_t B = block_of(sizeof(T));
    U acc[B] = {};
    std::size_t k = 0;
    auto bad = [&](T v) {
      const U u = std::bit_cast<U>(v);
      return static_cast<U>(((u & exp) == exp) | (u == zero));
    };
    for (; k + B <= n; k += B)
      for (std::size_t j = 0; j < B; ++j) acc[j] |= bad(p[k + j]);
    U any = 0;
    for (std::size_t j = 0; j < B; ++j) any |= acc[j];
    for (; k < n; ++k) any |= bad(p[k]);
    return any != 0;
  }
}

// One extreme (Max or not) of the clipped window, one output row at a time. Down the
// columns: windows of up to kMaxTaps rows are folded directly in one pass, longer ones by
// block suffixes and a running prefix (van Herk / Gil-Werman, three picks per value whatever
// the size) over the rows extended by repeating the edge rows. Along the row: the column
// result sits in a buffer padded with copies of the edge pixels; spans of 1, 2, 4, ... pixels
// are built by doubling until a last pass of up to kLastTaps overlapping spans covers the
// window.
template <bool Max, class T>
class ClippedWindow {
 public:
  static constexpr int kDirect = kMaxTaps, kLastTaps = 3;

  // A window reaching further than the grid's far edge on a side reaches exactly as far once
  // cut, so each axis keeps at most extent - 1 samples on either side of the centre.
  ClippedWindow(const Grid<T>& g, int size)
      : g_(g), h_(g.height()), ch_(g.channels()),
        by_(std::min(size / 2, h_ - 1)), sy_(by_ + std::min(size - 1 - size / 2, h_ - 1) + 1),
        bx_(std::min(size / 2, g.width() - 1)),
        sx_(bx_ + std::min(size - 1 - size / 2, g.width() - 1) + 1),
        rw_(static_cast<std::size_t>(g.width()) * g.channels()),
        len_(rw_ + static_cast<std::size_t>(sx_ - 1) * g.channels()),
        pad_(len_), t1_(len_), t2_(len_) {
    if (sy_ > kDirect) {
      suf_.resize(static_cast<std::size_t>(sy_) * rw_);
      pre_.resize(rw_);
      // The first window's prefix: block 0 up to (not including) its last member.
      pre_at_ = ext(0);
      for (int j = 1; j + 1 < sy_; ++j) fold_pre(ext(j));
    }
  }

  // The window extremes of output row y, into dst (width * channels values) or an own
  // buffer; rows must be asked for in order 0, 1, ...
  // Row y passed over: only the running state of the blocks moves on (rows still come in
  // order).
  void skip(int y) {
    if (sy_ > kDirect) blocks(y, nullptr);
  }

  const T* row(int y, T* dst = nullptr) {
    T* col = pad_.data() + static_cast<std::size_t>(bx_) * ch_;
    if (sy_ <= kDirect)
      direct(y, col);
    else
      blocks(y, col);
    if (!dst) {
      out_.resize(rw_);
      dst = out_.data();
    }
    along(col, dst);
    return dst;
  }

 private:
  // Extended row j: row j - by of the grid, the edge row beyond the ends.
  const T* ext(int j) const { return g_.row(std::clamp(j - by_, 0, h_ - 1)); }

  void direct(int y, T* col) {
    const int r0 = std::max(0, y - by_), r1 = std::min(h_ - 1, y - by_ + sy_ - 1);
    const T* src[kMaxTaps];
    for (int r = r0; r <= r1; ++r) src[r - r0] = g_.row(r);
    pick_taps<Max>(src, r1 - r0 + 1, col, rw_);
  }

  void fold_pre(const T* r) {
    if (pre_at_ == pre_.data()) {
      pick_onto<Max>(pre_.data(), r, rw_);
    } else {
      pick_into<Max>(pre_at_, r, pre_.data(), rw_);
      pre_at_ = pre_.data();
    }
  }

  void blocks(int i, T* col) {
    const int s = sy_, nb = h_ + s - 1, k = i % s;
    if (k == 0) {
      // Suffixes of the block starting at i, from its end backwards.
      const int b1 = std::min(nb, i + s);
      T* last = suf_.data() + static_cast<std::size_t>(b1 - 1 - i) * rw_;
      std::copy(ext(b1 - 1), ext(b1 - 1) + rw_, last);
      for (int j = b1 - 1; j > i; --j) {
        T* cur = suf_.data() + static_cast<std::size_t>(j - 1 - i) * rw_;
        pick_into<Max>(ext(j - 1), cur + rw_, cur, rw_);
      }
    }
    const int e = i + s - 1;
    if (e % s == 0)
      pre_at_ = ext(e);  // a new block starts: its prefix is the row itself
    else
      fold_pre(ext(e));
    if (!col) return;  // a row passed over
    const T* sf = suf_.data() + static_cast<std::size_t>(k) * rw_;
    if (k == 0)
      std::copy(sf, sf + rw_, col);
    else
      pick_into<Max>(sf, pre_at_, col, rw_);
  }

  void along(const T* col, T* dst_row) {
    // Pad with copies of the first and last pixel.
    const std::size_t c = static_cast<std::size_t>(ch_);
    T* p = pad_.data();
    for (int x = 0; x < bx_; ++x) std::copy(col, col + c, p + x * c);
    const std::size_t tail = static_cast<std::size_t>(bx_) * c + rw_;
    for (std::size_t q = tail; q < len_; q += c) std::copy(col + rw_ - c, col + rw_, p + q);
    const T* src = p;
    std::size_t n = len_;
    int span = 1;
    const T* in[kMaxTaps];
    // Each value of src is the pick of the span pixels from it on; doubling the span costs
    // one pick per value, as does each further span of the last pass.
    while ((sx_ + span - 1) / span > kLastTaps) {
      const std::size_t d = static_cast<std::size_t>(span) * c;
      n -= d;
      T* dst = src == t1_.data() ? t2_.data() : t1_.data();
      pick_into<Max>(src, src + d, dst, n);
      src = dst;
      span *= 2;
    }
    const int taps = (sx_ + span - 1) / span;
    for (int t = 0; t < taps; ++t)
      in[t] = src + static_cast<std::size_t>(std::min(t * span, sx_ - span)) * c;
    pick_taps<Max>(in, taps, dst_row, rw_);
  }

  const Grid<T>& g_;
  int h_, ch_, by_, sy_, bx_, sx_;  // per axis: samples before the centre, window length
  std::size_t rw_, len_;
  std::vector<T> pad_, t1_, t2_, suf_, pre_, out_;
  const T* pre_at_ = nullptr;  // the running prefix: a grid row or pre_
};

bool clips(Border mode, int size) {
  return mode == Border::Reflect || mode == Border::Nearest ||
         (mode == Border::Mirror && size % 2 == 1);
}

struct UniformOp {
  int size;
  void operator()(const std::vector<double>& buf, std::vector<double>& res) const {
    const double s = static_cast<double>(size);
    double acc = 0.0;
    for (int j = 0; j < size; ++j) acc += buf[j];
    acc /= s;
    res[0] = acc;
    for (std::size_t i = 1; i < res.size(); ++i) {
      acc += (buf[i + size - 1] - buf[i - 1]) / s;
      res[i] = acc;
    }
  }
};

}  // namespace

int gaussian_radius(double sigma, double truncate) {
  return to_int(truncate * sigma + 0.5);
}

std::vector<double> gaussian_kernel1d(double sigma, int radius) {
  if (!(sigma > 0.0)) throw ValueError("sigma must be positive");
  if (radius < 0) throw ValueError("radius must be non-negative");
  std::vector<double> k(static_cast<std::size_t>(2 * radius + 1));
  const double s2 = sigma * sigma;
  double total = 0.0;
  for (int x = -radius; x <= radius; ++x) {
    k[x + radius] = std::exp(-0.5 / s2 * static_cast<double>(x * x));
  }
  total = sum(k);
  for (double& v : k) v /= total;
  return k;
}

template <class T>
std::vector<T> gaussian_filter1d(const std::vector<T>& line, double sigma, Border mode,
                                 double cval, double truncate) {
  check_sigma(sigma);
  if (sigma <= 1e-15) return line;
  GaussOp op = gauss_op(sigma, truncate);
  return on_line(line, op.r, op.r, mode, cval, op);
}

template <class T>
Grid<T> gaussian_filter1d(const Grid<T>& g, double sigma, int axis, Border mode, double cval,
                          double truncate) {
  check_sigma(sigma);
  if (axis != 0 && axis != 1) throw ValueError("axis must be 0 or 1");
  if (sigma <= 1e-15) return g;
  GaussOp op = gauss_op(sigma, truncate);
  if (g.empty()) return Grid<T>(g.height(), g.width(), g.channels());
  if (axis == 0) return gauss_rows(g, op, mode, cval);
  return gauss_cols(g, op, mode, cval);
}

void gaussian_rows(const float* data, int h, int w, int channels, double sigma, int y0, int y1,
                   const std::function<void(int, const float*)>& row) {
  check_sigma(sigma);
  y0 = std::max(y0, 0);
  y1 = std::min(y1, h);
  if (w <= 0 || channels <= 0 || y0 >= y1) return;
  const std::size_t rw = static_cast<std::size_t>(w) * channels;
  if (sigma <= 1e-15) {
    for (int y = y0; y < y1; ++y) row(y, data + static_cast<std::size_t>(y) * rw);
    return;
  }
  // The body of gauss_both on a band of rows: the same sums, so the same numbers.
  const GaussOp op = gauss_op(sigma, 4.0);
  const RowsOf<float> g{data, h, w, channels};
  std::vector<float> tmp(rw), out(rw);
  PassScratch<float, float> down;
  PassScratch<double, float> across;
  std::vector<double> acc, ext;
  for (int y = y0; y < y1; ++y) {
    gauss_down(g, op, Border::Reflect, 0.0, y, tmp.data(), down, acc);
    gauss_across(tmp.data(), w, channels, op, Border::Reflect, 0.0, out.data(), ext, across);
    row(y, out.data());
  }
}

template <class T>
Grid<T> gaussian_filter(const Grid<T>& g, double sigma_y, double sigma_x, Border mode,
                        double cval, double truncate) {
  check_sigma(sigma_y);
  check_sigma(sigma_x);
  if (sigma_y <= 1e-15 || sigma_x <= 1e-15 || g.empty()) {
    Grid<T> a = gaussian_filter1d(g, sigma_y, 0, mode, cval, truncate);
    return gaussian_filter1d(a, sigma_x, 1, mode, cval, truncate);
  }
  return gauss_both(g, gauss_op(sigma_y, truncate), gauss_op(sigma_x, truncate), mode, cval);
}

template <class T>
std::vector<T> minimum_filter1d(const std::vector<T>& line, int size, Border mode, double cval) {
  check_size(size);
  return on_line(line, size / 2, size - 1 - size / 2, mode, cval, MinMaxOp{size, false});
}
template <class T>
std::vector<T> maximum_filter1d(const std::vector<T>& line, int size, Border mode, double cval) {
  check_size(size);
  return on_line(line, size / 2, size - 1 - size / 2, mode, cval, MinMaxOp{size, true});
}
template <class T>
Grid<T> minimum_filter1d(const Grid<T>& g, int size, int axis, Border mode, double cval) {
  check_size(size);
  return minmax_axis(g, axis, size, false, mode, cval);
}
template <class T>
Grid<T> maximum_filter1d(const Grid<T>& g, int size, int axis, Border mode, double cval) {
  check_size(size);
  return minmax_axis(g, axis, size, true, mode, cval);
}
// Under a clipping border rule the clipped scheme gives exactly the two separable passes'
// values for grids without NaN, infinities and -0 (all integer grids): equal values are then
// equal bit for bit, whichever member of a window is picked. Empty if a row is irregular.
template <bool Max, class T>
std::optional<Grid<T>> clipped_filter(const Grid<T>& g, int size) {
  Grid<T> out(g.height(), g.width(), g.channels());
  if (g.empty()) return out;
  ClippedWindow<Max, T> win(g, size);
  const int h = g.height(), after = std::min(size - 1 - size / 2, h);
  const std::size_t rw = static_cast<std::size_t>(g.width()) * g.channels();
  int checked = -1;  // rows up to here are known to be regular
  for (int y = 0; y < h; ++y) {
    for (const int last = std::min(h - 1, y + after); checked < last;)
      if (irregular(g.row(++checked), rw, true)) return std::nullopt;
    win.row(y, out.row(y));
  }
  return out;
}

template <class T>
Grid<T> minimum_filter(const Grid<T>& g, int size, Border mode, double cval) {
  check_size(size);
  if (clips(mode, size))
    if (std::optional<Grid<T>> out = clipped_filter<false>(g, size)) return std::move(*out);
  return minimum_filter1d(minimum_filter1d(g, size, 0, mode, cval), size, 1, mode, cval);
}
template <class T>
Grid<T> maximum_filter(const Grid<T>& g, int size, Border mode, double cval) {
  check_size(size);
  if (clips(mode, size))
    if (std::optional<Grid<T>> out = clipped_filter<true>(g, size)) return std::move(*out);
  return maximum_filter1d(maximum_filter1d(g, size, 0, mode, cval), size, 1, mode, cval);
}

template <class T>
void window_extremes(const Grid<T>& g, int size, Border mode, bool want_min, bool want_max,
                     const std::function<void(int, const T*, const T*)>& row, int row_step) {
  check_size(size);
  if (row_step < 1) row_step = 1;
  if (!clips(mode, size)) throw ValueError("window_extremes needs a border rule that clips");
  if (g.empty() || (!want_min && !want_max)) return;
  const int h = g.height(), after = std::min(size - 1 - size / 2, h);
  const std::size_t rw = static_cast<std::size_t>(g.width()) * g.channels();
  std::optional<ClippedWindow<false, T>> lo;
  std::optional<ClippedWindow<true, T>> hi;
  if (want_min) lo.emplace(g, size);
  if (want_max) hi.emplace(g, size);
  int checked = -1;  // rows up to here are known to be finite
  for (int y = 0; y < h; ++y) {
    // Row y's windows read the grid down to row y + after.
    for (const int last = std::min(h - 1, y + after); checked < last;)
      if (irregular(g.row(++checked), rw, false)) {
        // The separable filters directly: the clipped scheme would only scan up to this row
        // again before giving up.
        const Grid<T> a = want_min ? minimum_filter1d(minimum_filter1d(g, size, 0, mode), size, 1, mode)
                                   : Grid<T>();
        const Grid<T> b = want_max ? maximum_filter1d(maximum_filter1d(g, size, 0, mode), size, 1, mode)
                                   : Grid<T>();
        for (int r = 0; r < h; r += row_step)
          row(r, want_min ? a.row(r) : nullptr, want_max ? b.row(r) : nullptr);
        return;
      }
    if (y % row_step != 0) {
      if (lo) lo->skip(y);
      if (hi) hi->skip(y);
      continue;
    }
    const T* l = lo ? lo->row(y) : nullptr;
    const T* u = hi ? hi->row(y) : nullptr;
    row(y, l, u);
  }
}

template <class T>
std::vector<T> uniform_filter1d(const std::vector<T>& line, int size, Border mode, double cval) {
  check_size(size);
  return on_line(line, size / 2, size - 1 - size / 2, mode, cval, UniformOp{size});
}
template <class T>
Grid<T> uniform_filter1d(const Grid<T>& g, int size, int axis, Border mode, double cval) {
  check_size(size);
  return along_axis(g, axis, size / 2, size - 1 - size / 2, mode, cval, UniformOp{size});
}
template <class T>
Grid<T> uniform_filter(const Grid<T>& g, int size, Border mode, double cval) {
  return uniform_filter1d(uniform_filter1d(g, size, 0, mode, cval), size, 1, mode, cval);
}

#define NIMBAL_GAUSS(T)                                                                   \
  template std::vector<T> gaussian_filter1d(const std::vector<T>&, double, Border, double, \
                                            double);                                       \
  template Grid<T> gaussian_filter1d(const Grid<T>&, double, int, Border, double, double); \
  template Grid<T> gaussian_filter(const Grid<T>&, double, double, Border, double, double);
NIMBAL_GAUSS(float)
NIMBAL_GAUSS(double)
#undef NIMBAL_GAUSS

#define NIMBAL_MINMAX(T)                                                                   \
  template std::vector<T> minimum_filter1d(const std::vector<T>&, int, Border, double);    \
  template std::vector<T> maximum_filter1d(const std::vector<T>&, int, Border, double);    \
  template Grid<T> minimum_filter1d(const Grid<T>&, int, int, Border, double);             \
  template Grid<T> maximum_filter1d(const Grid<T>&, int, int, Border, double);             \
  template Grid<T> minimum_filter(const Grid<T>&, int, Border, double);                    \
  template Grid<T> maximum_filter(const Grid<T>&, int, Border, double);                    \
  template void window_extremes(const Grid<T>&, int, Border, bool, bool,                   \
                                const std::function<void(int, const T*, const T*)>&, int);
NIMBAL_MINMAX(uint8_t)
NIMBAL_MINMAX(int32_t)
NIMBAL_MINMAX(float)
NIMBAL_MINMAX(double)
#undef NIMBAL_MINMAX

#define NIMBAL_UNIFORM(T)                                                                  \
  template std::vector<T> uniform_filter1d(const std::vector<T>&, int, Border, double);    \
  template Grid<T> uniform_filter1d(const Grid<T>&, int, int, Border, double);             \
  template Grid<T> uniform_filter(const Grid<T>&, int, Border, double);
NIMBAL_UNIFORM(float)
NIMBAL_UNIFORM(double)
#undef NIMBAL_UNIFORM

double gaussian_peak_bound(double most, int rows, int cols, double sigma) {
  const int r = gaussian_radius(sigma);
  const std::vector<double> k = gaussian_kernel1d(sigma, r);
  // The weights fall off on both sides of the centre: the n largest are the centre's and the
  // nearest ones on either side.
  const auto largest = [&](int n) {
    if (n <= 0) return 0.0;
    double sum = k[r];
    for (int j = 1, left = n - 1; j <= r && left > 0; ++j, left -= 2)
      sum += left >= 2 ? k[r - j] + k[r + j] : k[r - j];
    return sum;
  };
  return most * largest(rows) * largest(cols);
}

}  // namespace core
