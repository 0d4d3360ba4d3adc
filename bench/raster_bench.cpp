// Raster kit timings on square grids; run at two sides to see the O(pixels) scaling of the
// distance transform and the labelling (doubling the side should about quadruple the time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/edt.hpp"
#include "core/filters.hpp"
#include "core/labeling.hpp"
#include "core/random.hpp"
#include "vexel_svg/tracer/input/window.hpp"

namespace {

// Blobby mask: smoothed noise thresholded at its middle, like the region masks of a picture.
core::Mask blob_mask(int side) {
  core::Random rng(1);
  core::Image noise(side, side);
  for (float& v : noise) v = static_cast<float>(rng.uniform());
  const core::Image smooth = core::gaussian_filter(noise, 4.0);
  core::Mask m(side, side);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = smooth[i] > 0.5f ? 1 : 0;
  return m;
}

void BM_Edt(benchmark::State& st) {
  const core::Mask m = blob_mask(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(core::edt(m));
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(m.size()));
}

void BM_Label8(benchmark::State& st) {
  const core::Mask m = blob_mask(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(core::label(m, 8));
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(m.size()));
}

// The parts of every value of a label image of smooth blobs in six values (as the cleanup passes
// label the inks of a work picture); arg: side.
void BM_LabelValues8(benchmark::State& st) {
  const int side = static_cast<int>(st.range(0));
  core::Random rng(3);
  core::Image noise(side, side);
  for (float& v : noise) v = static_cast<float>(rng.uniform());
  const core::Image smooth = core::gaussian_filter(noise, 4.0);
  core::Labels lbl(side, side);
  for (std::size_t i = 0; i < lbl.size(); ++i)
    lbl[i] = std::min(5, static_cast<int32_t>((smooth[i] - 0.4f) * 30.0f + 3.0f));
  std::vector<int32_t> value;
  for (auto _ : st) benchmark::DoNotOptimize(core::label_values(lbl, 6, value, 8, true));
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(lbl.size()));
}

void BM_Gaussian3(benchmark::State& st) {
  const int side = static_cast<int>(st.range(0));
  core::Random rng(2);
  core::Image g(side, side);
  for (float& v : g) v = static_cast<float>(rng.uniform());
  for (auto _ : st) benchmark::DoNotOptimize(core::gaussian_filter(g, 3.0));
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(g.size()));
}

// A picture of flat patches with noisy edges, the kind the contrast windows scan.
core::Image patches(int side) {
  core::Random rng(3);
  core::Image rgb(side, side, 3);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      for (int c = 0; c < 3; ++c)
        rgb(y, x, c) = static_cast<float>(((x / 40 + y / 30 + c) % 4) * 60 + rng.below(3));
  return rgb;
}

// Window spread of an RGB picture; args: side, window.
void BM_LocalRange(benchmark::State& st) {
  const core::Image rgb = patches(static_cast<int>(st.range(0)));
  for (auto _ : st)
    benchmark::DoNotOptimize(vexel_svg::tracer::detail::local_range(rgb, static_cast<int>(st.range(1))));
  st.SetItemsProcessed(st.iterations() * st.range(0) * st.range(0));
}

// The same spread from the separable grid filters (both extremes as full grids).
void BM_LocalRangeByGridFilters(benchmark::State& st) {
  const core::Image rgb = patches(static_cast<int>(st.range(0)));
  const int s = static_cast<int>(st.range(1));
  for (auto _ : st) {
    benchmark::DoNotOptimize(core::maximum_filter(rgb, s));
    benchmark::DoNotOptimize(core::minimum_filter(rgb, s));
  }
  st.SetItemsProcessed(st.iterations() * st.range(0) * st.range(0));
}

// Window maximum of a label image; args: side, window.
void BM_MaxLabels(benchmark::State& st) {
  const int side = static_cast<int>(st.range(0));
  core::Labels lbl(side, side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) lbl(y, x) = (x / 37) * 7 + (y / 29) * 3;
  for (auto _ : st) benchmark::DoNotOptimize(core::maximum_filter(lbl, static_cast<int>(st.range(1))));
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(lbl.size()));
}

// Window maximum of a distance map, by the grid filter and by its two separable passes;
// args: side, window.
core::Grid<double> distances(int side) {
  core::Grid<double> d(side, side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) d(y, x) = std::abs((x % 50) - 25) + 0.5 * ((y / 20) % 3);
  return d;
}
void BM_MaxDistances(benchmark::State& st) {
  const core::Grid<double> d = distances(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(core::maximum_filter(d, static_cast<int>(st.range(1))));
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(d.size()));
}
void BM_MaxDistancesSeparable(benchmark::State& st) {
  const core::Grid<double> d = distances(static_cast<int>(st.range(0)));
  const int s = static_cast<int>(st.range(1));
  for (auto _ : st)
    benchmark::DoNotOptimize(core::maximum_filter1d(core::maximum_filter1d(d, s, 0), s, 1));
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(d.size()));
}

}  // namespace

BENCHMARK(BM_MaxDistances)->Args({2048, 3})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxDistancesSeparable)->Args({2048, 3})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalRange)->Args({2048, 3})->Args({2048, 9})->Args({2048, 17})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalRangeByGridFilters)->Args({2048, 3})->Args({2048, 17})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxLabels)->Args({2048, 3})->Args({2048, 7})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Edt)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Label8)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelValues8)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gaussian3)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
