#include "vexel_svg/tracer/palette/lab.hpp"
#include "vexel_svg/tracer/palette/lab_detail.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/cielab.hpp"
#include "core/errors.hpp"
#include "core/lanes.hpp"
#include "core/threads.hpp"

namespace vexel_svg::tracer {

namespace {

// core::srgb_to_linear(k / 255) of every whole channel value k, the values pictures hold almost always:
// the same floats as computing them, without a power per channel.
struct LinearTable {
  float v[256];
  LinearTable() {
    for (int k = 0; k < 256; ++k) v[k] = core::srgb_to_linear(static_cast<float>(k) / 255.0f);
  }
};

inline float linear_of(const LinearTable& t, float c) {
  // A whole number 0..255 reads the table; anything else (fractions, negatives, -0, NaN)
  // computes.
  if (c >= 0.0f && c <= 255.0f && !std::signbit(c)) {
    const int k = static_cast<int>(c);
    if (static_cast<float>(k) == c) return t.v[k];
  }
  return core::srgb_to_linear(c / 255.0f);
}

const LinearTable& linear_table() {
  static const LinearTable t;
  return t;
}

// Converts pixels lo .. hi-1. A table remembers the last colour that fell on each of its slots,
// so that the colours a picture repeats are converted once each, not once per pixel; the key is
// the exact bits of the three channels, so a hit is the same result whatever the table held
// before. Each thread keeps its table from call to call (an entry never goes stale), which
// spares the conversions and the clearing a table per band would cost. Every slot starts out
// as the entry of black (three +0 channels, converted like any colour), so that a slot needs no
// mark of its own and a lookup is one comparison of keys. The input of a pixel is read whole
// before its output is written, since `lab` may overwrite `rgb`.
struct Slot {
  std::uint64_t key01;  // the bits of channels 0 and 1, as they lie in memory
  std::uint32_t key2;
  float out[3];
};
constexpr std::size_t kSlots = 1 << 15;  // 0.75 MB a thread

Slot entry(const LinearTable& t, std::uint64_t key01, std::uint32_t key2) {
  Slot s{key01, key2, {}};
  float c[3];
  std::memcpy(c, &key01, sizeof key01);
  std::memcpy(c + 2, &key2, sizeof key2);
  const std::array<float, 3> v =
      core::lab_from_linear(linear_of(t, c[0]), linear_of(t, c[1]), linear_of(t, c[2]));
  std::memcpy(s.out, v.data(), sizeof s.out);
  return s;
}

void convert_range(const float* rgb, float* lab, std::size_t lo, std::size_t hi) {
  thread_local std::unique_ptr<Slot[]> slots;
  const LinearTable& t = linear_table();
  if (!slots) {
    slots.reset(new Slot[kSlots]);
    std::fill(slots.get(), slots.get() + kSlots, entry(t, 0, 0));
  }
  // A run of one colour (most of a flat picture's rows) repeats the pixel before it without
  // hashing.
  Slot last = slots[0];
  for (std::size_t i = lo; i < hi; ++i) {
    std::uint64_t key01;
    std::uint32_t key2;
    std::memcpy(&key01, rgb + 3 * i, sizeof key01);
    std::memcpy(&key2, rgb + 3 * i + 2, sizeof key2);
    if (key01 != last.key01 || key2 != last.key2) {
      std::uint32_t key0, key1;
      std::memcpy(&key0, rgb + 3 * i, sizeof key0);
      std::memcpy(&key1, rgb + 3 * i + 1, sizeof key1);
      const std::uint32_t hsh = (key0 * 0x9E3779B1u) ^ (key1 * 0x85EBCA77u) ^ (key2 * 0xC2B2AE3Du);
      Slot& s = slots[(hsh ^ (hsh >> 15)) & (kSlots - 1)];
      if (s.key01 != key01 || s.key2 != key2) s = entry(t, key01, key2);
      last = s;
    }
    std::memcpy(lab + 3 * i, last.out, sizeof last.out);
  }
}

}  // namespace

std::array<float, 3> srgb_to_lab(float r, float g, float b) {
  return core::lab_from_srgb(r, g, b);
}

void srgb_to_lab(const float* rgb, float* lab, std::size_t n) {
  // Pixels are independent: bands of them are converted side by side.
  constexpr std::size_t kBand = 1 << 16;
  const std::size_t bands = (n + kBand - 1) / kBand;
  if (bands <= 1) {
    convert_range(rgb, lab, 0, n);
    return;
  }
  core::parallel_for(static_cast<int>(bands), [&](int b) {
    const std::size_t lo = static_cast<std::size_t>(b) * kBand;
    convert_range(rgb, lab, lo, std::min(n, lo + kBand));
  });
}

std::vector<int32_t> _nearest(const float* x, std::size_t n, const float* centers, std::size_t k,
                              std::size_t d, std::size_t chunk) {
  std::vector<int32_t> out(n, 0);
  if (n == 0) return out;
  // No centre has no nearest one; an index 0 would point past an empty palette.
  if (k == 0) throw core::ValueError("attempt to get argmin of an empty sequence");
  // q_j = |c_j|^2 once; the score q_j - 2 x.c_j differs from the squared distance by |x|^2,
  // the same for every centre of a row, so only scores within one row are compared.
  std::vector<float> q(k, 0.0f);
  for (std::size_t j = 0; j < k; ++j) {
    float s = 0.0f;
    for (std::size_t c = 0; c < d; ++c) s += centers[j * d + c] * centers[j * d + c];
    q[j] = s;
  }
  if (chunk == 0) chunk = 1;
#if defined(__SSE2__)
  // Three coordinates: four points side by side, one per lane, each lane taking the scalar
  // loop's steps below in its order (the same single-precision operations, the same strict
  // comparison, NaN included), the centres' coordinates spread over the lanes once.
  std::vector<float> spread;  // per centre: its coordinates and q, each four times
  if (d == 3) {
    spread.resize(16 * k);
    for (std::size_t j = 0; j < k; ++j)
      for (std::size_t c = 0; c < 16; ++c)
        spread[16 * j + c] = c < 12 ? centers[j * 3 + c / 4] : q[j];
  }
#endif
  // Blocks bound the working set; each score is computed and compared on the fly, so no
  // score matrix is held at all and the labels cannot depend on the block size.
  // Every point on its own: ranges of points are searched side by side.
  core::parallel_ranges(n, 4096, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t lo = r0; lo < r1; lo += chunk) {
      const std::size_t hi = std::min(r1, lo + chunk);
      std::size_t i = lo;
#if defined(__SSE2__)
      if (d == 3) {
        const __m128 zero = _mm_setzero_ps(), two = _mm_set1_ps(2.0f);
        const __m128i one = _mm_set1_epi32(1);
        for (; i + 4 <= hi; i += 4) {
          const float* xi = x + i * 3;
          const auto [x0, x1, x2] = core::split_channels4(_mm_loadu_ps(xi), _mm_loadu_ps(xi + 4),
                                                          _mm_loadu_ps(xi + 8));
          auto score = [&](const float* cj) {
            __m128 dot = _mm_add_ps(zero, _mm_mul_ps(x0, _mm_loadu_ps(cj)));
            dot = _mm_add_ps(dot, _mm_mul_ps(x1, _mm_loadu_ps(cj + 4)));
            dot = _mm_add_ps(dot, _mm_mul_ps(x2, _mm_loadu_ps(cj + 8)));
            return _mm_sub_ps(_mm_loadu_ps(cj + 12), _mm_mul_ps(two, dot));
          };
          __m128 best_s = score(spread.data());
          __m128i best = _mm_setzero_si128(), at = best;
          for (std::size_t j = 1; j < k; ++j) {
            const __m128 s = score(&spread[16 * j]);
            at = _mm_add_epi32(at, one);
            const __m128 less = _mm_cmplt_ps(s, best_s);
            const __m128i take = _mm_castps_si128(less);
            best_s = _mm_or_ps(_mm_and_ps(less, s), _mm_andnot_ps(less, best_s));
            best = _mm_or_si128(_mm_and_si128(take, at), _mm_andnot_si128(take, best));
          }
          _mm_storeu_si128(reinterpret_cast<__m128i*>(&out[i]), best);
        }
      }
#endif
      for (; i < hi; ++i) {
        const float* xi = x + i * d;
        int32_t best = 0;
        float best_s = 0.0f;
        for (std::size_t j = 0; j < k; ++j) {
          const float* cj = centers + j * d;
          float dot = 0.0f;
          for (std::size_t c = 0; c < d; ++c) dot += xi[c] * cj[c];
          const float s = q[j] - 2.0f * dot;
          // Strictly smaller only: equal scores keep the lowest index.
          if (j == 0 || s < best_s) {
            best_s = s;
            best = static_cast<int32_t>(j);
          }
        }
        out[i] = best;
      }
    }
  });
  return out;
}

