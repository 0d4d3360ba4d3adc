#include "vexel_svg/tracer/input/window.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "core/filters.hpp"
#include "core/lanes.hpp"
#include "core/threads.hpp"

namespace vexel_svg::tracer::detail {

core::Grid<float> plane(const core::Grid<float>& pic, int c) {
  core::Grid<float> p(pic.height(), pic.width());
  const int C = pic.channels();
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = pic[i * C + c];
  return p;
}

namespace {

constexpr std::size_t kBlock = 4;  // fixed inner counts: loops the compiler vectorises at -O2

inline float raise(float r, float v) { return r < v ? v : r; }  // std::max(r, v)

// The spread of each of the w pixels of a row of n = w * C values (C >= 3) from its window
// minima and maxima: +0 raised in turn to the differences of channels 0, 1 and 2 (the steps of
// a per-pixel loop, in its order, so also NaN comes out the same). The raising is done at every
// position of the row so that it runs on contiguous values; pixel x keeps position C x.
void spread_row(const float* lo, const float* hi, std::size_t n, int C, int w,
                float* __restrict d, float* __restrict m, float* __restrict out) {
  std::size_t k = 0;
  for (; k + kBlock <= n; k += kBlock)
    for (std::size_t j = 0; j < kBlock; ++j) d[k + j] = hi[k + j] - lo[k + j];
  for (; k < n; ++k) d[k] = hi[k] - lo[k];
  const std::size_t last = n - 2;  // positions with two more values after them
  for (k = 0; k + kBlock <= last; k += kBlock)
    for (std::size_t j = 0; j < kBlock; ++j)
      m[k + j] = raise(raise(raise(0.0f, d[k + j]), d[k + j + 1]), d[k + j + 2]);
  for (; k < last; ++k) m[k] = raise(raise(raise(0.0f, d[k]), d[k + 1]), d[k + 2]);
  for (int x = 0; x < w; ++x) out[x] = m[static_cast<std::size_t>(x) * C];
}

// Whether every value is finite (no NaN, no infinity); read as bits so that it vectorises.
bool all_finite(const float* p, std::size_t n) {
  // v - v is zero for a finite v and NaN for NaN or an infinity; a sum of zeros stays zero.
  constexpr std::size_t B = 2 * kBlock;
  float acc[B] = {};
  std::size_t k = 0;
  for (; k + B <= n; k += B)
    for (std::size_t j = 0; j < B; ++j) acc[j] += p[k + j] - p[k + j];
  float any = 0.0f;
  for (std::size_t j = 0; j < B; ++j) any += acc[j];
  for (; k < n; ++k) any += p[k] - p[k];
  return any == 0.0f;
}

// Windows of at most this many rows are folded directly from the picture's rows.
constexpr int kDirectRows = 17;

inline float lower(float a, float b) { return b < a ? b : a; }

// The spread of a finite 3-channel picture row by row, straight from the picture's rows: the
// window minimum and maximum of every value down the clipped window's rows, then along the
// row over a buffer padded with copies of the edge pixels (a window cut at the border picks
// from the same values as one reaching over repeated edge pixels), by spans doubled until at
// most three overlapping spans cover the window. Minimum and maximum of finite values are the
// same whichever member of a window is taken, up to the sign of a zero, and a zero spread
// comes out +0 either way, so the numbers are those of the general route.
class FiniteSpread {
 public:
  FiniteSpread(const core::Grid<float>& rgb, int s)
      : g_(rgb), h_(rgb.height()), w_(rgb.width()),
        above_(std::min(s / 2, h_ - 1)), below_(std::min(s - 1 - s / 2, h_ - 1)),
        bx_(std::min(s / 2, w_ - 1)), sx_(bx_ + std::min(s - 1 - s / 2, w_ - 1) + 1),
        len_(static_cast<std::size_t>(w_ + sx_ - 1) * 3), lo_(len_), hi_(len_),
        range_(static_cast<std::size_t>(w_)) {}

  // Whether the direct form takes a window of s rows.
  static bool takes(const core::Grid<float>& rgb, int s) {
    const int h = rgb.height();
    if (rgb.channels() != 3 || h <= 0 || rgb.width() <= 0 || s < 1) return false;
    return std::min(s / 2, h - 1) + std::min(s - 1 - s / 2, h - 1) + 1 <= kDirectRows;
  }

