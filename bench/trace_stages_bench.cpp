// The stages that dominate a trace of a 1024 px picture: window min/max filters (the local
// colour range), labelling the components of every ink, the speck pass on a many-ink label
// image, the sub-pixel coverage of a busy region mask, the blur of many small soft masks with
// the tracer's margin, and the whole trace of a flat icon with
// the "icon" preset.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "core/filters.hpp"
#include "core/random.hpp"
#include "vexel_svg/contour/trace_detail.hpp"
#include "vexel_svg/options/options.hpp"
#include "vexel_svg/pipeline/pipeline.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/specks.hpp"
#include "vexel_svg/tracer/input/window.hpp"
#include "vexel_svg/tracer/regions/regions.hpp"

namespace {

using namespace vexel_svg::tracer;

// Soft colour ramps with a few hard steps: a work picture of the given side (RGB floats).
core::Image picture(int side) {
  core::Image rgb(side, side, 3);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const bool in_disc = std::hypot(x - side * 0.4, y - side * 0.45) < side * 0.25;
      rgb(y, x, 0) = in_disc ? 220.0f : 255.0f * x / side;
      rgb(y, x, 1) = in_disc ? 40.0f : 255.0f * y / side;
      rgb(y, x, 2) = (x / 64 + y / 64) % 2 ? 200.0f : 90.0f;
    }
  return rgb;
}

// A label image of `inks` inks in blobs with one stray pixel in every 50.
core::Labels labels(int side, int inks) {
  core::Random rnd(3);
  core::Labels lbl(side, side, 1, 0);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) lbl(y, x) = ((x / 37) * 7 + (y / 29) * 3) % inks;
  for (std::size_t i = 0; i < lbl.size(); i += 50) lbl[i] = static_cast<int32_t>(rnd.below(inks));
  return lbl;
}

void BM_MinMaxFilter(benchmark::State& st) {
  const core::Image rgb = picture(static_cast<int>(st.range(0)));
  const core::Grid<float> plane = detail::plane(rgb, 0);
  for (auto _ : st) {
    benchmark::DoNotOptimize(core::maximum_filter(plane, static_cast<int>(st.range(1))));
    benchmark::DoNotOptimize(core::minimum_filter(plane, static_cast<int>(st.range(1))));
  }
}
BENCHMARK(BM_MinMaxFilter)->Args({1024, 3})->Args({2048, 3})->Args({2048, 9})->Unit(benchmark::kMillisecond);

