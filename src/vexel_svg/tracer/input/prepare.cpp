#include "vexel_svg/tracer/input/prepare.hpp"
#include "vexel_svg/tracer/input/prepare_detail.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/input/libvips_calls.hpp"
#include "vexel_svg/tracer/input/picture.hpp"

namespace vexel_svg::tracer {
namespace {

struct Offset {
  int dy, dx;
  float spatial;  // -(dy² + dx²) / s2, computed in double, used as a 32-bit float
};

// The disc of the window, rows then columns ascending (the order of the weighted sums).
std::vector<Offset> window(int radius) {
  const double s2 = 2.0 * (radius / 1.5) * (radius / 1.5);
  std::vector<Offset> out;
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      if (dy * dy + dx * dx <= radius * radius + 0.5) {
        out.push_back({dy, dx, float(-(dy * dy + dx * dx) / s2)});
      }
    }
  }
  return out;
}

// Premultiplication of an 8-bit channel by an 8-bit alpha, rounded to nearest (c * a / 255 is
// never an exact half).
inline std::uint8_t premultiply(int c, int a) {
  int t = c * a + 128;
  return std::uint8_t((t + (t >> 8)) >> 8);
}

// Back to straight alpha: c * 255 / a rounded to nearest and clipped; alpha 0 or 255 keeps c.
inline std::uint8_t unpremultiply(int c, int a) {
  if (a == 0 || a == 255) return std::uint8_t(c);
  return std::uint8_t(std::min(255, (255 * c + a / 2) / a));
}

}  // namespace

core::Image denoise(const core::Image& rgba, double sigma, int radius) {
  if (sigma <= 0) return rgba;
  if (radius < 1) throw core::ValueError("denoise radius must be at least 1, not " +
                                         std::to_string(radius));
  const int h = rgba.height(), w = rgba.width();
  const std::vector<Offset> offsets = window(radius);
  const float r2 = float(2.0 * sigma * sigma);
  core::Image out = rgba;
  // Every neighbour is read from the input, never from `out`: one pass, not iterated, so bands
  // of rows are smoothed side by side.
  core::parallel_ranges(std::size_t(h), 8, [&](std::size_t y0, std::size_t y1) {
    for (int y = int(y0); y < int(y1); ++y) {
      for (int x = 0; x < w; ++x) {
        const float* me = &rgba(y, x, 0);
        float acc[3] = {0.f, 0.f, 0.f};
        float wsum = 0.f;
        for (const Offset& o : offsets) {
          // Edge replication: outside positions read the nearest edge pixel.
          const int ny = std::clamp(y + o.dy, 0, h - 1), nx = std::clamp(x + o.dx, 0, w - 1);
          const float* nb = &rgba(ny, nx, 0);
          const float d0 = nb[0] - me[0], d1 = nb[1] - me[1], d2 = nb[2] - me[2];
          const float dist2 = d0 * d0 + d1 * d1 + d2 * d2;
          float wgt = std::exp(o.spatial - dist2 / r2);
          wgt *= nb[3] / 255.0f;  // a neighbour counts by its own opacity
          acc[0] += wgt * nb[0];
          acc[1] += wgt * nb[1];
          acc[2] += wgt * nb[2];
          wsum += wgt;
        }
        if (wsum > 1e-06f) {
          float* px = &out(y, x, 0);
          for (int c = 0; c < 3; ++c) px[c] = acc[c] / wsum;
        }
      }
    }
  });
  return out;
}

