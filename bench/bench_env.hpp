#pragma once
// What the sample-picture benchmarks share: the pictures, presets, runs and thread budget read
// from the environment.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/threads.hpp"

namespace bench_env {

// The comma-separated entries of environment variable `name` (empty ones left out), or
// `fallback` when it is not set.
inline std::vector<std::string> env_list(const char* name, std::vector<std::string> fallback) {
  const char* v = std::getenv(name);
  if (!v) return fallback;
  std::vector<std::string> out;
  const std::string list = v;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t end = std::min(list.find(',', at), list.size());
    if (end > at) out.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Sets the thread budget from $NIMBAL_THREADS (default: every processor) and calls
// f(file, name, preset, iterations) for every picture of $NIMBAL_PICTURES (comma-separated;
// default soft_icon.png,illustration.png) found in the folder $NIMBAL_SAMPLES (default: samples)
// and every preset of $NIMBAL_PRESETS (default icon,illustration); iterations is
// $NIMBAL_ITERATIONS (default `default_iterations`).
template <class F>
void for_each_sample(int default_iterations, F&& f) {
  if (const char* t = std::getenv("NIMBAL_THREADS")) core::set_thread_budget(std::atoi(t));
  const char* reps = std::getenv("NIMBAL_ITERATIONS");
  const int iterations = std::max(1, reps ? std::atoi(reps) : default_iterations);
  const char* env = std::getenv("NIMBAL_SAMPLES");
  const std::filesystem::path dir = env ? env : "samples";
  for (const std::string& name : env_list("NIMBAL_PICTURES", {"soft_icon.png", "illustration.png"})) {
    const std::filesystem::path file = dir / name;
    if (!std::filesystem::is_regular_file(file)) continue;
    for (const std::string& preset : env_list("NIMBAL_PRESETS", {"icon", "illustration"}))
      f(file, name, preset, iterations);
  }
}

}  // namespace bench_env
