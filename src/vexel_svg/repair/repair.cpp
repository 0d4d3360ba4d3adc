#include "vexel_svg/repair/repair.hpp"
#include "vexel_svg/repair/repair_detail.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "core/bezier.hpp"
#include "core/draw.hpp"
#include "core/labeling.hpp"
#include "core/morphology.hpp"
#include "core/threads.hpp"

namespace vexel_svg::repair {

core::Polyline _flat(const core::Point& start, const std::vector<core::Segment>& segs) {
  core::Polyline pts{start};
  core::Point cur = start;
  for (const auto& s : segs) {
    if (s.kind == 'C') {
      for (int i = 1; i <= 8; ++i) {
        pts.push_back(core::bez_at({cur, s.c1, s.c2, s.p}, i / 8.0));
      }
    } else {
      pts.push_back(s.p);
    }
    cur = s.p;
  }
  return pts;
}

core::Mask drawn(const std::vector<core::Subpath>& sub, int h, int w) {
  core::Mask out(h, w);
  for (const auto& sp : sub) {
    core::Polyline pts = _flat(sp.start, sp.segs);
    if (pts.size() < 3) continue;
    double lx = pts[0].x - 0.5, hx = lx, ly = pts[0].y - 0.5, hy = ly;
    for (auto& p : pts) {
      p = core::Point{p.x - 0.5, p.y - 0.5};
      lx = std::min(lx, p.x), hx = std::max(hx, p.x);
      ly = std::min(ly, p.y), hy = std::max(hy, p.y);
    }
    if (!std::isfinite(lx) || !std::isfinite(hx) || !std::isfinite(ly) || !std::isfinite(hy))
      continue;  // a loop with no place in the raster draws nothing
    // Clamp before converting so that far-off coordinates cannot overflow the box arithmetic.
    const auto clampd = [](double v, double lo, double hi) { return std::min(std::max(v, lo), hi); };
    const int x0 = static_cast<int>(clampd(std::floor(lx), 0.0, w));
    const int y0 = static_cast<int>(clampd(std::floor(ly), 0.0, h));
    const int x1 = static_cast<int>(clampd(std::ceil(hx) + 2, -1.0, w));
    const int y1 = static_cast<int>(clampd(std::ceil(hy) + 2, -1.0, h));
    if (x1 <= x0 || y1 <= y0) continue;
    core::Mask box(y1 - y0, x1 - x0);
    for (auto& p : pts) p = core::Point{p.x - x0, p.y - y0};
    core::fill_polygon(box, pts);
    for (int y = 0; y < box.height(); ++y) {
      uint8_t* dst = out.row(y0 + y) + x0;
      const uint8_t* src = box.row(y);
      for (int x = 0; x < box.width(); ++x) dst[x] ^= (src[x] ? 1 : 0);
    }
  }
  return out;
}

namespace {

// Both passes of city_steps are one recurrence along a row, v[x] = min(a[x], v[x - 1] + 1)
// (backwards: v[x + 1] + 1), where a[x] holds what the pixel gets from the row before and from
// itself: every a is at most `cap`, so the cap on the step needs no test of its own. Sixteen
// pixels go at a time: the shifted sums min(v[x - k] + k) for k = 1, 2, 4, 8 give each pixel
// the best of its chunk, then the chunk before adds its last value plus the distance. The adds
// saturate at 255, above any cap, so a count that runs over is never the minimum.
// v moved K pixels along the pass (forwards: to higher x), the pixels it leaves set to 255.
template <int K, bool Forward>
inline __m128i moved_along(__m128i v) {
  const __m128i all = _mm_set1_epi8(static_cast<char>(0xFF));
  return Forward ? _mm_or_si128(_mm_slli_si128(v, K), _mm_srli_si128(all, 16 - K))
                 : _mm_or_si128(_mm_srli_si128(v, K), _mm_slli_si128(all, 16 - K));
}

// Sixteen values of the recurrence, `beyond` the value next to the chunk on the side the
// pass comes from.
template <bool Forward>
inline __m128i chunk_steps(__m128i v, uint8_t beyond) {
  v = _mm_min_epu8(v, _mm_adds_epu8(moved_along<1, Forward>(v), _mm_set1_epi8(1)));
  v = _mm_min_epu8(v, _mm_adds_epu8(moved_along<2, Forward>(v), _mm_set1_epi8(2)));
  v = _mm_min_epu8(v, _mm_adds_epu8(moved_along<4, Forward>(v), _mm_set1_epi8(4)));
  v = _mm_min_epu8(v, _mm_adds_epu8(moved_along<8, Forward>(v), _mm_set1_epi8(8)));
  const __m128i ramp = Forward ? _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)
                               : _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  return _mm_min_epu8(v, _mm_adds_epu8(_mm_set1_epi8(static_cast<char>(beyond)), ramp));
}

// The two passes of city_steps over rows ys .. ye - 1 of `m` as if they were the whole grid,
// into `d` (ye - ys rows).
void steps_in_rows(const core::Mask& m, bool to_set, uint8_t edge, uint8_t cap, int ys, int ye,
                   core::Mask& d) {
  const int w = m.width(), n = ye - ys, full = w / 16 * 16;
  const auto step = [cap](uint8_t v) { return static_cast<uint8_t>(v < cap ? v + 1 : cap); };
  const __m128i one = _mm_set1_epi8(1), capv = _mm_set1_epi8(static_cast<char>(cap));
  const __m128i zero = _mm_setzero_si128();
  const __m128i edge_up = _mm_min_epu8(_mm_adds_epu8(_mm_set1_epi8(static_cast<char>(edge)), one), capv);
  for (int y = 0; y < n; ++y) {
    const uint8_t* src = m.row(ys + y);
    const uint8_t* up = y > 0 ? d.row(y - 1) : nullptr;
    uint8_t* o = d.row(y);
    uint8_t left = edge;
    for (int x = 0; x < full; x += 16) {
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
      // 0xFF where the pixel is counted: set pixels when counting to unset ones, and back.
      __m128i counted = _mm_cmpeq_epi8(s, zero);
      if (!to_set) counted = _mm_xor_si128(counted, _mm_set1_epi8(static_cast<char>(0xFF)));
      const __m128i from_up =
          up ? _mm_min_epu8(_mm_adds_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x)), one), capv)
             : edge_up;
      const __m128i v = chunk_steps<true>(_mm_and_si128(counted, from_up), left);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), v);
      left = o[x + 15];
    }
    for (int x = full; x < w; ++x) {
      uint8_t v = 0;
      if ((src[x] != 0) != to_set) v = std::min(step(up ? up[x] : edge), step(left));
      o[x] = left = v;
    }
  }
  const __m128i edge_down = _mm_adds_epu8(_mm_set1_epi8(static_cast<char>(edge)), one);
  for (int y = n - 1; y >= 0; --y) {
    const uint8_t* down = y + 1 < n ? d.row(y + 1) : nullptr;
    uint8_t* o = d.row(y);
    uint8_t right = edge;
    for (int x = w - 1; x >= full; --x) {
      const uint8_t v = std::min({o[x], step(down ? down[x] : edge), step(right)});
      o[x] = right = v;
    }
    for (int x = full - 16; x >= 0; x -= 16) {
      const __m128i own = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + x));
      const __m128i from_down =
          down ? _mm_adds_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(down + x)), one)
               : edge_down;
      const __m128i v = chunk_steps<false>(_mm_min_epu8(own, from_down), right);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), v);
      right = o[x];
    }
  }
}