  const float* row(int y) {
    const std::size_t n = static_cast<std::size_t>(w_) * 3, pad = static_cast<std::size_t>(bx_) * 3;
    float* lo = lo_.data() + pad;
    float* hi = hi_.data() + pad;
    const int r0 = std::max(0, y - above_), r1 = std::min(h_ - 1, y + below_);
    // Down the window's rows a block of values at a time, its extremes held in registers.
    const int rows = r1 - r0 + 1;
    rows_.resize(static_cast<std::size_t>(rows));
    for (int r = r0; r <= r1; ++r) rows_[r - r0] = g_.row(r);
    const float* const* src = rows_.data();
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
      __m128 a0 = _mm_loadu_ps(src[0] + i), a1 = _mm_loadu_ps(src[0] + i + 4),
             a2 = _mm_loadu_ps(src[0] + i + 8), a3 = _mm_loadu_ps(src[0] + i + 12);
      __m128 b0 = a0, b1 = a1, b2 = a2, b3 = a3;
      for (int r = 1; r < rows; ++r) {
        const float* v = src[r] + i;
        const __m128 v0 = _mm_loadu_ps(v), v1 = _mm_loadu_ps(v + 4), v2 = _mm_loadu_ps(v + 8),
                     v3 = _mm_loadu_ps(v + 12);
        a0 = _mm_min_ps(a0, v0), a1 = _mm_min_ps(a1, v1), a2 = _mm_min_ps(a2, v2),
        a3 = _mm_min_ps(a3, v3);
        b0 = _mm_max_ps(b0, v0), b1 = _mm_max_ps(b1, v1), b2 = _mm_max_ps(b2, v2),
        b3 = _mm_max_ps(b3, v3);
      }
      _mm_storeu_ps(lo + i, a0), _mm_storeu_ps(lo + i + 4, a1), _mm_storeu_ps(lo + i + 8, a2),
          _mm_storeu_ps(lo + i + 12, a3);
      _mm_storeu_ps(hi + i, b0), _mm_storeu_ps(hi + i + 4, b1), _mm_storeu_ps(hi + i + 8, b2),
          _mm_storeu_ps(hi + i + 12, b3);
    }
#endif
    for (; i < n; ++i) {
      float a = src[0][i], b = a;
      for (int r = 1; r < rows; ++r) {
        a = lower(a, src[r][i]);
        b = raise(b, src[r][i]);
      }
      lo[i] = a;
      hi[i] = b;
    }
    // Copies of the first and last pixel on either side.
    for (std::size_t q = 0; q < pad; ++q) {
      lo_[q] = lo[q % 3];
      hi_[q] = hi[q % 3];
    }
    for (std::size_t q = pad + n; q < len_; ++q) {
      lo_[q] = lo[n - 3 + q % 3];
      hi_[q] = hi[n - 3 + q % 3];
    }
    // Value i picks from the span pixels from it on; doubling in place reads only values
    // further along, not yet overwritten.
    std::size_t m = len_;
    int span = 1;
    float* l = lo_.data();
    float* u = hi_.data();
    while ((sx_ + span - 1) / span > 3) {
      const std::size_t d = static_cast<std::size_t>(span) * 3;
      m -= d;
      for (std::size_t i = 0; i < m; ++i) {
        l[i] = lower(l[i], l[i + d]);
        u[i] = raise(u[i], u[i + d]);
      }
      span *= 2;
    }
    const int taps = (sx_ + span - 1) / span;
    std::size_t off[3] = {0, 0, 0};
    for (int t = 0; t < taps; ++t)
      off[t] = static_cast<std::size_t>(std::min(t * span, sx_ - span)) * 3;
    // A missing tap repeats the first: picking a value twice changes nothing.
    const float *l1 = l + off[1], *l2 = l + off[2], *u1 = u + off[1], *u2 = u + off[2];
    l += off[0];
    u += off[0];
    int x = 0;
#if defined(__SSE2__)
    // Four pixels (twelve values) at a time: the spreads of the three channels gathered out
    // of the interleaved values, then raised in the order of the plain loop below
    // (raise(r, v) is maxps(v, r)).
    auto spread4 = [&](std::size_t i) {
      const __m128 hi = _mm_max_ps(_mm_loadu_ps(u2 + i), _mm_max_ps(_mm_loadu_ps(u1 + i),
                                                                    _mm_loadu_ps(u + i)));
      const __m128 lo = _mm_min_ps(_mm_loadu_ps(l2 + i), _mm_min_ps(_mm_loadu_ps(l1 + i),
                                                                    _mm_loadu_ps(l + i)));
      return _mm_sub_ps(hi, lo);
    };
    const __m128 zero = _mm_setzero_ps();
    for (; x + 4 <= w_; x += 4) {
      const std::size_t i = static_cast<std::size_t>(x) * 3;
      const __m128 v0 = spread4(i), v1 = spread4(i + 4), v2 = spread4(i + 8);
      const auto [a, b, c] = core::split_channels4(v0, v1, v2);
      _mm_storeu_ps(range_.data() + x, _mm_max_ps(c, _mm_max_ps(b, _mm_max_ps(a, zero))));
    }
#endif
    for (; x < w_; ++x) {
      const std::size_t i = static_cast<std::size_t>(x) * 3;
      float r = 0.0f;
      for (std::size_t c = 0; c < 3; ++c)
        r = raise(r, raise(raise(u[i + c], u1[i + c]), u2[i + c]) -
                         lower(lower(l[i + c], l1[i + c]), l2[i + c]));
      range_[x] = r;
    }
    return range_.data();
  }

