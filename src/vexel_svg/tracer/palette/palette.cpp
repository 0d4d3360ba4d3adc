#include "vexel_svg/tracer/palette/palette.hpp"
#include "vexel_svg/tracer/palette/palette_detail.hpp"

#include <algorithm>
#include <cmath>

#include "core/numbers.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/input/window.hpp"
#include "vexel_svg/tracer/palette/flat_inks_detail.hpp"
#include "vexel_svg/tracer/palette/kmeans_detail.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"
#include "vexel_svg/tracer/palette/lab_detail.hpp"

namespace vexel_svg::tracer {

namespace {

InkList list_of(const core::Grid<double>& g) {
  InkList v(g.size() / 3);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = {g[3 * i], g[3 * i + 1], g[3 * i + 2]};
  return v;
}

core::Grid<float> as_palette(const InkList& inks) {
  core::Grid<float> p(static_cast<int>(inks.size()), 3);
  for (std::size_t i = 0; i < inks.size(); ++i)
    for (int c = 0; c < 3; ++c) p[3 * i + c] = static_cast<float>(inks[i][c]);
  return p;
}

// Every `step`-th row and column from the first, channels kept.
template <class T>
core::Grid<T> sample(const core::Grid<T>& g, int step) {
  if (step <= 1) return g;
  const int h = (g.height() + step - 1) / step, w = (g.width() + step - 1) / step;
  const int C = g.channels();
  core::Grid<T> s(h, w, C, core::no_fill);
  const std::size_t jump = static_cast<std::size_t>(step) * C;
  core::parallel_rows(h, static_cast<long long>(h) * w * C, 1 << 18, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const T* from = g.row(y * step);
      T* to = s.row(y);
      for (int x = 0; x < w; ++x, from += jump, to += C)
        for (int c = 0; c < C; ++c) to[c] = from[c];
    }
  });
  return s;
}

// The sampling stride: at most 1500 positions along the longer side. An empty picture has no
// side to divide; it is sampled at stride 1 (and has no sample).
int sampling_step(int height, int width) {
  const int longer = std::max(height, width);
  return std::max(1, (longer + 1499) / 1500);
}

// The 15-bit colour cells the samples of `table` fall in, in cell order: each cell's colour is
// the mean of its samples (not the cell centre) in CIELAB, its weight in work pixels. No cell
// when there is no sample.
struct ColourCells {
  std::vector<int32_t> used;  // cell indices
  core::Grid<double> lab;     // n x 3
  std::vector<double> w;      // weights
};
ColourCells colour_cells(const core::Grid<float>& rgb, const CellSamples& table, int step) {
  ColourCells cells;
  for (int32_t cell = 0; cell < 32768; ++cell)
    if (table.start[cell + 1] > table.start[cell]) cells.used.push_back(cell);
  const int n = static_cast<int>(cells.used.size());
  if (n == 0) return cells;
  const std::vector<int32_t>& used = cells.used;
  core::Grid<float> means(n, 3, 1, core::no_fill);
  cells.w.resize(n);
  // Each cell's sums are a chain of their own, over its samples in raster order (the order the
  // rounding depends on), so the cells are summed side by side.
  core::parallel_ranges(static_cast<std::size_t>(n), 256, [&](std::size_t i0, std::size_t i1) {
    for (std::size_t i = i0; i < i1; ++i) {
      const int32_t first = table.start[used[i]], end = table.start[used[i] + 1];
      double sums[3] = {0.0, 0.0, 0.0};
      for (int32_t k = first; k < end; ++k) {
        const float* v = &rgb[3 * static_cast<std::size_t>(table.px[static_cast<std::size_t>(k)])];
        for (int c = 0; c < 3; ++c) sums[c] += v[c];
      }
      const double cnt = static_cast<double>(end - first);
      for (int c = 0; c < 3; ++c) means[3 * i + c] = static_cast<float>(sums[c] / cnt);
      cells.w[i] = cnt * step * step;
    }
  });
  const core::Grid<float> lab = srgb_to_lab(means);
  cells.lab = core::Grid<double>(n, 3);
  for (std::size_t i = 0; i < cells.lab.size(); ++i) cells.lab[i] = lab[i];
  return cells;
}

