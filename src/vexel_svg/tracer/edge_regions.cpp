#include "vexel_svg/tracer/edge_regions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/numbers.hpp"
#include "vexel_svg/tracer/detail/window.hpp"
#include "vexel_svg/tracer/lab.hpp"

namespace vexel_svg::tracer {

namespace {

// ---- array operations this pass needs (Gaussian, components, nearest pixel) ----

// Index of i mirrored into 0..n-1 with the border pixel repeated (... c b a | a b c ...).
inline int mirror(int i, int n) {
  const int period = 2 * n;
  i = static_cast<int>(core::pmod(static_cast<long long>(i), period));
  return i < n ? i : period - 1 - i;
}

// Gaussian smoothing of a plane down the columns, then along the rows: sampled kernel of radius
// int(4 sigma + 0.5) normalised to 1, mirrored border, sums in 64 bits, each axis stored in 32.
core::Grid<float> gaussian_mirror(const core::Grid<float>& g, double sigma) {
  const int radius = static_cast<int>(4.0 * sigma + 0.5);
  std::vector<double> k(2 * radius + 1);
  double total = 0.0;
  for (int i = -radius; i <= radius; ++i) total += k[i + radius] = std::exp(-0.5 / (sigma * sigma) * i * i);
  for (double& v : k) v /= total;
  const int h = g.height(), w = g.width();
  core::Grid<float> a(h, w), b(h, w);
  for (int y = 0; y < h; ++y)  // along the first axis
    for (int x = 0; x < w; ++x) {
      double s = 0.0;
      for (int j = -radius; j <= radius; ++j) s += k[j + radius] * g(mirror(y + j, h), x);
      a(y, x) = static_cast<float>(s);
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0.0;
      for (int j = -radius; j <= radius; ++j) s += k[j + radius] * a(y, mirror(x + j, w));
      b(y, x) = static_cast<float>(s);
    }
  return b;
}

// 4-connected components of a mask, numbered 1..n; 0 elsewhere.
core::Labels components4(const core::Mask& m, int& n) {
  const int h = m.height(), w = m.width();
  core::Labels cc(h, w, 1, 0);
  n = 0;
  std::vector<int> stack;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!m(y, x) || cc(y, x)) continue;
      cc(y, x) = ++n;
      stack.assign(1, y * w + x);
      while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        const int py = p / w, px = p % w;
        const int ny[4] = {py - 1, py + 1, py, py}, nx[4] = {px, px, px - 1, px + 1};
        for (int i = 0; i < 4; ++i)
          if (m.in_bounds(ny[i], nx[i]) && m(ny[i], nx[i]) && !cc(ny[i], nx[i])) {
            cc(ny[i], nx[i]) = n;
            stack.push_back(ny[i] * w + nx[i]);
          }
      }
    }
  return cc;
}

