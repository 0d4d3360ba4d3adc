#include "vexel_svg/tracer/cleanup/labelling.hpp"

#include <algorithm>
#include <utility>

#include "core/stats.hpp"
#include "core/threads.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexel_svg::tracer::cleanup_detail {

std::vector<Box> label_boxes(const core::Labels& lbl, int n_labels) {
  const int h = lbl.height(), w = lbl.width();
  const std::size_t n = static_cast<std::size_t>(std::max(n_labels, 0));
  // Bands of rows side by side (one per thread at most, so the tables stay few), each widening
  // its own boxes; a box is the same whatever the order its runs widen it in.
  const long long cells = static_cast<long long>(h) * w;
  const int bands = cells < (1 << 20) ? 1 : std::min(core::thread_budget(), core::row_band_count(h, cells, 1 << 17));
  std::vector<Box> box = core::sum_row_bands(
      h, bands, std::vector<Box>(n, Box{h, w, 0, 0}),
      [&](std::vector<Box>& mine, int y0, int y1) {
        // A run of equal labels widens its label's box once.
        for (int y = y0; y < y1; ++y) {
          const int32_t* row = lbl.row(y);
          for (int x = 0; x < w;) {
            const int32_t k = row[x];
            const int e = core::run_end(row, x, w);
            if (k >= 0 && k < n_labels) widen(mine[k], y, x, e);
            x = e;
          }
        }
      },
      [&](std::vector<Box>& total, std::vector<Box>&& next) {
        for (std::size_t k = 0; k < n; ++k) total[k] = joined(total[k], next[k]);
      });
  for (Box& b : box)
    if (b.y1 == 0) b = Box{};
  return box;
}

LabelParts label_parts(const core::Labels& lbl, int n_labels, bool by_label) {
  LabelParts out;
  out.comp = core::label_values(lbl, n_labels, out.value, 8, by_label);
  return out;
}

std::vector<int> rank_by_count(const std::vector<int64_t>& cnt) {
  const std::vector<std::size_t> idx = core::argsort_stable(cnt, true);
  return std::vector<int>(idx.begin(), idx.end());
}

std::array<int, 2> top_two_by_count(const std::vector<int64_t>& cnt) {
  // Strictly larger counts only take a place, so ties keep the lower label first.
  int a = 0, b = 1;
  if (cnt[1] > cnt[0]) std::swap(a, b);
  for (int k = 2; k < static_cast<int>(cnt.size()); ++k) {
    if (cnt[k] > cnt[a]) {
      b = a;
      a = k;
    } else if (cnt[k] > cnt[b]) {
      b = k;
    }
  }
  return {a, b};
}

void ring_into(const core::Mask& own, std::vector<uint8_t>& ring) {
  const int h = own.height(), w = own.width(), c = own.channels();
  ring.assign(static_cast<std::size_t>(h) * w, 0);
  if (h == 0 || w == 0) return;
  // Per row, whether a pixel or one beside it is set; a pixel is on the ring when it is unset
  // and that holds on its own row or the rows above or below.
  thread_local std::vector<uint8_t> side;
  side.resize(static_cast<std::size_t>(h) * w);
  for (int y = 0; y < h; ++y) {
    const uint8_t* r = own.row(y);
    uint8_t* s = side.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      const bool on = r[static_cast<std::size_t>(x) * c] != 0;
      const bool left = x > 0 && r[static_cast<std::size_t>(x - 1) * c] != 0;
      const bool right = x + 1 < w && r[static_cast<std::size_t>(x + 1) * c] != 0;
      s[x] = static_cast<uint8_t>(on || left || right);
    }
  }
  for (int y = 0; y < h; ++y) {
    const uint8_t* r = own.row(y);
    const uint8_t* s = side.data() + static_cast<std::size_t>(y) * w;
    const uint8_t* up = y > 0 ? s - w : nullptr;
    const uint8_t* down = y + 1 < h ? s + w : nullptr;
    uint8_t* o = ring.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      const bool near = s[x] || (up && up[x]) || (down && down[x]);
      o[x] = static_cast<uint8_t>(near && r[static_cast<std::size_t>(x) * c] == 0);
    }
  }
}

namespace {

// dst[i] = (src[i] == k) for i < n.
void mark_equal(const int32_t* src, uint8_t* dst, std::size_t n, int k) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen labels at a time: the 0 / -1 words of the comparisons narrow to 0 / -1 bytes.
  const __m128i kk = _mm_set1_epi32(k), one = _mm_set1_epi8(1);
  auto eq = [&](std::size_t j) {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j)), kk);
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i lo = _mm_packs_epi32(eq(i), eq(i + 4)), hi = _mm_packs_epi32(eq(i + 8), eq(i + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_and_si128(_mm_packs_epi16(lo, hi), one));
  }
#endif
  for (; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] == k);
}

}  // namespace

core::Mask equal_mask(const core::Labels& lbl, int k) {
  core::Mask m(lbl.height(), lbl.width(), 1, 0);
  mark_equal(lbl.data(), m.data(), lbl.size(), k);
  return m;
}

core::Mask equal_mask(const core::Labels& lbl, int k, const Box& within) {
  core::Mask m(lbl.height(), lbl.width(), 1, 0);
  const Box b = grown(within, 0, lbl.height(), lbl.width());
  if (b.empty()) return m;
  for (int y = b.y0; y < b.y1; ++y) mark_equal(lbl.row(y) + b.x0, m.row(y) + b.x0, b.width(), k);
  return m;
}

core::Mask component_in(const Components& comp, int c, const Box& b) {
  core::Mask own(b.height(), b.width(), 1, 0);
  for (int y = 0; y < b.height(); ++y)
    mark_equal(comp.labels.row(b.y0 + y) + b.x0, own.row(y), b.width(), c);
  return own;
}

}  // namespace vexel_svg::tracer::cleanup_detail
