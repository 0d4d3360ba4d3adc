#include "vexel_svg/tracer/palette/flat_inks_detail.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/labeling.hpp"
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

long long count_set(const core::Mask& m) {
  long long n = 0;
  // Row by row with a narrow count, which the compiler widens into vector lanes.
  for (int y = 0; y < m.height(); ++y) {
    const uint8_t* r = m.row(y);
    int k = 0;
    for (int x = 0, e = m.width() * m.channels(); x < e; ++x) k += r[x] != 0;
    n += k;
  }
  return n;
}

core::Grid<double> as_grid(const InkList& inks) {
  core::Grid<double> g(static_cast<int>(inks.size()), 3);
  for (std::size_t i = 0; i < inks.size(); ++i)
    for (int c = 0; c < 3; ++c) g[3 * i + c] = inks[i][c];
  return g;
}

}  // namespace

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

CellSamples cell_samples(const core::Grid<float>& rgb, const core::Mask& base) {
  const int rows = rgb.height(), cols = rgb.width();
  CellSamples t;
  t.start.assign(32769, 0);
  const int bands = core::row_band_count(rows, static_cast<long long>(rows) * cols, 1 << 16);
  // Each band counts its samples per cell and keeps their cells; the table's order (by cell,
  // then raster order) places band b's samples of a cell after those of the bands above it.
  std::vector<std::vector<int32_t>> counts(static_cast<std::size_t>(bands));
  std::vector<uint16_t> cell(static_cast<std::size_t>(rows) * cols);
  core::parallel_for(bands, [&](int b) {
    std::vector<int32_t>& n = counts[static_cast<std::size_t>(b)];
    n.assign(32768, 0);
    const std::size_t p0 = static_cast<std::size_t>(core::row_band_start(rows, bands, b)) * cols;
    const std::size_t p1 = static_cast<std::size_t>(core::row_band_start(rows, bands, b + 1)) * cols;
    for (std::size_t p = p0; p < p1; ++p)
      if (base[p]) {
        const int32_t c = cell15(rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2]);
        cell[p] = static_cast<uint16_t>(c);
        ++n[c];
      }
  });
  // Band b's first slot in cell c: the cell's start plus what the bands above put there. The
  // cells in runs side by side: each run's samples counted first, then its slots laid out from
  // the run's start (whole numbers: the same slots as one pass over the cells).
  constexpr int RUN = 1024, RUNS = 32768 / RUN;
  std::vector<int32_t> run_start(RUNS + 1, 0);
  core::parallel_for(RUNS, [&](int r) {
    int32_t k = 0;
    for (const std::vector<int32_t>& n : counts)
      for (int c = r * RUN; c < (r + 1) * RUN; ++c) k += n[c];
    run_start[r + 1] = k;
  });
  for (int r = 0; r < RUNS; ++r) run_start[r + 1] += run_start[r];
  core::parallel_for(RUNS, [&](int r) {
    int32_t at = run_start[r];
    for (int c = r * RUN; c < (r + 1) * RUN; ++c) {
      t.start[c] = at;
      for (std::vector<int32_t>& n : counts) {
        const int32_t k = n[c];
        n[c] = at;
        at += k;
      }
    }
  });
  const int32_t at = run_start[RUNS];
  t.start[32768] = at;
  t.px.resize(static_cast<std::size_t>(at));
  core::parallel_for(bands, [&](int b) {
    std::vector<int32_t>& next = counts[static_cast<std::size_t>(b)];
    const std::size_t p0 = static_cast<std::size_t>(core::row_band_start(rows, bands, b)) * cols;
    const std::size_t p1 = static_cast<std::size_t>(core::row_band_start(rows, bands, b + 1)) * cols;
    for (std::size_t p = p0; p < p1; ++p)
      if (base[p]) t.px[static_cast<std::size_t>(next[cell[p]]++)] = static_cast<int32_t>(p);
  });
  return t;
}

core::Grid<float> _flat_fill_inks(const InkList& centers, const core::Grid<double>& x,
                                  const std::vector<double>& w, const std::vector<int32_t>& used,
                                  const core::Grid<float>& rgb, const core::Mask& base, int step,
                                  double gate, double min_px, int max_new, int core_r) {
  detail::check_shape(rgb, rgb.height(), rgb.width(), 3, "rgb");
  detail::check_shape(base, rgb.height(), rgb.width(), 1, "base");
  return _flat_fill_inks(centers, x, w, used, rgb, cell_samples(rgb, base), step, gate, min_px,
                         max_new, core_r);
}

