/*
 * Gives the cleanup passes their shared measurements on label images: masks of one ink or
 * component, bounding boxes, pixel counts and mean colours. Boxes are half-open, so y1 and x1 lie
 * one past the last pixel, and a mask pixel counts as set when its byte is non-zero. The colour
 * helpers sum RGB as doubles in raster order, divide by the pixel count and convert the mean
 * through lab_of_mean, so the mask route and the label route reach the same Lab value. InkLab
 * alone carries state between calls: it works out an ink's colour at the first request and then
 * repeats it.
 */
#include "vexel_svg/tracer/cleanup_kit.hpp"

#include <cstring>
#include <limits>

#include <string>

#include "core/edt.hpp"
#include "core/errors.hpp"
#include "core/labeling.hpp"
#include "core/numbers.hpp"
#include "core/stats.hpp"
#include "core/morphology.hpp"
#include "vexel_svg/tracer/detail/window.hpp"
#include "vexel_svg/tracer/lab.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexel_svg::tracer::cleanup_detail {

// Each side moves out by m and is then clamped to an h by w picture. With m = 2 in a 10 x 10
// picture, {0, 5, 4, 9} becomes {0, 3, 6, 10}: the top stays at 0 and the right side stops at 10
// instead of 11.
Box grown(const Box& b, int m, int h, int w) {
  return Box{std::max(b.y0 - m, 0), std::max(b.x0 - m, 0), std::min(b.y1 + m, h),
             std::min(b.x1 + m, w)};
}

core::Mask eight() { return core::Mask(3, 3, 1, 1); }

core::Mask dilate(const core::Mask& m, const core::Mask& structure, int iterations) {
  // The raster kit repeats until nothing changes for iterations <= 0; no pass asks for that.
  if (iterations < 1) return m;
  return core::binary_dilation(m, structure, iterations, 0);
}

core::Mask erode(const core::Mask& m, const core::Mask& structure, int iterations) {
  if (iterations < 1) return m;
  return core::binary_erosion(m, structure, iterations, 0);
}

// Twice the greatest depth of a set pixel, depth being its distance to the nearest unset one. A
// lone pixel has depth 1 and gives 2; a long strip three pixels wide has depth 2 along its middle
// and gives 4. An empty mask gives 0.
double thickness(const core::Mask& own) {
  // The unset frame, one pixel wide, guarantees an outside to measure to, even when the shape
  // fills its mask or touches the edge.
  core::Mask pad(own.height() + 2, own.width() + 2, 1, 0);
  for (int y = 0; y < own.height(); ++y)
    for (int x = 0; x < own.width(); ++x) pad(y + 1, x + 1) = own(y, x);
  const core::Grid<double> d = core::edt_distance(pad);
  double best = 0.0;
  for (std::size_t i = 0; i < d.size(); ++i)
    if (pad[i]) best = std::max(best, d[i]);
  return 2.0 * best;
}

// The result has the size of `own`, so ring pixels beyond its edge are lost. A caller that needs
// the full ring must leave a margin of one pixel around the shape.
core::Mask ring_of(const core::Mask& own) {
  core::Mask r = dilate(own, eight());
  for (std::size_t i = 0; i < r.size(); ++i)
    if (own[i]) r[i] = 0;
  return r;
}

std::vector<Box> label_boxes(const core::Labels& lbl, int n_labels) {
  const int h = lbl.height(), w = lbl.width();
  // Boxes start inside out, with the far corner as minimum and 0 as maximum, so the first run sets
  // all four sides through min and max alone.
  std::vector<Box> box(static_cast<std::size_t>(std::max(n_labels, 0)), Box{h, w, 0, 0});
  // A run of equal labels widens its label's box once.
  for (int y = 0; y < h; ++y) {
    const int32_t* row = lbl.row(y);
    for (int x = 0; x < w;) {
      const int32_t k = row[x];
      const int e = core::run_end(row, x, w);
      if (k >= 0 && k < n_labels) {
        Box& b = box[k];
        b.y0 = std::min(b.y0, y), b.x0 = std::min(b.x0, x);
        b.y1 = std::max(b.y1, y + 1), b.x1 = std::max(b.x1, e);
      }
      x = e;
    }
  }
  // A label that was seen has y1 of at least 1, so y1 == 0 marks one without pixels, and its
  // inside-out start value must not reach the caller.
  for (Box& b : box)
    if (b.y1 == 0) b = Box{};
  return box;
}

LabelParts label_parts(const core::Labels& lbl, int n_labels) {
  LabelParts out;
  out.comp = core::label_values(lbl, n_labels, out.value, 8);
  return out;
}

