// The region stage of a trace (build_regions: extraction, colours, same-ink merging, joining
// hidden parts, underlap) on sample pictures prepared and cleaned the way a trace does it, and
// how much of it joining hidden parts takes (join_ms: the mean run less one run without it;
// join_cpu_ms: the same for the processor time of every thread of the process).
// Names: regions/<picture>/<preset>. $NIMBAL_SAMPLES is the sample folder (default: samples),
// $NIMBAL_PICTURES the pictures in it (comma-separated; default soft_icon.png,illustration.png),
// $NIMBAL_PRESETS the presets (default icon,illustration), $NIMBAL_THREADS the thread budget
// (default: every processor), $NIMBAL_ITERATIONS the runs of each (default 5).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_env.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/input/picture.hpp"
#include "vexel_svg/pipeline/pipeline_detail.hpp"

namespace {

using namespace vexel_svg::tracer;

// The processor seconds of every thread of the process so far.
double process_cpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void run_regions(benchmark::State& state, const std::filesystem::path& file, const std::string& preset) {
  const auto opt = std::make_unique<TraceOptions>(TraceOptions::for_preset(preset));
  opt->validate();
  pipeline_detail::Prepared pr =
      pipeline_detail::prepare_and_label(load_rgba(file), *opt, pipeline_detail::clock_now());
  std::size_t n = 0;
  double with_join = 0.0, with_join_cpu = 0.0;
  for (auto _ : state) {
    const double t0 = pipeline_detail::clock_now(), c0 = process_cpu();
    pipeline_detail::RegionStage rs = pipeline_detail::build_regions(pr);
    with_join += pipeline_detail::clock_now() - t0;
    with_join_cpu += process_cpu() - c0;
    n = rs.regions.size();
    benchmark::DoNotOptimize(rs.regions.data());
  }
  // The share of joining hidden parts: the stage once more without it, after the timed runs.
  const double runs = std::max<double>(1, state.iterations());
  double without_join = with_join / runs, without_join_cpu = with_join_cpu / runs;
  if (opt->join_hidden) {
    TraceOptions off = *opt;
    off.join_hidden = false;
    pr.opt = &off;
    const double t0 = pipeline_detail::clock_now(), c0 = process_cpu();
    benchmark::DoNotOptimize(pipeline_detail::build_regions(pr).regions.data());
    without_join = pipeline_detail::clock_now() - t0;
    without_join_cpu = process_cpu() - c0;
    pr.opt = opt.get();
  }
  state.counters["regions"] = static_cast<double>(n);
  state.counters["join_ms"] = 1e3 * (with_join / runs - without_join);
  state.counters["join_cpu_ms"] = 1e3 * (with_join_cpu / runs - without_join_cpu);
  state.counters["work_px"] = static_cast<double>(pr.h) * pr.w;
  state.counters["threads"] = core::thread_budget();
}

const bool registered = [] {
  bench_env::for_each_sample(5, [](const std::filesystem::path& file, const std::string& name,
                                   const std::string& preset, int iterations) {
    benchmark::RegisterBenchmark(("regions/" + name + "/" + preset).c_str(),
                                 [file, preset](benchmark::State& s) { run_regions(s, file, preset); })
        ->Iterations(iterations)
        ->Unit(benchmark::kMillisecond);
  });
  return true;
}();

}  // namespace
