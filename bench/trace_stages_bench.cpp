// The stages that dominate a trace of a 1024 px picture: window min/max filters (the local
// colour range), labelling the components of every ink, the speck pass on a many-ink label
// image, and the whole trace of a flat icon with the "icon" preset.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "core/filters.hpp"
#include "core/random.hpp"
#include "vexel_svg/options/options.hpp"
#include "vexel_svg/pipeline/pipeline.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/specks.hpp"
#include "vexel_svg/tracer/input/window.hpp"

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