namespace {

// Whole factors whose sample positions (X + 0.5) / factor - 0.5 and their steps 1 / factor are
// exact binary fractions: for these the fixed-point bicubic below gives libvips's own bytes.
bool exact_steps(int factor) { return factor == 2 || factor == 4 || factor == 8; }

// Catmull-Rom weights of the four taps around a sample at fraction t of the way from tap 1 to
// tap 2, in the 12-bit fixed point libvips uses for 8-bit pictures (truncated toward zero).
std::array<int, 4> catmull_fixed(double t) {
  const double u = 1.0 - t, half = -0.5 * t, uh = u * half;
  const double w0 = u * uh, w3 = t * uh;
  const double w1 = 1.0 - 2.5 * t * t + 1.5 * t * t * t;
  const double w2 = 1.0 - (w0 + w1 + w3);
  return {int(w0 * 4096.0), int(w1 * 4096.0), int(w2 * 4096.0), int(w3 * 4096.0)};
}

// Fixed-point rounding of a 12-bit weighted sum (an arithmetic shift: negative sums floor).
inline int fixed_round(int v) { return (v + 2048) >> 12; }

// Taps (first index, clamped at both ends) and weights of every output position along a side
// of n source pixels enlarged by `factor`.
struct Taps {
  std::vector<int> at;                  // 4 source indices per output position
  std::vector<std::array<int, 4>> wt;   // their weights
  std::vector<std::int32_t> pairs;      // weights 0 and 1, then 2 and 3, as 16-bit pairs
};

Taps taps_of(int n, int factor) {
  const int N = n * factor;
  Taps t;
  t.at.resize(std::size_t(N) * 4);
  t.wt.resize(std::size_t(N));
  t.pairs.resize(std::size_t(N) * 2);
  for (int X = 0; X < N; ++X) {
    const double x = (X + 0.5) / factor - 0.5;
    const int ix = int(std::floor(x));
    t.wt[X] = catmull_fixed(x - ix);
    const std::array<int, 4>& c = t.wt[X];
    t.pairs[std::size_t(X) * 2] = int(std::uint16_t(c[0])) | (c[1] << 16);
    t.pairs[std::size_t(X) * 2 + 1] = int(std::uint16_t(c[2])) | (c[3] << 16);
    for (int k = 0; k < 4; ++k) t.at[std::size_t(X) * 4 + k] = std::clamp(ix - 1 + k, 0, n - 1);
  }
  return t;
}

}  // namespace

core::Grid<std::uint8_t> detail::bicubic_vips(const std::uint8_t* pre, int h, int w, int factor) {
  // Output pixel X samples the source at (X + 0.5) / factor - 0.5 (pixel centres aligned,
  // the convention the anti-ringing blocks assume); outside the picture the edge repeats.
  return detail::vips_bicubic(pre, h, w, factor);
}

namespace {

// Output rows Y0 .. Y1-1 of the fixed-point bicubic into `out` ((Y1 - Y0) x W x 4 bytes), from
// the source rows they read alone; `across` is the band's scratch.
void bicubic_band(const std::uint8_t* pre, int w, int factor, const Taps& tx, const Taps& ty,
                  int Y0, int Y1, std::vector<std::int16_t>& across, std::uint8_t* out) {
  const int W = w * factor;
  const std::size_t n = std::size_t(W) * 4;
  // The taps of a side never go back, so the band reads the source rows from its first
  // output row's first tap to its last row's last tap.
  const int s0 = ty.at[std::size_t(Y0) * 4], s1 = ty.at[std::size_t(Y1 - 1) * 4 + 3];
  across.resize(std::size_t(s1 - s0 + 1) * n);
  // Each source row across first, rounded to whole numbers, then down the columns: the order
  // and the two roundings of libvips's 8-bit bicubic, here done once per row instead of once
  // per output pixel.
  for (int y = s0; y <= s1; ++y) {
    const std::uint8_t* src = pre + std::size_t(y) * w * 4;
    std::int16_t* dst = across.data() + std::size_t(y - s0) * n;
    int X = 0;
#if defined(__SSE2__)
    // A pixel's four channels at a time: the bytes of taps 0 and 1 (and 2 and 3) interleaved
    // as 16-bit values, multiplied by their weights and summed in pairs (pmaddwd, exact), the
    // rounding shift arithmetic like `>>`; the results lie well within 16 bits, so the
    // saturating pack keeps them: the numbers of the loop below.
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(2048);
    auto pixel = [&](int at) {
      std::int32_t v;
      std::memcpy(&v, src + std::size_t(at) * 4, 4);
      return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero);
    };
    for (; X < W; ++X) {
      const int* at = &tx.at[std::size_t(X) * 4];
      const __m128i c01 = _mm_set1_epi32(tx.pairs[std::size_t(X) * 2]);
      const __m128i c23 = _mm_set1_epi32(tx.pairs[std::size_t(X) * 2 + 1]);
      const __m128i s01 = _mm_madd_epi16(_mm_unpacklo_epi16(pixel(at[0]), pixel(at[1])), c01);
      const __m128i s23 = _mm_madd_epi16(_mm_unpacklo_epi16(pixel(at[2]), pixel(at[3])), c23);
      const __m128i v = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(s01, s23), half), 12);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + X * 4), _mm_packs_epi32(v, v));
    }