// Values per band of rows of city_steps.
constexpr long long STEP_BAND_CELLS = 1 << 18;

}  // namespace

// A count never exceeds `cap`, so it depends only on the pixels fewer than `cap` steps away:
// bands of rows are counted side by side, each over its rows and `cap` more on either side,
// whose false edge lies more than `cap` steps from the band and changes none of its counts.
core::Mask city_steps(const core::Mask& m, bool to_set, bool outside_counts, int cap_in) {
  const int h = m.height(), w = m.width();
  const uint8_t cap = static_cast<uint8_t>(std::clamp(cap_in, 1, 255));
  const uint8_t edge = outside_counts ? 0 : cap;  // what the outside contributes before + 1
  core::Mask d(h, w);
  const int bands = core::row_band_count(h, static_cast<long long>(h) * w, STEP_BAND_CELLS);
  if (bands <= 1) {
    steps_in_rows(m, to_set, edge, cap, 0, h, d);
    return d;
  }
  core::parallel_for(bands, [&](int b) {
    const int y0 = core::row_band_start(h, bands, b), y1 = core::row_band_start(h, bands, b + 1);
    const int ys = std::max(0, y0 - cap), ye = std::min(h, y1 + cap);
    core::Mask part(ye - ys, w);
    steps_in_rows(m, to_set, edge, cap, ys, ye, part);
    for (int y = y0; y < y1; ++y) std::copy(part.row(y - ys), part.row(y - ys) + w, d.row(y));
  });
  return d;
}

core::Mask cross_opening(const core::Mask& m, int n) {
  if (n < 1 || n > 254) return core::binary_opening(m, core::cross(), n, 0);
  core::Mask core_px = city_steps(m, false, true, n + 1);
  for (uint8_t& v : core_px) v = v > n ? 1 : 0;
  core::Mask out = city_steps(core_px, true, false, n + 1);
  for (uint8_t& v : out) v = v <= n ? 1 : 0;
  return out;
}

