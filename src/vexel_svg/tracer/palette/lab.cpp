#include "vexel_svg/tracer/palette/lab.hpp"
#include "vexel_svg/tracer/palette/lab_detail.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/errors.hpp"

namespace vexel_svg::tracer {

namespace {

// sRGB transfer curve undone: linear light from a 0..1 channel. Values below 0 stay on the
// linear branch and values above 1 follow the power branch; nothing is clipped.
inline float linearise(float c) {
  return c > 0.04045f ? std::pow((c + 0.055f) / 1.055f, 2.4f) : c / 12.92f;
}

// CIELAB companding with the rounded constants 0.008856 and 7.787 (not (6/29)^3 and
// (29/6)^2/3): every colour threshold of the trace was tuned against these values.
inline float lab_f(float t) {
  return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 0.13793103448275862f;
}

}  // namespace

std::array<float, 3> srgb_to_lab(float r, float g, float b) {
  const float R = linearise(r / 255.0f);
  const float G = linearise(g / 255.0f);
  const float B = linearise(b / 255.0f);
  // Four-decimal rows of the sRGB-to-XYZ matrix, divided by the D65 white point.
  const float X = (0.4124f * R + 0.3576f * G + 0.1805f * B) / 0.95047f;
  const float Y = (0.2126f * R + 0.7152f * G + 0.0722f * B) / 1.0f;
  const float Z = (0.0193f * R + 0.1192f * G + 0.9505f * B) / 1.08883f;
  const float fx = lab_f(X), fy = lab_f(Y), fz = lab_f(Z);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

void srgb_to_lab(const float* rgb, float* lab, std::size_t n) {
  // Flat pictures repeat the same colour along a row: a pixel with exactly the bits of the
  // one before it gets that pixel's result instead of three powers and three cube roots.
  // The previous input is kept aside, since `lab` may overwrite `rgb`.
  float prev[3] = {0.0f, 0.0f, 0.0f};
  std::array<float, 3> v{};
  for (std::size_t i = 0; i < n; ++i) {
    const float* p = rgb + 3 * i;
    if (i == 0 || std::memcmp(p, prev, sizeof prev) != 0) {
      std::memcpy(prev, p, sizeof prev);
      v = srgb_to_lab(p[0], p[1], p[2]);
    }
    lab[3 * i] = v[0];
    lab[3 * i + 1] = v[1];
    lab[3 * i + 2] = v[2];
  }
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
  // Blocks bound the working set; each score is computed and compared on the fly, so no
  // score matrix is held at all and the labels cannot depend on the block size.
  for (std::size_t lo = 0; lo < n; lo += chunk) {
    const std::size_t hi = std::min(n, lo + chunk);
    for (std::size_t i = lo; i < hi; ++i) {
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