#endif
    for (; X < W; ++X) {
      const int* at = &tx.at[std::size_t(X) * 4];
      const std::array<int, 4>& c = tx.wt[X];
      const std::uint8_t *p0 = src + at[0] * 4, *p1 = src + at[1] * 4, *p2 = src + at[2] * 4,
                         *p3 = src + at[3] * 4;
      for (int k = 0; k < 4; ++k)
        dst[X * 4 + k] = std::int16_t(
            fixed_round(c[0] * p0[k] + c[1] * p1[k] + c[2] * p2[k] + c[3] * p3[k]));
    }
  }
  for (int Y = Y0; Y < Y1; ++Y) {
    const int* at = &ty.at[std::size_t(Y) * 4];
    const std::array<int, 4>& c = ty.wt[Y];
    const std::int16_t* r0 = across.data() + std::size_t(at[0] - s0) * n;
    const std::int16_t* r1 = across.data() + std::size_t(at[1] - s0) * n;
    const std::int16_t* r2 = across.data() + std::size_t(at[2] - s0) * n;
    const std::int16_t* r3 = across.data() + std::size_t(at[3] - s0) * n;
    std::uint8_t* dst = out + std::size_t(Y - Y0) * n;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Eight values at a time: the weights and rows fit 16 bits and their products summed in
    // pairs fit 32 (pmaddwd, exact), the shift is arithmetic like `>>`, and the two
    // saturating packs clip to 0..255 as std::clamp does: the same bytes as the loop below.
    const __m128i c01 = _mm_set1_epi32(int(std::uint16_t(c[0])) | (c[1] << 16));
    const __m128i c23 = _mm_set1_epi32(int(std::uint16_t(c[2])) | (c[3] << 16));
    const __m128i half = _mm_set1_epi32(2048);
    for (; i + 8 <= n; i += 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + i));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r2 + i));
      const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r3 + i));
      const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), c01),
                                       _mm_madd_epi16(_mm_unpacklo_epi16(d, e), c23));
      const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), c01),
                                       _mm_madd_epi16(_mm_unpackhi_epi16(d, e), c23));
      const __m128i v = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, half), 12),
                                        _mm_srai_epi32(_mm_add_epi32(hi, half), 12));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(v, v));
    }
#endif
    for (; i < n; ++i)
      dst[i] = std::uint8_t(std::clamp(
          fixed_round(c[0] * r0[i] + c[1] * r1[i] + c[2] * r2[i] + c[3] * r3[i]), 0, 255));
  }
}

// Bands of output rows: about 48 of them, each at least two source rows' worth (so that the
// source rows a band reads twice stay few) and at most 64 rows.
int band_rows_of(int H, int factor) {
  return std::max(2 * factor, std::min(64, (H + 47) / 48));
}

int band_count(int H, int band_rows) { return H > 0 ? (H + band_rows - 1) / band_rows : 0; }

}  // namespace

core::Grid<std::uint8_t> detail::bicubic_fixed(const std::uint8_t* pre, int h, int w, int factor,
                                               int band_rows) {
  const int H = h * factor, W = w * factor;
  const Taps tx = taps_of(w, factor), ty = taps_of(h, factor);
  core::Grid<std::uint8_t> up(H, W, 4);
  if (band_rows < 1) band_rows = band_rows_of(H, factor);
  core::parallel_for(band_count(H, band_rows), [&](int b) {
    const int Y0 = b * band_rows, Y1 = std::min(H, Y0 + band_rows);
    std::vector<std::int16_t> across;
    bicubic_band(pre, w, factor, tx, ty, Y0, Y1, across, up.row(Y0));
  });
  return up;
}

