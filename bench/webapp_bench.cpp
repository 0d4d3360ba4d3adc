// The application object's bookkeeping at scale: naming the results of many pictures that share
// one name, and building the job list of many jobs (the page polls it every second or so).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "vexel_svg/webapp/app.hpp"
#include "vexel_svg/webapp/app_detail.hpp"

namespace {

namespace fs = std::filesystem;
using vexel_svg::webapp::App;
using vexel_svg::webapp::AppInternals;

// An App in a throw-away home, with all its workers taken so that no conversion starts.
struct Home {
  Home() {
    std::string tmpl = (fs::temp_directory_path() / "nimbal-webapp-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("APPDATA", (root / "appdata").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
    app = std::make_unique<App>(vexel_svg::webapp::AppConfig{.workers = 1});
    AppInternals::locked(*app, [](AppInternals::Fields f) { f.running = f.workers; });
  }
  ~Home() {
    app.reset();
    fs::remove_all(root);
  }
  fs::path root;
  std::unique_ptr<App> app;
};

// 1000 pictures called kucing.png into one folder: kucing.svg, kucing (2).svg, ...
void BM_DstForOneName(benchmark::State& state) {
  Home home;
  const fs::path out = home.root / "out";
  fs::create_directories(out);
  for (auto _ : state) {
    AppInternals::locked(*home.app, [](AppInternals::Fields f) { f.reserved.clear(); });
    for (int i = 0; i < state.range(0); ++i)
      benchmark::DoNotOptimize(home.app->_dst_for("kucing.png", out, {"svg", "eps"}));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DstForOneName)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SnapshotOfManyJobs(benchmark::State& state) {
  Home home;
  for (int i = 0; i < state.range(0); ++i)
    home.app->add(home.root / "in" / ("p" + std::to_string(i) + ".png"), "p.png", "icon", false);
  for (auto _ : state) benchmark::DoNotOptimize(home.app->snapshot());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SnapshotOfManyJobs)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
