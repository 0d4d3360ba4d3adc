// Raster kit timings on square grids; run at two sides to see the O(pixels) scaling of the
// distance transform and the labelling (doubling the side should about quadruple the time).
#include <benchmark/benchmark.h>

#include "core/edt.hpp"
#include "core/filters.hpp"
#include "core/labeling.hpp"
#include "core/random.hpp"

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

void BM_Gaussian3(benchmark::State& st) {
  const int side = static_cast<int>(st.range(0));
  core::Random rng(2);
  core::Image g(side, side);
  for (float& v : g) v = static_cast<float>(rng.uniform());
  for (auto _ : st) benchmark::DoNotOptimize(core::gaussian_filter(g, 3.0));
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(g.size()));
}

}  // namespace

BENCHMARK(BM_Edt)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Label8)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gaussian3)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