// Outlier search: while some cell lies farther than `merge_de` from every centre, the heaviest
// such cell and the far cells within half that distance of it become a centre of their own
// (with ten Lloyd steps over all centres) when they weigh at least `min_px`, else they are
// ignored from then on; at most `iterations` rounds.
core::Grid<double> with_outlier_centres(const ColourCells& cells, core::Grid<double> centers,
                                        double merge_de, double min_px, int iterations) {
  const core::Grid<double>& x = cells.lab;
  const std::vector<double>& w = cells.w;
  const int n = static_cast<int>(cells.used.size());
  std::vector<bool> ignored(n, false);
  for (int it = 0; it < iterations; ++it) {
    const std::vector<int32_t> nn = _nearest(x, centers);
    std::vector<bool> far(n, false);
    int seed_i = -1;
    for (int i = 0; i < n; ++i) {
      far[i] = !ignored[i] && delta_e(&x[3 * i], &centers[3 * nn[i]]) > merge_de;
      if (far[i] && (seed_i < 0 || w[i] > w[seed_i])) seed_i = i;
    }
    if (seed_i < 0) break;
    std::vector<int> group;
    double gw = 0.0;
    for (int i = 0; i < n; ++i)
      if (far[i] && delta_e(&x[3 * i], &x[3 * seed_i]) < merge_de / 2.0) {
        group.push_back(i);
        gw += w[i];
      }
    if (gw < min_px) {
      for (int i : group) ignored[i] = true;
      continue;
    }
    const int k = centers.height();
    core::Grid<double> grown(k + 1, 3);
    std::copy(centers.begin(), centers.end(), grown.begin());
    for (int c = 0; c < 3; ++c) {
      double s = 0.0;
      for (int i : group) s += x[3 * i + c] * w[i];
      grown[3 * k + c] = s / gw;
    }
    centers = _lloyd(x, w, std::move(grown), 10);
  }
  return centers;
}

// Inks with their weights, in palette order.
struct WeighedInks {
  InkList inks;
  std::vector<double> counts;
};

// Every centre weighed by the cells nearest to it; centres that no cell chose are dropped.
WeighedInks weighed_centres(const ColourCells& cells, const core::Grid<double>& centers) {
  WeighedInks out;
  const std::vector<int32_t> nn = _nearest(cells.lab, centers);
  std::vector<double> c(centers.height(), 0.0);
  for (std::size_t i = 0; i < cells.used.size(); ++i) c[nn[i]] += cells.w[i];
  const InkList all = list_of(centers);
  for (std::size_t j = 0; j < all.size(); ++j)
    if (c[j] > 0.0) {
      out.inks.push_back(all[j]);
      out.counts.push_back(c[j]);
    }
  return out;
}

// Merges the closest pair nearer than `merge_de` into their weighted mean until no pair is left.
void merge_closest_pairs(WeighedInks& wi, double merge_de) {
  InkList& cs = wi.inks;
  std::vector<double>& counts = wi.counts;
  while (cs.size() > 1) {
    int bi = -1, bj = -1;
    double bd = 0.0;
    for (std::size_t i = 0; i < cs.size(); ++i)
      for (std::size_t j = i + 1; j < cs.size(); ++j) {
        const double d = delta_e(cs[i], cs[j]);
        if (d < merge_de && (bi < 0 || d < bd)) {
          bi = static_cast<int>(i);
          bj = static_cast<int>(j);
          bd = d;
        }
      }
    if (bi < 0) break;
    const double both = counts[bi] + counts[bj];
    for (int c = 0; c < 3; ++c)
      cs[bi][c] = (cs[bi][c] * counts[bi] + cs[bj][c] * counts[bj]) / both;
    counts[bi] = both;
    cs.erase(cs.begin() + bj);
    counts.erase(counts.begin() + bj);
  }
}

// The inks that weigh at least `min_px`; the heaviest alone when every ink is lighter.
InkList heavy_enough(const WeighedInks& wi, double min_px) {
  InkList keep;
  for (std::size_t j = 0; j < wi.inks.size(); ++j)
    if (wi.counts[j] >= min_px) keep.push_back(wi.inks[j]);
  if (keep.empty())
    keep.push_back(
        wi.inks[std::max_element(wi.counts.begin(), wi.counts.end()) - wi.counts.begin()]);
  return keep;
}

