// One trace of each sample picture with each of the "icon" and "illustration" presets, with the
// stage timings of the result, the process's CPU seconds and its peak resident memory as
// counters. The sample folder is $NIMBAL_SAMPLES (default: samples); $NIMBAL_PRESETS names
// other presets (comma-separated; "default" for the default options) and $NIMBAL_THREADS sets
// the thread budget of the trace (default: every processor the process may use). Run by
// bench/trace_bench.sh, one picture and preset per process, so that the peak memory belongs to
// that trace alone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/huge_pages.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/input/picture.hpp"
#include "vexel_svg/pipeline/pipeline.hpp"

// The heaps on huge pages as in the program, so that the stage times are the ones users see.
[[gnu::used, gnu::section(".preinit_array")]] static void (*const huge_page_heaps)(
    int, char**, char**) = core::start_with_huge_page_heaps;

namespace {

double peak_rss_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024.0;  // kilobytes on Linux
}

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void trace_one(benchmark::State& state, std::filesystem::path path, std::string preset) {
  const core::Image rgba = vexel_svg::tracer::load_rgba(path);
  vexel_svg::tracer::TraceResult res;
  const double cpu0 = cpu_seconds();
  for (auto _ : state) {
    vexel_svg::tracer::TraceOptions opt = preset == "default"
                                              ? vexel_svg::tracer::TraceOptions{}
                                              : vexel_svg::tracer::TraceOptions::for_preset(preset);
    res = vexel_svg::tracer::trace_image(rgba, opt);
    benchmark::DoNotOptimize(res.svg.data());
  }
  state.counters["seconds"] = res.seconds;
  state.counters["cpu"] = cpu_seconds() - cpu0;
  state.counters["threads"] = core::thread_budget();
  for (const char* k : {"quantize", "cleanup", "trace"}) state.counters[k] = res.stats[k].get<double>();
  state.counters["upscale"] = res.stats["upscale"].get<double>();
  state.counters["paths"] = res.paths;
  state.counters["anchors"] = static_cast<double>(res.anchors);
  state.counters["peak_MiB"] = peak_rss_mib();
}

const bool registered = [] {
  if (const char* t = std::getenv("NIMBAL_THREADS")) core::set_thread_budget(std::atoi(t));
  std::vector<std::string> presets{"icon", "illustration"};
  if (const char* p = std::getenv("NIMBAL_PRESETS")) {
    presets.clear();
    std::string list = p;
    for (size_t at = 0; at <= list.size();) {
      const size_t end = std::min(list.find(',', at), list.size());
      if (end > at) presets.push_back(list.substr(at, end - at));
      at = end + 1;
    }
  }
  const char* env = std::getenv("NIMBAL_SAMPLES");
  const std::filesystem::path dir = env ? env : "samples";
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(dir))
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".png" || e.path().extension() == ".jpg") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files)
    for (const std::string& preset : presets)
      benchmark::RegisterBenchmark(("trace/" + f.filename().string() + "/" + preset).c_str(),
                                   [f, preset](benchmark::State& s) { trace_one(s, f, preset); })
          ->Iterations(1)
          ->Unit(benchmark::kSecond);
  return true;
}();

}  // namespace
