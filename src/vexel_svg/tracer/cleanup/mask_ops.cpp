/*
 * Scans masks for nonzero bytes and wraps the core dilation and erosion, from which the ring
 * around a shape is then derived.
 */
#include "vexel_svg/tracer/cleanup/mask_ops.hpp"

#include <cstring>

#include "core/morphology.hpp"

namespace vexel_svg::tracer::cleanup_detail {

bool any(const core::Mask& m) {
  const uint8_t* p = m.data();
  const std::size_t n = m.size();
  std::size_t i = 0;
  // Sixty-four bytes at a time before looking closer.
  for (; i + 64 <= n; i += 64) {
    uint64_t v[8], acc = 0;
    // The copy into words needs no alignment of p + i.
    std::memcpy(v, p + i, 64);
    for (uint64_t u : v) acc |= u;
    if (acc) return true;
  }
  // The last n % 64 bytes, 6 of a 70-byte mask; an empty mask falls through to false.
  for (; i < n; ++i)
    if (p[i]) return true;
  return false;
}

int64_t count(const core::Mask& m) {
  int64_t n = 0;
  for (auto v : m) n += v ? 1 : 0;
  return n;
}

core::Mask eight() { return core::Mask(3, 3, 1, 1); }

core::Mask dilate(const core::Mask& m, const core::Mask& structure, int iterations) {
  // The raster kit repeats until nothing changes for iterations <= 0; no pass asks for that.
  if (iterations < 1) return m;
  return core::binary_dilation(m, structure, iterations, 0);
}

core::Mask erode(const core::Mask& m, const core::Mask& structure, int iterations) {
  if (iterations < 1) return m;
  // With border value 0, set pixels whose structure reaches past the mask's edge are eroded too.
  return core::binary_erosion(m, structure, iterations, 0);
}

core::Mask ring_of(const core::Mask& own) {
  // The structure holds its centre, so the dilation still contains own's pixels and the loop
  // clears them: a lone inner pixel grows to 9 and leaves 8.
  core::Mask r = dilate(own, eight());
  for (std::size_t i = 0; i < r.size(); ++i)
    if (own[i]) r[i] = 0;
  return r;
}

}  // namespace vexel_svg::tracer::cleanup_detail