core::Grid<float> _flat_fill_inks(const InkList& centers, const core::Grid<double>& x,
                                  const std::vector<double>& w, const std::vector<int32_t>& used,
                                  const core::Grid<float>& rgb, const CellSamples& cells, int step,
                                  double gate, double min_px, int max_new, int core_r) {
  const double min_area = FILL_AREA * min_px;
  const std::size_t n = used.size();
  detail::check_shape(x, static_cast<int>(n), 3, 1, "x");
  if (w.size() != n) throw core::ValueError("w and used differ in length");
  for (int32_t cell : used)
    if (cell < 0 || cell >= 32768) throw core::ValueError("used holds a cell index out of range");
  detail::check_shape(rgb, rgb.height(), rgb.width(), 3, "rgb");
  InkList inks = centers;
  std::vector<bool> ignore(n, false);
  const core::Mask element = core_element(core_r);
  const std::vector<int32_t>& cell_start = cells.start;
  const std::vector<int32_t>& cell_px = cells.px;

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

    // Each candidate's ball weighed side by side (every total summed in the order of the
    // points); the first heaviest wins, as in one scan of the candidates.
    auto ball_of = [&](int i, std::vector<int>* ball) {
      const double* xi = &x[3 * i];
      double total = 0.0;
      for (std::size_t j = 0; j < n; ++j)
        if (delta_e(xi, &x[3 * j]) < FILL_PEAK_DE) {
          if (ball) ball->push_back(static_cast<int>(j));
          total += w[j];
        }
      return total;
    };
    std::vector<double> totals(far.size());
    const std::size_t grain = std::max<std::size_t>(1, (1 << 14) / std::max<std::size_t>(n, 1));
    core::parallel_ranges(far.size(), grain, [&](std::size_t c0, std::size_t c1) {
      for (std::size_t c = c0; c < c1; ++c) totals[c] = ball_of(far[c], nullptr);
    });
    double best_total = -1.0;
    std::vector<int> best_ball;
    int best = -1;
    for (std::size_t c = 0; c < far.size(); ++c)
      if (totals[c] > best_total) best_total = totals[c], best = far[c];
    if (best >= 0) ball_of(best, &best_ball);
    if (best_total < min_area) break;

    // The ball's samples: those of its cells, each cell once (a cell that two points share is
    // drawn once); chunk c holds the samples at c * CHUNK .. in the order of the sorted cells.
    std::vector<int32_t> ball_cells;
    ball_cells.reserve(best_ball.size());
    for (int j : best_ball) ball_cells.push_back(used[j]);
    std::sort(ball_cells.begin(), ball_cells.end());
    ball_cells.erase(std::unique(ball_cells.begin(), ball_cells.end()), ball_cells.end());
    std::vector<long long> cell_first(ball_cells.size() + 1, 0);
    for (std::size_t c = 0; c < ball_cells.size(); ++c)
      cell_first[c + 1] = cell_first[c] + cell_start[ball_cells[c] + 1] - cell_start[ball_cells[c]];
    long long kept = cell_first.back();
    if (!element.empty() && kept > 0) {
      const int rows = rgb.height(), cols = rgb.width();
      constexpr long long CHUNK = 1 << 14;
      const int chunks = static_cast<int>((kept + CHUNK - 1) / CHUNK);
      // f(y, x) for every sample of chunk c; a cell's samples lie in raster order, so the row is
      // found by one division per cell and then followed (divided again only after a gap).
      auto each_sample = [&](int c, auto&& f) {
        const long long s0 = c * CHUNK, s1 = std::min(kept, s0 + CHUNK);
        std::size_t cell = static_cast<std::size_t>(
            std::upper_bound(cell_first.begin(), cell_first.end(), s0) - cell_first.begin() - 1);
        for (long long s = s0; s < s1; ++cell) {
          const long long e = std::min(s1, cell_first[cell + 1]);
          const int32_t* q = &cell_px[static_cast<std::size_t>(cell_start[ball_cells[cell]] + (s - cell_first[cell]))];
          int y = q[0] / cols;
          int32_t row0 = y * cols;
          for (const int32_t* q1 = q + (e - s); q < q1; ++q) {
            if (*q - row0 >= cols) {
              y = *q - row0 < 2 * cols ? y + 1 : *q / cols;
              row0 = y * cols;
            }
            f(y, static_cast<int>(*q - row0));
          }
          s = e;
        }
      };
      // The area's box, chunks side by side.
      std::vector<core::Box> boxes(static_cast<std::size_t>(chunks));
      core::parallel_for(chunks, [&](int c) {
        core::Box bx{rows, cols, 0, 0};
        each_sample(c, [&](int y, int x) {
          bx.y0 = std::min(bx.y0, y), bx.x0 = std::min(bx.x0, x);
          bx.y1 = std::max(bx.y1, y + 1), bx.x1 = std::max(bx.x1, x + 1);
        });
        boxes[static_cast<std::size_t>(c)] = bx;
      });
      core::Box box{rows, cols, 0, 0};
      for (const core::Box& bx : boxes)
        box = core::Box{std::min(box.y0, bx.y0), std::min(box.x0, bx.x0), std::max(box.y1, bx.y1),
                        std::max(box.x1, bx.x1)};
      // Positions outside the picture count as unset: areas lose their pixels at the border. So
      // do the clear pixels around the area, so the erosion needs only the area's box grown by
      // the element's reach.
      const int reach = std::max(element.height(), element.width());
      const core::Box b{std::max(0, box.y0 - reach), std::max(0, box.x0 - reach),
                        std::min(rows, box.y1 + reach), std::min(cols, box.x1 + reach)};
      core::Mask cut(b.height(), b.width(), 1, 0);
      uint8_t* const cut_px = cut.data();
      const std::size_t cut_w = static_cast<std::size_t>(b.width());
      core::parallel_for(chunks, [&](int c) {
        each_sample(c, [&](int y, int x) {
          cut_px[static_cast<std::size_t>(y - b.y0) * cut_w + static_cast<std::size_t>(x - b.x0)] = 1;
        });
      });
      kept = count_set(core::binary_erosion(cut, element, 1, 0));
    }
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