 private:
  const core::Grid<float>& g_;
  int h_, w_, above_, below_, bx_, sx_;
  std::size_t len_;
  std::vector<float> lo_, hi_, range_;
  std::vector<const float*> rows_;
};

}  // namespace

bool all_finite(const core::Grid<float>& g) {
  std::atomic<bool> bad{false};
  core::parallel_ranges(g.size(), std::size_t{1} << 20, [&](std::size_t lo, std::size_t hi) {
    if (!all_finite(g.data() + lo, hi - lo)) bad.store(true, std::memory_order_relaxed);
  });
  return !bad.load(std::memory_order_relaxed);
}

void local_range_rows(const core::Grid<float>& rgb, int s,
                      const std::function<void(int, const float*)>& row, int row_step) {
  if (row_step < 1) row_step = 1;
  if (FiniteSpread::takes(rgb, s) && all_finite(rgb.data(), rgb.size())) {
    FiniteSpread spread(rgb, s);
    for (int y = 0; y < rgb.height(); y += row_step) row(y, spread.row(y));
    return;
  }
  const int C = rgb.channels(), w = rgb.width();
  const std::size_t n = static_cast<std::size_t>(w) * C;
  std::vector<float> d(n), m(n), range(static_cast<std::size_t>(w));
  // Both extremes of all channels come from one pass over the interleaved picture.
  core::window_extremes<float>(rgb, s, core::Border::Reflect, true, true,
                               [&](int y, const float* lo, const float* hi) {
                                 spread_row(lo, hi, n, C, w, d.data(), m.data(), range.data());
                                 row(y, range.data());
                               },
                               row_step);
}

void local_range_bands(const core::Grid<float>& rgb, int s,
                       const std::function<void(int, const float*)>& row, int row_step,
                       int band_rows) {
  const int h = rgb.height();
  if (row_step < 1) row_step = 1;
  if (band_rows < 1) band_rows = 1;
  const int bands = h > 0 ? (h + band_rows - 1) / band_rows : 0;
  if (bands <= 1) {
    local_range_rows(rgb, s, row, row_step);
    return;
  }
  if (FiniteSpread::takes(rgb, s) && all_finite(rgb)) {
    // Rows are read in place: no band needs a copy of its own.
    core::parallel_for(bands, [&](int b) {
      const int y0 = b * band_rows, y1 = std::min(h, y0 + band_rows);
      FiniteSpread spread(rgb, s);
      for (int y = y0 + (row_step - y0 % row_step) % row_step; y < y1; y += row_step)
        row(y, spread.row(y));
    });
    return;
  }
  // A row's window reads s / 2 rows above it and s - 1 - s / 2 below; a band copied with that
  // many rows on either side (clipped at the picture's edges) gives its own rows exactly as the
  // whole picture does, whatever happens at the copy's cut edges. The copy starts on a multiple
  // of row_step, so its wanted rows are the copy's own multiples of row_step.
  const long long above = s / 2, below = s - 1 - s / 2;
  core::parallel_for(bands, [&](int b) {
    const int y0 = b * band_rows, y1 = std::min(h, y0 + band_rows);
    long long top = std::max(0LL, y0 - above);
    top -= top % row_step;
    const long long bottom = std::min<long long>(h, y1 + below);
    core::Grid<float> part(static_cast<int>(bottom - top), rgb.width(), rgb.channels());
    std::copy(rgb.row(static_cast<int>(top)), rgb.row(static_cast<int>(top)) + part.size(),
              part.data());
    local_range_rows(part, s, [&](int y, const float* r) {
      const int at = y + static_cast<int>(top);
      if (at >= y0 && at < y1) row(at, r);
    }, row_step);
  });
}

int local_range_band_rows(const core::Grid<float>& rgb, int s) {
  // About 64K pixels a band, and bands several windows tall so that the copied rows above and
  // below stay a small part of the work; a window as tall as the picture keeps one band.
  const int h = rgb.height();
  const long long by_pixels = 1 + (1LL << 16) / (static_cast<long long>(rgb.width()) + 1);
  const long long rows = std::max<long long>(by_pixels, 4LL * std::max(s, 1));
  return static_cast<int>(std::min<long long>(std::max(h, 1), rows));
}

core::Grid<float> local_range(const core::Grid<float>& rgb, int s) {
  core::Grid<float> range(rgb.height(), rgb.width(), 1, 0.0f);
  local_range_bands(rgb, s, [&](int y, const float* r) { std::copy(r, r + rgb.width(), range.row(y)); },
                    1, local_range_band_rows(rgb, s));
  return range;
}

core::Mask local_range_at_least(const core::Grid<float>& rgb, int s, float threshold) {
  core::Mask m(rgb.height(), rgb.width());
  const int w = rgb.width();
  local_range_bands(rgb, s, [&](int y, const float* r) {
    uint8_t* out = m.row(y);
    for (int x = 0; x < w; ++x) out[x] = r[x] >= threshold;
  }, 1, local_range_band_rows(rgb, s));
  return m;
}

}  // namespace vexel_svg::tracer::detail
