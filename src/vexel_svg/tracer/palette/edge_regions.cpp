#include "vexel_svg/tracer/palette/edge_regions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/edt.hpp"
#include "core/filters.hpp"
#include "core/labeling.hpp"
#include "core/numbers.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/input/window.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"

namespace vexel_svg::tracer {

namespace {

inline double dist3(const float* a, const double* b) {
  double s = 0.0;
  for (int c = 0; c < 3; ++c) s += (a[c] - b[c]) * (a[c] - b[c]);
  return std::sqrt(s);
}

inline float dist3f(const float* a, const float* b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

// Row-wise passes of the picture in bands side by side (every row is written from its own inputs).
void row_bands(int h, int w, const std::function<void(int, int)>& f) {
  core::parallel_rows(h, static_cast<long long>(h) * w, 1 << 16, f);
}

}  // namespace

EdgeRegionsResult edge_regions(const core::Labels& lbl, const core::Grid<float>& rgb, int n_ink,
                               double unit) {
  const int h = lbl.height(), w = lbl.width(), K = n_ink;
  detail::check_shape(rgb, h, w, 3, "rgb");
  EdgeRegionsResult res{lbl, core::Mask(h, w, 1, 0)};
  if (K < 2) return res;
  auto traced = [&](int32_t l) { return l >= 0 && l < K; };

  // Edge strength on the smoothed CIELAB picture, over a span of 2d pixels.
  const int d = std::max(1, core::rhe_int(unit));
  core::Grid<float> lab(h, w, 3);
  row_bands(h, w, [&](int y0, int y1) {
    srgb_to_lab(rgb.row(y0), lab.row(y0), static_cast<std::size_t>(y1 - y0) * w);
  });
  const double sigma = 0.8 * std::max(1.0, unit);
  // Channel by channel (the filter never mixes them); mirrored border with the border pixel
  // repeated, kernel cut off at 4 sigma.
  const core::Grid<float> sm = core::gaussian_filter(lab, sigma);
  // Row pointers: the checked element access costs more than the distances here.
  core::Grid<float> g(h, w, 1, 0.0f);
  core::Mask free(h, w);
  const float edge_th = static_cast<float>(REGION_EDGE * d);
  row_bands(h, w, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* s = sm.row(y);
      float* gy = g.row(y);
      for (int x = d; x < w - d; ++x) gy[x] = dist3f(s + 3 * (x - d), s + 3 * (x + d));
      if (y >= d && y < h - d) {
        const float* up = sm.row(y - d);
        const float* dn = sm.row(y + d);
        for (int x = 0; x < w; ++x) gy[x] = std::max(gy[x], dist3f(up + 3 * x, dn + 3 * x));
      }
      const int32_t* ly = lbl.row(y);
      uint8_t* fy = free.row(y);
      for (int x = 0; x < w; ++x) fy[x] = gy[x] < edge_th && traced(ly[x]);
    }
  });
  const core::Components comps = core::label(free, 4);
  const core::Labels& reg = comps.labels;
  const int n = comps.n;
  if (n == 0) return res;

  // Statistics per region (index 0 unused) and per ink over the free pixels.
  const std::size_t R = static_cast<std::size_t>(n) + 1;
  std::vector<double> size(R, 0.0), hist(R * K, 0.0), mean(R * 3, 0.0), cnt(K, 0.0),
      ink_lab(static_cast<std::size_t>(K) * 3, 0.0);
  for (std::size_t i = 0; i < free.size(); ++i) {
    if (!free[i]) continue;
    const int r = reg[i], k = lbl[i];
    size[r] += 1;
    hist[r * K + k] += 1;
    cnt[k] += 1;
    for (int c = 0; c < 3; ++c) {
      mean[3 * r + c] += lab[3 * i + c];
      ink_lab[3 * k + c] += lab[3 * i + c];
    }
  }
  for (std::size_t r = 0; r < R; ++r)
    for (int c = 0; c < 3; ++c) mean[3 * r + c] /= std::max(size[r], 1.0);
  for (int k = 0; k < K; ++k)
    for (int c = 0; c < 3; ++c) ink_lab[3 * k + c] /= std::max(cnt[k], 1.0);