void BM_LocalRange(benchmark::State& st) {
  const core::Image rgb = picture(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(detail::local_range(rgb, 3));
}
BENCHMARK(BM_LocalRange)->Arg(2048)->Unit(benchmark::kMillisecond);

// Components of every ink: one scan against one labelling per ink.
void BM_LabelParts(benchmark::State& st) {
  const core::Labels lbl = labels(2048, static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(cleanup_detail::label_parts(lbl, static_cast<int>(st.range(0))));
}
BENCHMARK(BM_LabelParts)->Arg(8)->Arg(48)->Unit(benchmark::kMillisecond);

void BM_LabelPerInk(benchmark::State& st) {
  const int inks = static_cast<int>(st.range(0));
  const core::Labels lbl = labels(2048, inks);
  for (auto _ : st)
    for (int k = 0; k < inks; ++k)
      benchmark::DoNotOptimize(cleanup_detail::label8(cleanup_detail::equal_mask(lbl, k)));
}
BENCHMARK(BM_LabelPerInk)->Arg(8)->Arg(48)->Unit(benchmark::kMillisecond);

void BM_RemoveSpecks(benchmark::State& st) {
  const int inks = static_cast<int>(st.range(0));
  const core::Labels lbl = labels(1024, inks);
  const core::Image rgb = picture(1024);
  for (auto _ : st) benchmark::DoNotOptimize(remove_specks(lbl, inks, 8.0, &rgb, inks));
}
BENCHMARK(BM_RemoveSpecks)->Arg(8)->Arg(48)->Unit(benchmark::kMillisecond);

// Coverage of a side x side mask of random blocks of `block` px (half of them set: every pixel
// lies near the other side, as in a region of an upscaled noise picture) within `band` px,
// with random labels per block and colours between them.
void BM_Coverage(benchmark::State& st) {
  const int side = static_cast<int>(st.range(0)), block = static_cast<int>(st.range(1));
  const double band = static_cast<double>(st.range(2));
  core::Random rnd(11);
  const int nb = side / block + 1, inks = 16;
  std::vector<int> ink(static_cast<std::size_t>(nb) * nb);
  for (int& v : ink) v = static_cast<int>(rnd.below(inks));
  core::Mask filled(side, side);
  core::Labels lbl(side, side);
  core::Grid<float> col(side, side, 3);
  core::Grid<float> means(inks + 1, 3, 1, NAN);
  for (int k = 0; k < inks; ++k)
    for (int c = 0; c < 3; ++c) means(k, c) = static_cast<float>(rnd.below(256));
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const int k = ink[static_cast<std::size_t>(y / block) * nb + x / block];
      filled(y, x) = k % 2;
      lbl(y, x) = k;
      for (int c = 0; c < 3; ++c) col(y, x, c) = 0.8f * means(k, c) + 0.2f * means((k + 1) % inks, c);
    }
  for (auto _ : st) benchmark::DoNotOptimize(coverage(filled, lbl, col, means, band));
}
BENCHMARK(BM_Coverage)->Args({512, 8, 12})->Args({512, 3, 12})->Args({512, 24, 12})->Args({512, 8, 4})->Args({512, 8, 16})->Unit(benchmark::kMillisecond);

// The blur a trace makes of each region's coverage field: 64 fields of side x side with a blob
// of ones, random soft values round its edge and zeros outside, padded by 14 and blurred with
// sigma `s` (as in noise upscaled eight times).
void BM_BlurSmallFields(benchmark::State& st) {
  const int side = static_cast<int>(st.range(0));
  const double s = static_cast<double>(st.range(1));
  core::Random rnd(5);
  std::vector<core::Grid<float>> fields;
  for (int k = 0; k < 64; ++k) {
    core::Grid<float> f(side, side, 1, 0.0f);
    const double rad = side * (0.2 + 0.002 * static_cast<double>(rnd.below(100)));
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const double d = std::hypot(y - side / 2.0, x - side / 2.0) - rad + static_cast<double>(rnd.below(4));
        f(y, x) = d < 0 ? 1.0f : d < 6 ? static_cast<float>(rnd.below(1000)) / 1000.0f : 0.0f;
      }
    fields.push_back(std::move(f));
  }
  for (auto _ : st)
    for (const auto& f : fields) benchmark::DoNotOptimize(vexel_svg::contour::_blur_padded(f, 14, s));
}
BENCHMARK(BM_BlurSmallFields)->Args({32, 4})->Args({56, 4})->Args({120, 4})->Args({56, 2})->Unit(benchmark::kMillisecond);

// The whole trace of a 1024 px flat icon: a disc, a square and a bar on white (RGBA).
void BM_TraceIcon1024(benchmark::State& st) {
  const int side = 1024;
  core::Image rgba(side, side, 4, 255.0f);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      float c[3] = {255, 255, 255};
      const double d = std::hypot(x - 360.0, y - 400.0) - 240.0;
      const double a = std::clamp(0.5 - d, 0.0, 1.0);  // anti-aliased disc edge
      const float disc[3] = {220, 40, 40};
      for (int k = 0; k < 3; ++k) c[k] = static_cast<float>(c[k] * (1 - a) + disc[k] * a);
      if (std::abs(x - 680) < 220 && std::abs(y - 680) < 220) c[0] = 30, c[1] = 90, c[2] = 200;
      if (std::abs(y - 160 - (x - 80) * 0.3) < 16 && x > 80 && x < 920) c[0] = c[1] = c[2] = 10;
      for (int k = 0; k < 3; ++k) rgba(y, x, k) = std::round(c[k]);
    }
  TraceOptions opt = TraceOptions::for_preset("icon");
  for (auto _ : st) benchmark::DoNotOptimize(trace_image(rgba, opt));
}
BENCHMARK(BM_TraceIcon1024)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
