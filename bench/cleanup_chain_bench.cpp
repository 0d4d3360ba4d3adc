// Every pass of the label cleanup chain, one benchmark each, on sample pictures prepared the way
// a trace prepares them (palette and raw labels at the work size): each iteration runs one pass
// on a copy of the labels that the passes before it left. Names: chain/<picture>/<preset>/<pass>,
// in chain order; filter by pass name to time one pass (the passes before it run once, untimed).
// $NIMBAL_SAMPLES is the sample folder (default: samples), $NIMBAL_PICTURES the pictures in it
// (comma-separated; default soft_icon.png,illustration.png), $NIMBAL_PRESETS the presets
// (default icon,illustration), $NIMBAL_THREADS the thread budget (default: every processor),
// $NIMBAL_ITERATIONS the runs of each pass (default 3; a pass that is off costs only the copy).
// Counter cpu_ms: the processor time of one run of the pass, summed over its threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_env.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/cleanup/chain.hpp"
#include "vexel_svg/tracer/input/picture.hpp"
#include "vexel_svg/pipeline/pipeline_detail.hpp"

namespace {

using namespace vexel_svg::tracer;

// Processor time of the whole process (all threads), in seconds.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// One prepared picture and the chain's state before pass `next`. Benchmarks run in chain order,
// so the state only moves forwards; a pass earlier than `next` (or another picture) starts over.
struct Prefix {
  std::string key;
  std::unique_ptr<TraceOptions> opt;  // the Prepared record and the chain input point at it
  pipeline_detail::Prepared pr;
  ChainState st;
  std::size_t next = 0;
  std::optional<ChainState> after;  // what pass `next` left, once a benchmark has run it
};

Prefix& prefix_before(const std::filesystem::path& file, const std::string& preset,
                      std::size_t pass) {
  static Prefix p;
  const std::string key = file.string() + "\n" + preset;
  if (p.key != key || p.next > pass) {
    p = Prefix{};
    p.opt = std::make_unique<TraceOptions>(TraceOptions::for_preset(preset));
    p.opt->validate();
    p.pr = pipeline_detail::prepare_labels(load_rgba(file), *p.opt, pipeline_detail::clock_now());
    p.st = ChainState{p.pr.lbl, std::nullopt};
    p.key = key;
  }
  const ChainInput in = pipeline_detail::chain_input(p.pr);
  for (; p.next < pass; ++p.next) {
    if (p.after) {
      p.st = std::move(*p.after);
      p.after.reset();
    } else {
      CLEANUP_CHAIN[p.next].run(p.st, in);
    }
  }
  return p;
}

void run_pass(benchmark::State& state, const std::filesystem::path& file, const std::string& preset,
              std::size_t pass) {
  Prefix& p = prefix_before(file, preset, pass);
  const ChainInput in = pipeline_detail::chain_input(p.pr);
  ChainState s;
  double cpu = 0.0;  // processor seconds of the pass itself, every thread's
  for (auto _ : state) {
    state.PauseTiming();
    s = p.st;
    state.ResumeTiming();
    const double c0 = process_cpu_seconds();
    CLEANUP_CHAIN[pass].run(s, in);
    cpu += process_cpu_seconds() - c0;
    benchmark::DoNotOptimize(s.lbl.data());
  }
  state.counters["cpu_ms"] = 1e3 * cpu / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  // What this pass left is the next pass's start (the benchmark may also be run again).
  p.after = std::move(s);
  state.counters["work_px"] = static_cast<double>(p.pr.h) * p.pr.w;
  state.counters["threads"] = core::thread_budget();
}

const bool registered = [] {
  bench_env::for_each_sample(3, [](const std::filesystem::path& file, const std::string& name,
                                   const std::string& preset, int iterations) {
    for (std::size_t i = 0; i < CLEANUP_CHAIN.size(); ++i)
      benchmark::RegisterBenchmark(("chain/" + name + "/" + preset + "/" + CLEANUP_CHAIN[i].name).c_str(),
                                   [file, preset, i](benchmark::State& s) { run_pass(s, file, preset, i); })
          ->Iterations(iterations)
          ->Unit(benchmark::kMillisecond);
  });
  return true;
}();

}  // namespace