namespace {

// The enlargement of upscale8, band by band of output rows. With `whole`, the bands are written
// into it (made here, every byte written) and `done` is not called; without it, each band is
// made in a buffer of its own and handed to done(Y0, Y1, rows) once finished, from whichever
// thread made it, bands side by side.
void enlarge(const core::Image& rgba, int factor, bool antiring, bool by_vips, int band_rows,
             core::Grid<std::uint8_t>* whole, const UpscaleBand& done) {
  if (factor < 1) throw core::ValueError("upscale factor must be at least 1, not " +
                                         std::to_string(factor));
  const int h = rgba.height(), w = rgba.width();
  const int H = h * factor, W = w * factor;

  // Quantise (half to even) and premultiply. The clip only guards against values outside
  // 0..255, which the loader never makes.
  // Every pixel on its own, so the per-pixel loops here run in ranges side by side.
  constexpr std::size_t kGrain = 1 << 16;
  // Every byte is written below.
  core::Grid<std::uint8_t> pre(h, w, 4, core::no_fill);
  core::parallel_ranges(std::size_t(h) * w, kGrain, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = 4 * lo; i < 4 * hi; i += 4) {
      std::uint8_t q[4];
      for (int c = 0; c < 4; ++c) {
        double v = core::rhe(double(rgba[i + c]));
        q[c] = std::uint8_t(v > 0 ? std::min(v, 255.0) : 0.0);  // NaN -> 0
      }
      for (int c = 0; c < 3; ++c) pre[i + c] = premultiply(q[c], q[3]);
      pre[i + 3] = q[3];
    }
  });

  // lo/hi of the 2x2 block (i, j), (i+1, j), (i, j+1), (i+1, j+1), the last row and column
  // repeating themselves.
  std::vector<std::uint8_t> lo, hi;
  std::vector<int> xs;
  // The source row at or above an output pixel's centre, (Y + 0.5) / factor - 0.5.
  auto source_index = [factor](int Y, int n) {
    return std::clamp(int(std::floor((Y + 0.5) / factor - 0.5)), 0, n - 1);
  };
  if (antiring) {
    lo.resize(pre.size());
    hi.resize(pre.size());
    core::parallel_ranges(std::size_t(h), 1 + kGrain / std::size_t(std::max(w, 1)),
                          [&](std::size_t r0, std::size_t r1) {
      for (int i = int(r0); i < int(r1); ++i) {
        for (int j = 0; j < w; ++j) {
          const int i1 = std::min(i + 1, h - 1), j1 = std::min(j + 1, w - 1);
          const std::size_t at = (std::size_t(i) * w + j) * 4;
          const std::size_t q[4] = {at, (std::size_t(i1) * w + j) * 4,
                                    (std::size_t(i) * w + j1) * 4,
                                    (std::size_t(i1) * w + j1) * 4};
          for (int c = 0; c < 4; ++c) {
            std::uint8_t a = pre[q[0] + c], b = pre[q[1] + c], d = pre[q[2] + c],
                         e = pre[q[3] + c];
            lo[at + c] = std::min({a, b, d, e});
            hi[at + c] = std::max({a, b, d, e});
          }
        }
      }
    });
    xs.resize(W);
    for (int X = 0; X < W; ++X) xs[X] = source_index(X, w);
  }

  // The enlarged band's last steps, each pixel on its own: with `antiring` every channel held
  // within its source block, then straight alpha again, in place.
  auto finish = [&](int Y0, int Y1, std::uint8_t* rows) {
    for (int Y = Y0; Y < Y1; ++Y) {
      std::uint8_t* row = rows + std::size_t(Y - Y0) * W * 4;
      if (antiring) {
        const int ys = source_index(Y, h);
        for (int X = 0; X < W; ++X) {
          const std::size_t s = (std::size_t(ys) * w + xs[X]) * 4;
          std::uint8_t* px = row + std::size_t(X) * 4;
          for (int c = 0; c < 4; ++c) px[c] = std::clamp(px[c], lo[s + c], hi[s + c]);
        }
      }
      for (std::size_t i = 0; i < std::size_t(W) * 4; i += 4) {
        const int a = row[i + 3];
        for (int c = 0; c < 3; ++c) row[i + c] = unpremultiply(row[i + c], a);
      }
    }
  };

  // Bicubic enlargement of all four premultiplied channels alike (band by band where the
  // fixed-point form gives libvips's bytes), then the last steps band by band.
  if (band_rows < 1) band_rows = band_rows_of(H, factor);
  const int bands = band_count(H, band_rows);
  const bool fixed = !by_vips && exact_steps(factor);
  // The fixed-point bands write every byte of their rows, and the bands cover the picture; a
  // band handed on is made in its own buffer, so no picture-sized one is made at all.
  core::Grid<std::uint8_t> vips;
  if (!fixed) vips = detail::bicubic_vips(pre.data(), h, w, factor);
  else if (whole) *whole = core::Grid<std::uint8_t>(H, W, 4, core::no_fill);
  // No picture-sized grid at all when the fixed-point bands are handed on (`whole` is null then).
  core::Grid<std::uint8_t>* up = fixed ? whole : &vips;
  const Taps tx = fixed ? taps_of(w, factor) : Taps(), ty = fixed ? taps_of(h, factor) : Taps();
  core::parallel_for(bands, [&](int b) {
    const int Y0 = b * band_rows, Y1 = std::min(H, Y0 + band_rows);
    std::vector<std::uint8_t> own;
    std::uint8_t* rows = nullptr;
    if (!fixed || whole) {
      rows = up->row(Y0);
    } else {
      own.resize(std::size_t(Y1 - Y0) * W * 4);
      rows = own.data();
    }
    if (fixed) {
      std::vector<std::int16_t> across;
      bicubic_band(pre.data(), w, factor, tx, ty, Y0, Y1, across, rows);
    }
    finish(Y0, Y1, rows);
    if (!whole) done(Y0, Y1, rows);
  });
  if (whole && !fixed) *whole = std::move(vips);
}

}  // namespace

