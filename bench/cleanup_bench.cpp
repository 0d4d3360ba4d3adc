// The label cleanup passes on a work picture of flat shapes with a noisy edge band, as the
// cleanup chain sees it after pixel labelling.
#include <benchmark/benchmark.h>

#include <array>

#include "core/random.hpp"
#include "vexel_svg/tracer/cleanup/hairlines.hpp"
#include "vexel_svg/tracer/cleanup/halos.hpp"
#include "vexel_svg/tracer/cleanup/lines.hpp"
#include "vexel_svg/tracer/cleanup/shading.hpp"
#include "vexel_svg/tracer/cleanup/specks.hpp"
#include "vexel_svg/tracer/cleanup/wisps.hpp"

namespace {

using namespace vexel_svg::tracer;

// Labels run from 0 (the paper) to kInks - 1 and index kColours directly, so a new ink needs a row
// there too. Inks 3 and 4 differ by only 5 per channel: with noise of up to 3 either way, red can
// reach 203 for ink 3 and fall to 202 for ink 4.
constexpr int kInks = 6;
const std::array<std::array<float, 3>, kInks> kColours = {
    {{245, 245, 245}, {250, 240, 240}, {30, 30, 30}, {200, 40, 40}, {205, 45, 45}, {40, 60, 200}}};

struct Scene {
  core::Labels lbl;
  core::Image rgb;
};

// Discs of several inks on paper, with one speck in every 40 pixels and picture colours that
// follow the labels plus a little noise.
const Scene& scene(int side) {
  // One scene is kept between calls, keyed by its side alone. Asking for another side rebuilds it
  // in place, which also changes what earlier references see.
  static Scene s;
  if (s.lbl.height() == side) return s;
  // The fixed seed repeats the picture on each run. Adding or reordering draws below changes what
  // follows, and timings stop being comparable.
  core::Random rnd(7);
  s.lbl = core::Labels(side, side, 1, 0);
  for (int d = 0; d < 40; ++d) {
    const int cy = static_cast<int>(rnd.below(side)), cx = static_cast<int>(rnd.below(side));
    // For side 500 the bound is 62, so radii run from 10 to 71; a side under 8 would make it
    // below(0).
    const int r = 10 + static_cast<int>(rnd.below(side / 8));
    const int ink = 1 + static_cast<int>(rnd.below(kInks - 1));
    for (int y = std::max(0, cy - r); y < std::min(side, cy + r); ++y)
      for (int x = std::max(0, cx - r); x < std::min(side, cx + r); ++x)
        if ((y - cy) * (y - cy) + (x - cx) * (x - cx) <= r * r) s.lbl(y, x) = ink;
  }
  // Specks come after the discs, so they fall on ink and paper alike. A draw may repeat the label
  // already there: of about 6250 picks at side 500, some 5200 change a pixel.
  for (std::size_t p = 0; p < s.lbl.size(); ++p)
    if (rnd.below(40) == 0) s.lbl[p] = static_cast<int32_t>(rnd.below(kInks));
  s.rgb = core::Image(side, side, 3);
  // Colours follow the final labels, so a speck has its own ink's colour, not that of the disc
  // around it.
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      for (int c = 0; c < 3; ++c)
        s.rgb(y, x, c) = kColours[s.lbl(y, x)][c] + static_cast<float>(rnd.uniform() * 6.0 - 3.0);
  return s;
}

void BM_RemoveSpecksColour(benchmark::State& st) {
  // Building the scene stays outside the timed loop.
  const Scene& s = scene(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(remove_specks(s.lbl, kInks, 4.0, &s.rgb, kInks));
}
// Same 4.0 as BM_RemoveSpecksColour but without the picture, so comparing the two shows what using
// the colours costs.
void BM_RemoveSpecksBlind(benchmark::State& st) {
  const Scene& s = scene(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(remove_specks(s.lbl, kInks, 4.0));
}
void BM_UnifyLines(benchmark::State& st) {
  const Scene& s = scene(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(unify_lines(s.lbl, s.rgb, kInks, 2.5, 10.0));
}
void BM_RemoveWisps(benchmark::State& st) {
  const Scene& s = scene(static_cast<int>(st.range(0)));
  for (auto _ : st)
    benchmark::DoNotOptimize(remove_wisps(
        s.lbl, s.rgb, kInks,
        {.min_thick = 2.5, .max_de = 8.0, .dirt_px = 9.0, .sliver_de = 10.0, .keep_drawn = true}));
}
void BM_RemoveHairlines(benchmark::State& st) {
  const Scene& s = scene(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(remove_hairlines(s.lbl, s.rgb, kInks, 2.0));
}
void BM_RemoveHalos(benchmark::State& st) {
  const Scene& s = scene(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(remove_halos(s.lbl, s.rgb, kInks, 2.0));
}
void BM_SmoothShading(benchmark::State& st) {
  const Scene& s = scene(static_cast<int>(st.range(0)));
  for (auto _ : st)
    benchmark::DoNotOptimize(smooth_shading(
        s.lbl, s.rgb, kInks, {.sigma = 2.0, .max_de = 10.0, .flat_de = 20.0, .flat_radius = 1.5}));
}

}  // namespace

// The argument is the side, read through st.range(0). With 500 throughout, the scene is built once
// and shared.
BENCHMARK(BM_RemoveSpecksColour)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveSpecksBlind)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnifyLines)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveWisps)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveHairlines)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveHalos)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmoothShading)->Arg(500)->Unit(benchmark::kMillisecond);
