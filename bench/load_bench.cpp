// Loading a picture file: the header read and the decoding to RGBA of samples ($NIMBAL_SAMPLES
// is the sample folder, default: samples), PNGs by the plain-PNG road and by libvips alone, for
// comparing the two.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vexel_svg/tracer/input/picture.hpp"
#include "vexel_svg/upscale/upscale.hpp"

namespace fs = std::filesystem;
namespace vt = vexel_svg::tracer;

namespace {

// A relative folder is resolved against the working directory. Nothing here checks that the file
// exists, so a missing one first shows up in the loader.
fs::path sample(const std::string& name) {
  const char* dir = std::getenv("NIMBAL_SAMPLES");
  return fs::path(dir ? dir : "samples") / name;
}

void BM_Header(benchmark::State& state, const char* name) {
  const fs::path p = sample(name);
  for (auto _ : state) benchmark::DoNotOptimize(vexel_svg::upscale::read_header(p));
}

// The path is built before the loop, and each iteration reads the same file again, usually from
// the system's file cache, so the time is mostly decoding rather than disk.
void BM_LoadRgba8(benchmark::State& state, const char* name) {
  const fs::path p = sample(name);
  for (auto _ : state) benchmark::DoNotOptimize(vt::load_rgba8(p));
}

// Calls the libvips loader directly; its counterpart is BM_LoadRgba8 on the same file.
void BM_LoadRgba8ByLibvips(benchmark::State& state, const char* name) {
  const fs::path p = sample(name);
  for (auto _ : state) benchmark::DoNotOptimize(vt::detail::load_rgba8_by_libvips(p, true));
}

// Times the loader whose result bench/cleanup_chain_bench.cpp hands to prepare_labels.
void BM_LoadRgba(benchmark::State& state, const char* name) {
  const fs::path p = sample(name);
  for (auto _ : state) benchmark::DoNotOptimize(vt::load_rgba(p));
}

}  // namespace

// The second argument completes the benchmark's name, here BM_Header/soft_icon, for use in
// filters; the third is passed as `name`.
BENCHMARK_CAPTURE(BM_Header, soft_icon, "soft_icon.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadRgba8, soft_icon, "soft_icon.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadRgba8ByLibvips, soft_icon, "soft_icon.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadRgba, soft_icon, "soft_icon.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadRgba8, illustration, "illustration.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadRgba8ByLibvips, illustration, "illustration.png")
    ->Unit(benchmark::kMillisecond);
// The JPEG is timed through load_rgba8 alone, with no libvips twin.
BENCHMARK_CAPTURE(BM_LoadRgba8, circle_q80_jpeg, "circle_icon_q80.jpg")
    ->Unit(benchmark::kMillisecond);