namespace {

// Length of the last axis of a grid used as a list of points: the channels of a picture, or
// the width of an n x d table.
std::size_t last_axis(int width, int channels) {
  return static_cast<std::size_t>(channels > 1 ? channels : width);
}

core::Grid<float> to_float(const core::Grid<double>& g) {
  core::Grid<float> f(g.height(), g.width(), g.channels());
  for (std::size_t i = 0; i < g.size(); ++i) f[i] = static_cast<float>(g[i]);
  return f;
}

}  // namespace

std::vector<int32_t> _nearest(const core::Grid<float>& x, const core::Grid<float>& centers,
                              std::size_t chunk) {
  const std::size_t d = last_axis(x.width(), x.channels());
  if (d == 0 || x.size() == 0) return {};
  if (centers.size() % d != 0) throw core::ValueError("points and centres differ in dimension");
  return _nearest(x.data(), x.size() / d, centers.data(), centers.size() / d, d, chunk);
}

std::vector<int32_t> _nearest(const core::Grid<float>& x, const core::Grid<double>& centers,
                              std::size_t chunk) {
  return _nearest(x, to_float(centers), chunk);
}

std::vector<int32_t> _nearest(const core::Grid<double>& x, const core::Grid<double>& centers,
                              std::size_t chunk) {
  return _nearest(to_float(x), to_float(centers), chunk);
}

}  // namespace vexel_svg::tracer