// `b` must lie inside the label image, as it is not clipped here. Pixels of other components that
// share the box come out as 0.
core::Mask component_in(const Components& comp, int c, const Box& b) {
  core::Mask own(b.height(), b.width(), 1, 0);
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) own(y, x) = comp.labels(b.y0 + y, b.x0 + x) == c ? 1 : 0;
  return own;
}

std::vector<int> rank_by_count(const std::vector<int64_t>& cnt) {
  const std::vector<std::size_t> idx = core::argsort_stable(cnt, true);
  return std::vector<int>(idx.begin(), idx.end());
}

// Labels outside 0..n-1 are skipped. An ink without pixels ends with count 0, mean 0 and the
// inside-out box {height, width, 0, 0}, which is not reset as in label_boxes, so test the count
// before using the box.
InkStats ink_stats(const core::Labels& lbl, const core::Image& rgb, int n) {
  InkStats s;
  s.cnt.assign(std::max(n, 0), 0);
  s.mean.assign(std::max(n, 0), {0.0, 0.0, 0.0});
  s.box.assign(std::max(n, 0), Box{lbl.height(), lbl.width(), 0, 0});
  const int w = lbl.width(), ch = rgb.channels();
  // Run by run: the colour sums still take every pixel in raster order, the count and box are
  // updated once per run.
  for (int y = 0; y < lbl.height(); ++y) {
    const int32_t* row = lbl.row(y);
    const float* px = rgb.row(y);
    for (int x = 0; x < w;) {
      const int v = row[x];
      const int e = core::run_end(row, x, w);
      if (v >= 0 && v < n) {
        s.cnt[v] += e - x;
        std::array<double, 3>& m = s.mean[v];
        // The running sums are loaded from the ink's entry and stored back after the run, so an
        // ink split over many runs keeps adding to one total.
        double m0 = m[0], m1 = m[1], m2 = m[2];
        for (int i = x; i < e; ++i) {
          const float* p = px + static_cast<std::size_t>(i) * ch;
          m0 += p[0];
          m1 += p[1];
          m2 += p[2];
        }
        m = {m0, m1, m2};
        Box& b = s.box[v];
        b.y0 = std::min(b.y0, y);
        b.y1 = std::max(b.y1, y + 1);
        b.x0 = std::min(b.x0, x);
        b.x1 = std::max(b.x1, e);
      }
      x = e;
    }
  }
  // The divisor is at least 1, which leaves an absent ink at 0 instead of turning 0 / 0 into NaN.
  for (int k = 0; k < n; ++k)
    for (auto& v : s.mean[k]) v /= std::max(static_cast<double>(s.cnt[k]), 1.0);
  return s;
}

std::array<float, 3> lab_of_mean(const std::array<double, 3>& m) {
  return srgb_to_lab(static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2]));
}

void check_picture(const core::Labels& lbl, const core::Image& rgb, const char* pass) {
  detail::check_shape(rgb, lbl.height(), lbl.width(), 3, (std::string(pass) + ": picture").c_str());
}

void check_mask(const core::Labels& lbl, const core::Mask& m, const char* pass) {
  detail::check_shape(m, lbl.height(), lbl.width(), 1, (std::string(pass) + ": mask").c_str());
}

bool any(const core::Mask& m) {
  const uint8_t* p = m.data();
  const std::size_t n = m.size();
  std::size_t i = 0;
  // Sixty-four bytes at a time before looking closer.
  for (; i + 64 <= n; i += 64) {
    uint64_t v[8], acc = 0;
    // Copying into words avoids an unaligned read, since the mask's bytes need not start on an
    // eight-byte boundary.
    std::memcpy(v, p + i, 64);
    for (uint64_t u : v) acc |= u;
    if (acc) return true;
  }
  for (; i < n; ++i)
    if (p[i]) return true;
  return false;
}

int64_t count(const core::Mask& m) {
  int64_t n = 0;
  for (auto v : m) n += v ? 1 : 0;
  return n;
}