core::Grid<std::uint8_t> detail::upscale8(const core::Image& rgba, int factor, bool antiring,
                                          bool by_vips, int band_rows) {
  core::Grid<std::uint8_t> up;
  enlarge(rgba, factor, antiring, by_vips, band_rows, &up, {});
  return up;
}

void detail::upscale8_bands(const core::Image& rgba, int factor, bool antiring, bool by_vips,
                            int band_rows, const UpscaleBand& band) {
  enlarge(rgba, factor, antiring, by_vips, band_rows, nullptr, band);
}

void _upscale8_bands(const core::Image& rgba, int factor, bool antiring,
                     const UpscaleBand& band) {
  detail::upscale8_bands(rgba, factor, antiring, false, 0, band);
}

core::Grid<std::uint8_t> _upscale8(const core::Image& rgba, int factor, bool antiring) {
  return detail::upscale8(rgba, factor, antiring, false, 0);
}

core::Image _upscale(const core::Image& rgba, int factor, bool antiring) {
  const core::Grid<std::uint8_t> up = _upscale8(rgba, factor, antiring);
  core::Image out(up.height(), up.width(), 4);
  for (std::size_t i = 0; i < up.size(); ++i) out[i] = float(up[i]);
  return out;
}

int work_factor(const TraceOptions& opt, int h, int w) {
  const int longest = std::max(h, w);
  if (!opt.upscale_small || longest >= opt.work_size || longest <= 0) return 1;
  return std::min(8, static_cast<int>(std::ceil(static_cast<double>(opt.work_size) / longest)));
}

}  // namespace vexel_svg::tracer