bool _fits_somewhere(const core::Mask& m, const std::vector<int>& half) {
  const int h = m.height(), w = m.width(), R = static_cast<int>(half.size()) / 2;
  if (half.size() % 2 == 0 || R >= h) return false;
  const int mid = half[R];
  const auto all_set = [&](int y, int x0, int x1) {
    if (x0 < 0 || x1 >= w) return false;
    const uint8_t* r = m.row(y);
    for (int x = x0; x <= x1; ++x)
      if (!r[x]) return false;
    return true;
  };
  for (int y = R; y + R < h; ++y) {
    const uint8_t* r = m.row(y);
    for (int a = 0; a < w;) {
      if (!r[a]) {
        // Unset pixels are passed over eight at a time.
        ++a;
        uint64_t word;
        while (a + 8 <= w && (std::memcpy(&word, r + a, 8), word == 0)) a += 8;
        continue;
      }
      int b = a;
      while (b < w && r[b]) ++b;
      // Centres in the run [a, b) whose own row span is set.
      for (int x = a + mid; x + mid < b; ++x) {
        bool ok = true;
        for (int dy = 1; dy <= R && ok; ++dy)
          ok = all_set(y - dy, x - half[R - dy], x + half[R - dy]) &&
               all_set(y + dy, x - half[R + dy], x + half[R + dy]);
        if (ok) return true;
      }
      a = b;
    }
  }
  return false;
}

std::vector<int> row_spans(const core::Mask& element) {
  std::vector<int> half(static_cast<std::size_t>(element.height()));
  for (int y = 0; y < element.height(); ++y) {
    int n = 0;
    for (int x = 0; x < element.width(); ++x) n += element(y, x) ? 1 : 0;
    half[y] = (n - 1) / 2;
  }
  return half;
}

std::vector<int> diamond_rows(int n) {
  std::vector<int> half(2 * static_cast<std::size_t>(n) + 1);
  for (int dy = -n; dy <= n; ++dy) half[dy + n] = n - std::abs(dy);
  return half;
}

long long biggest_miss(const std::vector<core::Subpath>& sub, const core::Mask& filled, int thin) {
  if (sub.empty()) {
    long long n = 0;
    for (std::size_t i = 0; i < filled.size(); ++i) n += filled[i] ? 1 : 0;
    return n;
  }
  core::Mask diff = drawn(sub, filled.height(), filled.width());
  {
    uint8_t* d = diff.vec().data();
    const uint8_t* f = filled.vec().data();
    const std::size_t n = diff.size();
    for (std::size_t i = 0; i < n; ++i) d[i] = (d[i] != 0) != (f[i] != 0);
  }
  // Nothing survives the opening when nothing survives its erosion, which a scan of the rows
  // for long enough runs mostly settles at once.
  if (!_fits_somewhere(diff, diamond_rows(std::max(1, thin)))) return 0;
  diff = cross_opening(diff, std::max(1, thin));
  const core::Components comp = core::label(diff, 4);
  long long best = 0;
  for (int i = 1; i <= comp.n; ++i) best = std::max<long long>(best, comp.counts[i]);
  return best;
}

std::pair<std::vector<core::Subpath>, bool> repair(const std::vector<core::Subpath>& sub,
                                                   const core::Mask& filled,
                                                   const std::vector<Retry>& retries,
                                                   double limit, int thin) {
  const long long first = biggest_miss(sub, filled, thin);
  if (static_cast<double>(first) <= limit) return {sub, false};
  std::vector<core::Subpath> best;
  bool replaced = false;
  long long best_miss = first;
  // The retries are traces of the same mask on their own: they run side by side and are then
  // weighed in their order, as one after the other.
  std::vector<std::vector<core::Subpath>> cands(retries.size());
  std::vector<long long> misses(retries.size(), 0);
  core::parallel_for(static_cast<int>(retries.size()), [&](int i) {
    const auto k = static_cast<std::size_t>(i);
    cands[k] = retries[k]();
    if (!cands[k].empty()) misses[k] = biggest_miss(cands[k], filled, thin);
  });
  for (std::size_t k = 0; k < retries.size(); ++k) {
    if (cands[k].empty()) continue;
    if (misses[k] < best_miss) {
      best = std::move(cands[k]);
      best_miss = misses[k];
      replaced = true;
    }
  }
  if (replaced && static_cast<double>(best_miss) <= BETTER * static_cast<double>(first))
    return {std::move(best), true};
  return {sub, false};
}

}  // namespace vexel_svg::repair
