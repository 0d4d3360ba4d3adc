// Palette building, pixel labelling and the edge passes on a synthetic anti-aliased illustration: flat discs and
// bands of a dozen colours with soft (blended) borders and light noise.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "core/random.hpp"
#include "vexel_svg/tracer/palette/antialias.hpp"
#include "vexel_svg/tracer/palette/edge_regions.hpp"
#include "vexel_svg/tracer/palette/labels.hpp"
#include "vexel_svg/tracer/palette/palette.hpp"

namespace vt = vexel_svg::tracer;

namespace {

core::Grid<float> illustration(int side) {
  core::Grid<float> p(side, side, 3);
  core::Random rng(1);
  const float colours[12][3] = {{250, 250, 245}, {20, 20, 30},   {220, 40, 50}, {40, 120, 220},
                                {250, 200, 40},  {60, 170, 90},  {150, 80, 170}, {240, 140, 60},
                                {120, 120, 120}, {200, 220, 240}, {90, 50, 30},  {30, 200, 200}};
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      // Concentric rings around two centres, blended over about two pixels at each border.
      const double r1 = std::hypot(y - side * 0.35, x - side * 0.4) / (side * 0.06);
      const double r2 = std::hypot(y - side * 0.7, x - side * 0.65) / (side * 0.05);
      const double r = std::min(r1, r2 + 0.5);
      const int a = static_cast<int>(r) % 12, b = (a + 1) % 12;
      const double f = r - std::floor(r);
      const double t = std::clamp((f - 0.97) / 0.03, 0.0, 1.0);
      for (int c = 0; c < 3; ++c)
        p(y, x, c) = static_cast<float>(colours[a][c] * (1 - t) + colours[b][c] * t) +
                     static_cast<float>(rng.below(3));
    }
  return p;
}

void BM_PaletteAndLabels(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const core::Grid<float> rgb = illustration(side);
  const core::Mask valid(side, side, 1, 1);
  for (auto _ : state) {
    const core::Grid<float> pal = vt::build_palette(rgb, valid, 30);
    benchmark::DoNotOptimize(vt::assign_labels(rgb, pal));
    state.counters["inks"] = pal.height();
  }
}
BENCHMARK(BM_PaletteAndLabels)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_CellTableBuild(benchmark::State& state) {
  // Only the first call builds; this measures what later labellings pay for a new palette.
  const core::Grid<float> rgb = illustration(64);
  const core::Grid<float> pal = vt::build_palette(rgb, core::Mask(64, 64, 1, 1), 100);
  for (auto _ : state) benchmark::DoNotOptimize(vt::assign_labels(rgb, pal));
}
BENCHMARK(BM_CellTableBuild)->Unit(benchmark::kMillisecond);

void BM_EdgePasses(benchmark::State& state) {
  // The two passes that follow the labelling: anti-alias resolution, then edge regions.
  const int side = static_cast<int>(state.range(0));
  const core::Grid<float> rgb = illustration(side);
  const core::Grid<float> pal = vt::build_palette(rgb, core::Mask(side, side, 1, 1), 30);
  const core::Labels lbl = vt::assign_labels(rgb, pal);
  const int k = pal.height();
  for (auto _ : state) {
    const core::Labels aa = vt::resolve_antialias(lbl, rgb, k, 2, vt::edge_mask(rgb));
    benchmark::DoNotOptimize(vt::edge_regions(aa, rgb, k));
  }
}
BENCHMARK(BM_EdgePasses)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_EdgeRegionsNoise(benchmark::State& state) {
  // Random colours in blocks of 8 x 8 pixels (small noise worked at 8 times its size): edges
  // over most of the picture, most traced pixels far from the nearest free one.
  const int side = static_cast<int>(state.range(0)), block = 8;
  core::Grid<float> rgb(side, side, 3);
  core::Random rng(static_cast<uint64_t>(state.range(1)));
  for (int by = 0; by < side; by += block)
    for (int bx = 0; bx < side; bx += block) {
      float c[3];
      for (float& v : c) v = static_cast<float>(rng.below(256));
      for (int y = by; y < std::min(side, by + block); ++y)
        for (int x = bx; x < std::min(side, bx + block); ++x)
          for (int k = 0; k < 3; ++k) rgb(y, x, k) = c[k];
    }
  const core::Grid<float> pal = vt::build_palette(rgb, core::Mask(side, side, 1, 1), 30);
  const core::Labels lbl = vt::assign_labels(rgb, pal);
  for (auto _ : state) benchmark::DoNotOptimize(vt::edge_regions(lbl, rgb, pal.height(), block));
}
BENCHMARK(BM_EdgeRegionsNoise)
    ->Args({2048, 1})
    ->Args({2048, 2})
    ->Args({4096, 3})
    ->Unit(benchmark::kMillisecond);

}  // namespace
