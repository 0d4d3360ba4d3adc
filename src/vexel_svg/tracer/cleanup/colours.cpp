#include "vexel_svg/tracer/cleanup/colours.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

#include "core/bytes.hpp"
#include "vexel_svg/tracer/cleanup/ink_stats.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexel_svg::tracer::cleanup_detail {

std::array<float, 3> lab_of(const std::array<double, 3>& m) {
  return srgb_to_lab(static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2]));
}

std::vector<std::array<double, 3>> lab_rows(const std::vector<std::array<double, 3>>& mean) {
  std::vector<std::array<double, 3>> lab(mean.size());
  for (std::size_t k = 0; k < mean.size(); ++k) {
    const auto l = lab_of(mean[k]);
    lab[k] = {l[0], l[1], l[2]};
  }
  return lab;
}

namespace {

// The first zero byte of row[0..n), or n: eight bytes at a time.
int first_unset(const uint8_t* row, int n) {
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    uint64_t v;
    std::memcpy(&v, row + x, sizeof v);
    if ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) break;  // a zero byte
  }
  while (x < n && row[x]) ++x;
  return x;
}

// The sums of mean_rgb as integers, a run of set pixels at a time, for a one-channel mask on a
// three-channel picture with fewer than 2^28 pixels; none when a pixel taken is not a whole
// number within 2^24. Then every partial sum of the raster-order double scan is a whole number
// below 2^52, exact, so the integer sums are that scan's.
std::optional<std::array<int64_t, 4>> whole_sums(const core::Image& rgb, const core::Mask& m,
                                                 int y0, int x0) {
  constexpr float kBig = 16777216.0f;  // 2^24
  const int w = m.width();
  std::array<int64_t, 4> s{0, 0, 0, 0};  // three channels, then the count
  for (int y = 0; y < m.height(); ++y) {
    const uint8_t* r = m.row(y);
    const float* px = rgb.row(y0 + y) + static_cast<std::size_t>(x0) * 3;
    for (int x = core::first_set(r, w); x < w;) {
      const int e = x + first_unset(r + x, w - x);
      if (!add_whole_run3(px + static_cast<std::size_t>(x) * 3, static_cast<std::size_t>(e - x),
                          kBig, s.data()))
        return std::nullopt;
      s[3] += e - x;
      x = e + core::first_set(r + e, w - e);
    }
  }
  return s;
}

}  // namespace

std::array<double, 3> mean_rgb(const core::Image& rgb, const core::Mask& m, int y0, int x0) {
  const int w = m.width(), mc = m.channels(), ch = rgb.channels();
  if (mc == 1 && ch == 3 && m.size() < (std::size_t{1} << 28))
    if (const auto e = whole_sums(rgb, m, y0, x0)) {
      std::array<double, 3> s{static_cast<double>((*e)[0]), static_cast<double>((*e)[1]),
                              static_cast<double>((*e)[2])};
      if ((*e)[3] > 0)
        for (auto& v : s) v /= static_cast<double>((*e)[3]);
      return s;
    }
  double s0 = 0.0, s1 = 0.0, s2 = 0.0;
  int64_t n = 0;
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

}  // namespace vexel_svg::tracer::cleanup_detail