// Shade pass: the palette rebuilt from the colours of flat fills, keeping the former inks they
// do not explain, then dark inks merged.
InkList shade_pass(InkList keep, const ColourCells& cells, const core::Grid<float>& rgb,
                   const CellSamples& table, int step, double shades, double min_px, double unit) {
  const double margin = SHADE_CORE + (unit >= 1.5 ? 1.0 : 0.0);
  const int core_r = core::rhe_int(std::max(0.0, margin - FLAT_EDGE) * unit / step);
  const core::Grid<float> first =
      _flat_fill_inks({}, cells.lab, cells.w, cells.used, rgb, table, step, shades, min_px, 64,
                      core_r);
  if (first.height() > 0) {
    InkList next;
    for (int i = 0; i < first.height(); ++i)
      next.push_back({first[3 * i], first[3 * i + 1], first[3 * i + 2]});
    for (const Lab3& ink : keep)
      if (!_explained(ink, first, shades)) next.push_back(ink);
    keep = std::move(next);
  }
  return _merge_dark(keep);
}

}  // namespace

bool _explained(const Lab3& c, const core::Grid<float>& inks, double near) {
  const std::size_t m = inks.size() / 3;
  std::vector<Lab3> ink(m);
  for (std::size_t i = 0; i < m; ++i) ink[i] = {inks[3 * i], inks[3 * i + 1], inks[3 * i + 2]};
  double nearest = INFINITY;
  for (const Lab3& k : ink) nearest = std::min(nearest, delta_e(c, k));
  if (nearest < near) return true;
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = i + 1; j < m; ++j) {
      double d[3], dd = 0.0, s = 0.0;
      for (int a = 0; a < 3; ++a) {
        d[a] = ink[j][a] - ink[i][a];
        dd += d[a] * d[a];
      }
      if (dd < 1e-9) continue;  // coinciding inks span no blend
      for (int a = 0; a < 3; ++a) s += (c[a] - ink[i][a]) * d[a];
      s /= dd;
      if (s < 0.2 || s > 0.8) continue;
      const double p[3] = {ink[i][0] + s * d[0], ink[i][1] + s * d[1], ink[i][2] + s * d[2]};
      if (delta_e(p, c.data()) < near / 2.0) return true;
    }
  return false;
}

core::Grid<float> build_palette(const core::Grid<float>& rgb_full, const core::Mask& valid_full,
                                int colors, double min_px, uint64_t seed, double fills, bool fine,
                                double shades, double unit) {
  detail::check_shape(rgb_full, rgb_full.height(), rgb_full.width(), 3, "rgb");
  detail::check_shape(valid_full, rgb_full.height(), rgb_full.width(), 1, "valid");
  // The scale of merging, and the start count of k-means.
  const double t = (colors - 1) / 99.0;
  const double merge_de = 3.0 + 20.0 * (1.0 - t);
  const int kmax = 8 + core::rhe_int(0.56 * colors);

  // Flatness is judged at full resolution, before any sampling (only on the rows the sampling
  // reads).
  const int step = sampling_step(rgb_full.height(), rgb_full.width());
  const int window = fine ? 3 : 2 * std::max(2, core::rhe_int(FLAT_EDGE * unit)) + 1;
  const core::Mask flat_full = _flat_mask(rgb_full, valid_full, window, step);
  const core::Grid<float> rgb = sample(rgb_full, step);
  const core::Mask valid = sample(valid_full, step);
  const core::Mask flat = sample(flat_full, step);

  // Flat samples when there are enough of them, else every taking-part sample.
  std::size_t n_flat = 0;
  for (uint8_t f : flat) n_flat += f != 0;
  const core::Mask& base = n_flat >= 64 ? flat : valid;

  const CellSamples table = cell_samples(rgb, base);
  const ColourCells cells = colour_cells(rgb, table, step);
  if (cells.used.empty()) {
    core::Grid<float> white(1, 3, 1, 0.0f);
    white[0] = 100.0f;
    return white;
  }
  core::Random rng(seed);
  core::Grid<double> centers = _kmeans(cells.lab, kmax, rng, cells.w).centers;
  centers = with_outlier_centres(cells, std::move(centers), merge_de, min_px, fine ? 64 : 32);
  WeighedInks weighed = weighed_centres(cells, centers);
  merge_closest_pairs(weighed, merge_de);
  InkList keep = heavy_enough(weighed, min_px);
  if (shades > 0.0) keep = shade_pass(std::move(keep), cells, rgb, table, step, shades, min_px, unit);
  // Fill pass: inks for flat fills the palette still misses.
  if (fills > 0.0)
    return _flat_fill_inks(keep, cells.lab, cells.w, cells.used, rgb, table, step,
                           merge_de * fills, min_px);
  return as_palette(keep);
}

}  // namespace vexel_svg::tracer
