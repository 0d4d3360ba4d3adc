#include "vexel_svg/tracer/palette/labels.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/errors.hpp"
#include "core/lanes.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/input/window.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"
#include "vexel_svg/tracer/palette/lab_detail.hpp"

namespace vexel_svg::tracer {

namespace {

constexpr int LEVELS = 1 << LUT_BITS;
constexpr int SHIFT = 8 - LUT_BITS;
constexpr std::size_t CELLS = std::size_t{1} << (3 * LUT_BITS);

std::once_flag lut_once;
std::unique_ptr<const std::vector<float>> lut_table;

// The midpoint of the codes of level i.
inline float centre(int i) {
  return static_cast<float>(i * (1 << SHIFT)) + static_cast<float>((1 << SHIFT) - 1) / 2.0f;
}

// One red plane of 16,384 colours at a time keeps the conversion's temporaries small; the
// table is published only once every plane is done.
void build_lut() {
  float v[LEVELS];
  for (int i = 0; i < LEVELS; ++i) v[i] = centre(i);
  auto table = std::make_unique<std::vector<float>>(CELLS * 3);
  std::vector<float> plane(static_cast<std::size_t>(LEVELS) * LEVELS * 3);
  for (int j = 0; j < LEVELS; ++j)
    for (int k = 0; k < LEVELS; ++k) {
      plane[(j * LEVELS + k) * 3 + 1] = v[j];  // green is the slower index
      plane[(j * LEVELS + k) * 3 + 2] = v[k];
    }
  const std::size_t per_plane = static_cast<std::size_t>(LEVELS) * LEVELS;
  for (int i = 0; i < LEVELS; ++i) {
    for (std::size_t p = 0; p < per_plane; ++p) plane[3 * p] = v[i];
    srgb_to_lab(plane.data(), table->data() + i * per_plane * 3, per_plane);
  }
  lut_table = std::move(table);
}

// Clip to 0..255, drop the fraction, keep the top LUT_BITS bits. NaN counts as 0.
inline int32_t level(float c) {
  if (!(c >= 0.0f)) return 0;
  if (c > 255.0f) c = 255.0f;
  return static_cast<int32_t>(static_cast<uint8_t>(c)) >> SHIFT;
}

}  // namespace

const std::vector<float>& LUT_LAB() {
  std::call_once(lut_once, build_lut);
  return *lut_table;
}

core::Labels assign_labels(const core::Grid<float>& rgb, const core::Grid<float>& palette_lab,
                           core::Labels out) {
  detail::check_shape(rgb, rgb.height(), rgb.width(), 3, "rgb");
  detail::check_shape(palette_lab, palette_lab.height(), 3, 1, "palette_lab");
  const std::size_t k = palette_lab.size() / 3;
  // No ink to pick, whatever the picture (as when every cell of the table was looked up).
  if (k == 0) throw core::ValueError("attempt to get argmin of an empty sequence");
  // A picture meets only a few of the 2M cells: the cell of every pixel first (kept in the
  // output), then the colour and nearest ink of those cells alone. A cell's ink depends on
  // the cell alone, so the labels are those of the whole table.
  // Pixels are independent: the per-pixel passes run in ranges side by side.
  constexpr std::size_t kGrain = std::size_t{1} << 16;
  if (out.height() != rgb.height() || out.width() != rgb.width() || out.channels() != 1)
    out = core::Labels(rgb.height(), rgb.width());
  // Every range marks the cells it meets; a cell only ever goes from 0 to 1, so the marks do
  // not depend on the split (relaxed atomic bytes, read only after the ranges are joined).
  std::vector<uint8_t> used(CELLS, 0);
  core::parallel_ranges(out.size(), kGrain, [&](std::size_t lo, std::size_t hi) {
    std::size_t p = lo;
    int32_t last = -1;  // the cell marked last: runs of one cell are marked once
    auto mark = [&](int32_t cell) {
      if (cell == last) return;
      last = cell;
      std::atomic_ref<uint8_t> m(used[static_cast<std::size_t>(cell)]);
      if (!m.load(std::memory_order_relaxed)) m.store(1, std::memory_order_relaxed);
    };
#if defined(__SSE2__)
    // Four pixels at a time: their channels gathered out of the interleaved values, then
    // clipped and cut as level() does (maxps(v, 0) is 0 for NaN, a negative value and -0;
    // the values are then whole-number truncated, as the cast to uint8_t does in 0..255).
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f);
    auto levels = [&](__m128 v) {
      return _mm_srli_epi32(_mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, zero), top)), SHIFT);
    };
    for (; p + 4 <= hi; p += 4) {
      const float* c = &rgb[p * 3];
      const __m128 v0 = _mm_loadu_ps(c), v1 = _mm_loadu_ps(c + 4), v2 = _mm_loadu_ps(c + 8);
      const auto [r, g, b] = core::split_channels4(v0, v1, v2);
      const __m128i cells =
          _mm_or_si128(_mm_or_si128(_mm_slli_epi32(levels(r), 2 * LUT_BITS),
                                    _mm_slli_epi32(levels(g), LUT_BITS)),
                       levels(b));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(&out[p]), cells);
      for (int j = 0; j < 4; ++j) mark(out[p + j]);
    }
#endif
    for (; p < hi; ++p) {
      const float* c = &rgb[p * 3];
      const int32_t cell =
          (level(c[0]) << (2 * LUT_BITS)) | (level(c[1]) << LUT_BITS) | level(c[2]);
      out[p] = cell;
      mark(cell);
    }
  });
  std::vector<int32_t> cells;
  for (std::size_t cell = 0; cell < CELLS; ++cell)
    if (used[cell]) cells.push_back(static_cast<int32_t>(cell));
  std::vector<float> lab(cells.size() * 3);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const int32_t cell = cells[i];
    lab[3 * i] = centre(cell >> (2 * LUT_BITS));
    lab[3 * i + 1] = centre((cell >> LUT_BITS) & (LEVELS - 1));
    lab[3 * i + 2] = centre(cell & (LEVELS - 1));
  }
  srgb_to_lab(lab.data(), lab.data(), cells.size());
  const std::vector<int32_t> ink = _nearest(lab.data(), cells.size(), palette_lab.data(), k);
  // Only the entries of used cells are ever written or read.
  std::unique_ptr<int32_t[]> of_cell(new int32_t[CELLS]);
  for (std::size_t i = 0; i < cells.size(); ++i) of_cell[static_cast<std::size_t>(cells[i])] = ink[i];
  core::parallel_ranges(out.size(), kGrain, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t p = lo; p < hi; ++p) out[p] = of_cell[static_cast<std::size_t>(out[p])];
  });
  return out;
}

}  // namespace vexel_svg::tracer