// Flat index of the nearest set pixel of `m` (exact Euclidean distance, unit spacing) for
// every pixel; `m` must hold at least one set pixel. Column pass, then the lower envelope of
// parabolas along each row.
std::vector<int> nearest_set(const core::Mask& m) {
  const int h = m.height(), w = m.width();
  const int64_t inf = std::numeric_limits<int64_t>::max() / 4;
  std::vector<int64_t> f(static_cast<std::size_t>(h) * w, inf);
  std::vector<int> row_of(f.size(), -1);
  for (int x = 0; x < w; ++x) {
    int last = -1;
    for (int y = 0; y < h; ++y) {
      if (m(y, x)) last = y;
      if (last >= 0) {
        f[y * w + x] = static_cast<int64_t>(y - last) * (y - last);
        row_of[y * w + x] = last;
      }
    }
    last = -1;
    for (int y = h - 1; y >= 0; --y) {
      if (m(y, x)) last = y;
      if (last >= 0) {
        const int64_t d = static_cast<int64_t>(last - y) * (last - y);
        if (d < f[y * w + x]) {  // equal distances keep the upper pixel
          f[y * w + x] = d;
          row_of[y * w + x] = last;
        }
      }
    }
  }
  std::vector<int> out(f.size());
  std::vector<int> v(w);
  std::vector<double> z(w + 1);
  for (int y = 0; y < h; ++y) {
    const int64_t* fr = &f[static_cast<std::size_t>(y) * w];
    int k = -1;
    for (int q = 0; q < w; ++q) {
      if (fr[q] >= inf) continue;  // a column without set pixels offers no parabola
      if (k < 0) {
        k = 0;
        v[0] = q;
        z[0] = -INFINITY;
        z[1] = INFINITY;
        continue;
      }
      double s;
      for (;;) {
        const int p = v[k];
        s = (static_cast<double>(fr[q] + static_cast<int64_t>(q) * q) -
             static_cast<double>(fr[p] + static_cast<int64_t>(p) * p)) /
            (2.0 * (q - p));
        if (s <= z[k]) --k;
        else break;
      }
      ++k;
      v[k] = q;
      z[k] = s;
      z[k + 1] = INFINITY;
    }
    k = 0;
    for (int q = 0; q < w; ++q) {
      while (z[k + 1] < q) ++k;
      out[static_cast<std::size_t>(y) * w + q] = row_of[static_cast<std::size_t>(y) * w + v[k]] * w + v[k];
    }
  }
  return out;
}

inline double dist3(const float* a, const double* b) {
  double s = 0.0;
  for (int c = 0; c < 3; ++c) s += (a[c] - b[c]) * (a[c] - b[c]);
  return std::sqrt(s);
}

inline float dist3f(const float* a, const float* b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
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
  const core::Grid<float> lab = srgb_to_lab(rgb);
  const double sigma = 0.8 * std::max(1.0, unit);
  core::Grid<float> sm(h, w, 3);
  for (int c = 0; c < 3; ++c) {
    const core::Grid<float> s = gaussian_mirror(detail::plane(lab, c), sigma);
    for (std::size_t i = 0; i < s.size(); ++i) sm[3 * i + c] = s[i];
  }
  core::Grid<float> g(h, w, 1, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = d; x < w - d; ++x) g(y, x) = dist3f(&sm(y, x - d, 0), &sm(y, x + d, 0));
  for (int y = d; y < h - d; ++y)
    for (int x = 0; x < w; ++x)
      g(y, x) = std::max(g(y, x), dist3f(&sm(y - d, x, 0), &sm(y + d, x, 0)));

  core::Mask free(h, w);
  const float edge_th = static_cast<float>(REGION_EDGE * d);
  for (std::size_t i = 0; i < free.size(); ++i) free[i] = g[i] < edge_th && traced(lbl[i]);
  int n = 0;
  const core::Labels reg = components4(free, n);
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
  std::vector<double> n_far(R, 0.0), n_cut(R, 0.0), g_cut(R, 0.0), g_all(R, 0.0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!free(y, x)) continue;
      const int r = reg(y, x);
      n_far[r] += dist3(&lab(y, x, 0), &ink_lab[3 * best[r]]) > REGION_DE;
      const bool cut = (x > 0 && lbl(y, x) != lbl(y, x - 1)) || (y > 0 && lbl(y, x) != lbl(y - 1, x));
      g_all[r] += g(y, x);
      if (cut) {
        n_cut[r] += 1;
        g_cut[r] += g(y, x);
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
  const std::vector<int> near = nearest_set(free);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!traced(lbl[i])) continue;
    const int r = reg[near[i]];
    if (one[r]) res.settled[i] = 1;
    if (!ok[r]) continue;
    if (free[i]) {
      out[i] = best[r];
    } else if (hist[r * K + lbl[i]] >= REGION_HELD * size[r]) {
      out[i] = best[r];  // a drawn outline of an ink the region does not hold stays as drawn
    }
  }
  return res;
}

}  // namespace vexel_svg::tracer