namespace {

// dst[i] = (src[i] == k) for i < n.
void mark_equal(const int32_t* src, uint8_t* dst, std::size_t n, int k) {
  // Both loops share `i`: the vector loop stops at the last full group of sixteen and the plain
  // loop finishes. For n = 35 that is 32 labels, then 3.
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen labels at a time: the 0 / -1 words of the comparisons narrow to 0 / -1 bytes.
  const __m128i kk = _mm_set1_epi32(k), one = _mm_set1_epi8(1);
  auto eq = [&](std::size_t j) {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j)), kk);
  };
  for (; i + 16 <= n; i += 16) {
    // Signed saturation keeps -1 as -1 at each narrowing, and the packs keep the labels in order.
    // The final AND turns each -1 byte into the 1 a mask holds.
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
  // A margin of 0 leaves only the clamping, so a box that sticks out of the picture cannot lead to
  // writes beyond a row.
  const Box b = grown(within, 0, lbl.height(), lbl.width());
  if (b.empty()) return m;
  for (int y = b.y0; y < b.y1; ++y) mark_equal(lbl.row(y) + b.x0, m.row(y) + b.x0, b.width(), k);
  return m;
}

std::array<float, 3> lab_of(const std::array<float, 3>& rgb) {
  return srgb_to_lab(rgb[0], rgb[1], rgb[2]);
}

// Pixel (y, x) of the mask stands for (y0 + y, x0 + x) of the picture, so the shifted mask must
// fit inside it. An empty mask returns zeros, which look the same as black.
std::array<double, 3> mean_rgb(const core::Image& rgb, const core::Mask& m, int y0, int x0) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0;
  int64_t n = 0;
  const int w = m.width(), mc = m.channels(), ch = rgb.channels();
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
    // Takes the last width % 8 pixels of a one-channel mask, or the whole row of a mask with more
    // channels, where only the first channel decides.
    for (; x < w; ++x)
      if (r[static_cast<std::size_t>(x) * mc]) take(x);
  }
  std::array<double, 3> s{s0, s1, s2};
  if (n > 0)
    for (auto& v : s) v /= static_cast<double>(n);
  return s;
}

std::array<float, 3> mean_lab(const core::Image& rgb, const core::Mask& m, int y0, int x0) {
  return lab_of_mean(mean_rgb(rgb, m, y0, x0));
}

InkLab::InkLab(const core::Labels& lbl, const core::Image& rgb, int n)
    : lbl_(lbl), rgb_(rgb), lab_(std::max(n, 0)), known_(std::max(n, 0), 0) {}

// An index out of range and an ink without pixels both give zeros, so the caller cannot tell them
// apart. A colour once computed is kept, even if the labels change afterwards.
std::array<double, 3> InkLab::operator()(int j) {
  if (j < 0 || j >= static_cast<int>(lab_.size())) return {0.0, 0.0, 0.0};
  if (!known_[j]) {
    // Set before the scan and whatever it finds, so an absent ink is not searched for again at
    // each call.
    known_[j] = 1;
    // mean_lab of equal_mask(lbl_, j) without building the mask: the same sums in raster order.
    std::array<double, 3> s{0.0, 0.0, 0.0};
    int64_t n = 0;
    const int w = lbl_.width(), ch = rgb_.channels();
    for (int y = 0; y < lbl_.height(); ++y) {
      const int32_t* row = lbl_.row(y);
      const float* px = rgb_.row(y);
      auto take = [&](int x) {
        ++n;
        const float* p = px + static_cast<std::size_t>(x) * ch;
        for (int c = 0; c < 3; ++c) s[c] += p[c];
      };
      int x = 0;
#if defined(__SSE2__)
      // Sixteen labels at a time; the matches among them are taken left to right.
      const __m128i jj = _mm_set1_epi32(j);
      auto eq = [&](int i) {
        return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)), jj);
      };
      for (; x + 16 <= w; x += 16) {
        const __m128i a = eq(x), b = eq(x + 4), c = eq(x + 8), d = eq(x + 12);
        const __m128i any4 = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
        if (!_mm_movemask_epi8(any4)) continue;
        // Each group yields a four-bit mask, and clearing its lowest bit steps to the next match.
        // At x = 32, group 2 with bits 1 and 3 set takes columns 41 and 43.
        const __m128i q[4] = {a, b, c, d};
        for (int g = 0; g < 4; ++g)
          for (int hit = _mm_movemask_ps(_mm_castsi128_ps(q[g])); hit; hit &= hit - 1)
            take(x + 4 * g + __builtin_ctz(hit));
      }
#endif
      for (; x < w; ++x)
        if (row[x] == j) take(x);
    }
    if (n > 0) {
      for (auto& v : s) v /= static_cast<double>(n);
      const auto l = lab_of_mean(s);
      lab_[j] = {l[0], l[1], l[2]};
    } else {
      lab_[j] = {0.0, 0.0, 0.0};
    }
  }
  return lab_[j];
}

}  // namespace vexel_svg::tracer::cleanup_detail
