#include "vexel_svg/tracer/palette/flat_inks_detail.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <optional>

#include "core/morphology.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/input/window.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"
#include "vexel_svg/tracer/palette/lab_detail.hpp"

namespace vexel_svg::tracer {

namespace {

// The erosion element of the core test; none (no rows) when core_r <= 0.
core::Mask core_element(int core_r) {
  if (core_r <= 0) return core::Mask();
  if (core_r == 1) return core::square(3);
  if (core_r == 2) {
    // The 5 x 5 square without its corners (21 positions): a rounder core than the 13
    // positions the disk formula gives for radius 2.
    core::Mask e = core::square(5);
    e(0, 0) = e(0, 4) = e(4, 0) = e(4, 4) = 0;
    return e;
  }
  return core::disk(core_r);
}

constexpr std::size_t kGrain = std::size_t{1} << 16;  // pixels of a range worked side by side

core::Grid<double> as_grid(const InkList& inks) {
  core::Grid<double> g(static_cast<int>(inks.size()), 3);
  for (std::size_t i = 0; i < inks.size(); ++i)
    for (int c = 0; c < 3; ++c) g[3 * i + c] = inks[i][c];
  return g;
}

}  // namespace

long long count_set(const core::Mask& m) {
  // A whole-number count: the same whatever the split.
  std::atomic<long long> n{0};
  core::parallel_ranges(m.size(), kGrain, [&](std::size_t lo, std::size_t hi) {
    long long part = 0;
    for (std::size_t p = lo; p < hi; ++p) part += m[p] != 0;
    n.fetch_add(part, std::memory_order_relaxed);
  });
  return n.load();
}

int32_t cell15(float r, float g, float b) {
  auto level = [](float v) {
    // Clip, then drop the fraction; a NaN channel counts as 0 rather than an undefined cast.
    if (!(v >= 0.0f)) v = 0.0f;
    if (v > 255.0f) v = 255.0f;
    return static_cast<int32_t>(v) >> 3;
  };
  return (level(r) << 10) | (level(g) << 5) | level(b);
}

core::Mask _flat_mask(const core::Grid<float>& rgb, const core::Mask& valid, int size,
                      int row_step) {
  detail::check_shape(rgb, rgb.height(), rgb.width(), 3, "rgb");
  detail::check_shape(valid, rgb.height(), rgb.width(), 1, "valid");
  core::Mask flat(rgb.height(), rgb.width(), 1, 0);
  const int w = rgb.width();
  detail::local_range_bands(rgb, size, [&](int y, const float* range) {
    const uint8_t* v = valid.row(y);
    uint8_t* f = flat.row(y);
    for (int x = 0; x < w; ++x) f[x] = v[x] && range[x] < 20.0f;
  }, row_step, detail::local_range_band_rows(rgb, size));
  return flat;
}

InkList _merge_dark(const InkList& inks) {
  InkList out = inks;
  for (;;) {
    bool merged = false;
    for (std::size_t i = 0; i < out.size() && !merged; ++i)
      for (std::size_t j = i + 1; j < out.size(); ++j) {
        if (out[i][0] < DARK_L && out[j][0] < DARK_L && delta_e(out[i], out[j]) < DARK_DE) {
          for (int c = 0; c < 3; ++c) out[i][c] = (out[i][c] + out[j][c]) / 2.0;
          out.erase(out.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;  // one merge per scan; the scan restarts at the first pair
          break;
        }
      }
    if (!merged) return out;
  }
}

core::Grid<float> _flat_fill_inks(const InkList& centers, const core::Grid<double>& x,
                                  const std::vector<double>& w, const std::vector<int32_t>& used,
                                  const core::Grid<float>& rgb, const core::Mask& base, int step,
                                  double gate, double min_px, int max_new, int core_r) {
  const double min_area = FILL_AREA * min_px;
  const std::size_t n = used.size();
  detail::check_shape(x, static_cast<int>(n), 3, 1, "x");
  if (w.size() != n) throw core::ValueError("w and used differ in length");
  for (int32_t cell : used)
    if (cell < 0 || cell >= 32768) throw core::ValueError("used holds a cell index out of range");
  detail::check_shape(rgb, rgb.height(), rgb.width(), 3, "rgb");
  detail::check_shape(base, rgb.height(), rgb.width(), 1, "base");
  InkList inks = centers;
  std::vector<bool> ignore(n, false);
  const core::Mask element = core_element(core_r);
  std::optional<std::vector<int32_t>> idx_img;  // cell of every sampled pixel, made on demand
  core::Mask area;                               // pixels of the candidate fill

  for (int it = 0; it < max_new; ++it) {
    std::vector<int> far;
    if (!inks.empty()) {
      const std::vector<int32_t> nn = _nearest(x, as_grid(inks));
      for (std::size_t i = 0; i < n; ++i)
        if (!ignore[i] && delta_e(&x[3 * i], inks[nn[i]].data()) > gate) far.push_back(static_cast<int>(i));
    } else {
      for (std::size_t i = 0; i < n; ++i)
        if (!ignore[i]) far.push_back(static_cast<int>(i));
    }
    if (far.empty()) break;

    // The 64 heaviest far points are the candidates; equal weights keep the lower index first.
    std::stable_sort(far.begin(), far.end(), [&](int a, int b) { return w[a] > w[b]; });
    if (far.size() > 64) far.resize(64);

    double best_total = -1.0;
    std::vector<int> best_ball;
    for (int i : far) {
      const double* xi = &x[3 * i];
      std::vector<int> ball;
      double total = 0.0;
      for (std::size_t j = 0; j < n; ++j)
        if (delta_e(xi, &x[3 * j]) < FILL_PEAK_DE) {
          ball.push_back(static_cast<int>(j));
          total += w[j];
        }
      if (total > best_total) {
        best_total = total;
        best_ball = std::move(ball);
      }
    }
    if (best_total < min_area) break;

    // Every pixel on its own: the cell image and the area in ranges side by side.
    if (!idx_img) {
      idx_img.emplace(static_cast<std::size_t>(rgb.height()) * rgb.width());
      core::parallel_ranges(idx_img->size(), kGrain, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t p = lo; p < hi; ++p)
          (*idx_img)[p] = cell15(rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2]);
      });
    }
    std::vector<uint8_t> member(32768, 0);
    for (int j : best_ball) member[used[j]] = 1;
    if (area.empty()) area = core::Mask(rgb.height(), rgb.width(), 1, 0);  // reused: fully rewritten
    core::parallel_ranges(area.size(), kGrain, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t p = lo; p < hi; ++p) area[p] = base[p] && member[(*idx_img)[p]];
    });
    // Positions outside the picture count as unset: areas lose their pixels at the border.
    const long long kept =
        element.empty() ? count_set(area) : count_set(core::binary_erosion(area, element, 1, 0));
    const double core = static_cast<double>(kept) * step * step;

    if (core < FILL_CORE * min_area) {
      for (int j : best_ball) ignore[j] = true;  // too thin to be a fill: never a candidate again
      continue;
    }
    Lab3 mean{0.0, 0.0, 0.0};
    double wsum = 0.0;
    for (int j : best_ball) {
      wsum += w[j];
      for (int c = 0; c < 3; ++c) mean[c] += w[j] * x[3 * j + c];
    }
    for (int c = 0; c < 3; ++c) mean[c] /= wsum;
    inks.push_back(mean);
  }

  core::Grid<float> out(static_cast<int>(inks.size()), 3);
  for (std::size_t i = 0; i < inks.size(); ++i)
    for (int c = 0; c < 3; ++c) out[3 * i + c] = static_cast<float>(inks[i][c]);
  return out;
}

}  // namespace vexel_svg::tracer