  std::vector<uint8_t> big(R, 0), split(R, 0), tone(R, 0), ok(R, 0), one(R, 0);
  std::vector<int> best(R, 0);
  const double min_size = (REGION_MIN * unit) * unit;
  for (std::size_t r = 1; r < R; ++r) {
    big[r] = size[r] >= min_size;
    int inks = 0;
    double bd = INFINITY;
    for (int k = 0; k < K; ++k) {
      if (hist[r * K + k] <= 0) continue;
      ++inks;
      const double dk = delta_e(&mean[3 * r], &ink_lab[3 * k]);
      if (dk < bd) {  // the lowest ink on a tie; always an ink the region carries
        bd = dk;
        best[r] = k;
      }
    }
    split[r] = big[r] && inks >= 2;
  }

  // One tone, and soft ink borders (cut pixels differ from their left or upper neighbour).
  // The colour distances first, row by row side by side; the sums then in raster order.
  core::Mask far(h, w);
  row_bands(h, w, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const uint8_t* fy = free.row(y);
      const int32_t* ry = reg.row(y);
      const float* ay = lab.row(y);
      uint8_t* oy = far.row(y);
      for (int x = 0; x < w; ++x)
        if (fy[x]) oy[x] = dist3(ay + 3 * x, &ink_lab[3 * best[ry[x]]]) > REGION_DE;
    }
  });
  std::vector<double> n_far(R, 0.0), n_cut(R, 0.0), g_cut(R, 0.0), g_all(R, 0.0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* fy = free.row(y);
    const uint8_t* fary = far.row(y);
    const int32_t* ry = reg.row(y);
    const int32_t* ly = lbl.row(y);
    const int32_t* lu = y > 0 ? lbl.row(y - 1) : nullptr;
    const float* gy = g.row(y);
    for (int x = 0; x < w; ++x) {
      if (!fy[x]) continue;
      const int r = ry[x];
      n_far[r] += fary[x];
      const bool cut = (x > 0 && ly[x] != ly[x - 1]) || (lu && ly[x] != lu[x]);
      g_all[r] += gy[x];
      if (cut) {
        n_cut[r] += 1;
        g_cut[r] += gy[x];
      }
    }
  }
  for (std::size_t r = 1; r < R; ++r) {
    tone[r] = big[r] && n_far[r] <= REGION_FAR * size[r];
    const double soft = g_cut[r] / std::max(n_cut[r], 1.0);
    const double floor = (g_all[r] - g_cut[r]) / std::max(size[r] - n_cut[r], 1.0);
    ok[r] = split[r] && tone[r] && soft <= REGION_SOFT * floor;
    one[r] = tone[r] && (!split[r] || ok[r]);
  }

  // Relabel unified regions, then the traced edge pixels nearest to them whose ink they hold.
  core::Labels& out = res.labels;
  // The region of every pixel's nearest free pixel (a free pixel is its own nearest).
  core::Mask& not_free = far;  // the distances are counted: the buffer serves again
  row_bands(h, w, [&](int y0, int y1) {
    const std::size_t i1 = static_cast<std::size_t>(y1) * w;
    for (std::size_t i = static_cast<std::size_t>(y0) * w; i < i1; ++i) not_free[i] = !free[i];
  });
  // Only the nearest pixels are needed (the same ones edt() picks, as flat indices); there is
  // a free pixel, so every index is valid.
  const core::Grid<int32_t> near = core::edt_nearest(not_free);
  row_bands(h, w, [&](int y0, int y1) {
    const std::size_t i1 = static_cast<std::size_t>(y1) * w;
    for (std::size_t i = static_cast<std::size_t>(y0) * w; i < i1; ++i) {
      if (!traced(lbl[i])) continue;
      const int r = reg[static_cast<std::size_t>(near[i])];
      if (one[r]) res.settled[i] = 1;
      if (!ok[r]) continue;
      if (free[i]) {
        out[i] = best[r];
      } else if (hist[r * K + lbl[i]] >= REGION_HELD * size[r]) {
        out[i] = best[r];  // a drawn outline of an ink the region does not hold stays as drawn
      }
    }
  });
  return res;
}

}  // namespace vexel_svg::tracer
