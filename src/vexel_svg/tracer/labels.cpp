#include "vexel_svg/tracer/labels.hpp"

#include <cstdint>
#include <memory>
#include <mutex>

#include "vexel_svg/tracer/detail/window.hpp"
#include "vexel_svg/tracer/lab.hpp"

namespace vexel_svg::tracer {

namespace {

constexpr int LEVELS = 1 << LUT_BITS;
constexpr int SHIFT = 8 - LUT_BITS;
constexpr std::size_t CELLS = std::size_t{1} << (3 * LUT_BITS);

std::once_flag lut_once;
std::unique_ptr<const std::vector<float>> lut_table;

// One red plane of 16,384 colours at a time keeps the conversion's temporaries small; the
// table is published only once every plane is done.
void build_lut() {
  float v[LEVELS];
  for (int i = 0; i < LEVELS; ++i)
    v[i] = static_cast<float>(i * (1 << SHIFT)) + static_cast<float>((1 << SHIFT) - 1) / 2.0f;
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

core::Labels assign_labels(const core::Grid<float>& rgb, const core::Grid<float>& palette_lab) {
  detail::check_shape(rgb, rgb.height(), rgb.width(), 3, "rgb");
  detail::check_shape(palette_lab, palette_lab.height(), 3, 1, "palette_lab");
  const std::vector<float>& cells = LUT_LAB();
  const std::vector<int32_t> lut =
      _nearest(cells.data(), CELLS, palette_lab.data(), palette_lab.size() / 3);
  core::Labels out(rgb.height(), rgb.width());
  for (std::size_t p = 0; p < out.size(); ++p) {
    const float* c = &rgb[p * 3];
    out[p] = lut[(level(c[0]) << (2 * LUT_BITS)) | (level(c[1]) << LUT_BITS) | level(c[2])];
  }
  return out;
}

}  // namespace vexel_svg::tracer
