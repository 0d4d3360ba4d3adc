// The object editor's file work on a result of 2000 objects: opening it as a session (split,
// measures, layer groups, preview) and an unchanged save (read, split, rebuild, write).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vexel_svg/polish/save.hpp"
#include "vexel_svg/polish/session.hpp"
#include "vexel_svg/split/split.hpp"
#include "vexel_svg/svg/svgwriter.hpp"

namespace {

namespace fs = std::filesystem;
using core::Segment;
using core::Subpath;
using vexel_svg::SvgShape;

// 1000 compound fills of two rounded blobs each (2000 objects), every blob with a hole.
std::string result_svg() {
  std::vector<SvgShape> shapes;
  auto blob = [](double x, double y, double s) {
    return Subpath{{x, y + s / 2},
                   {Segment::cubic({x, y}, {x, y}, {x + s / 2, y}),
                    Segment::cubic({x + s, y}, {x + s, y}, {x + s, y + s / 2}),
                    Segment::cubic({x + s, y + s}, {x + s, y + s}, {x + s / 2, y + s}),
                    Segment::cubic({x, y + s}, {x, y + s}, {x, y + s / 2})}};
  };
  for (int i = 0; i < 1000; ++i) {
    const double x = (i % 40) * 50.0, y = (i / 40) * 50.0;
    shapes.push_back(SvgShape{i % 2 ? "#203040" : "#D04020",
                              {blob(x, y, 20), blob(x + 5, y + 5, 10), blob(x + 25, y, 20),
                               blob(x + 30, y + 5, 10)}});
  }
  return vexel_svg::build_svg(shapes, 2000, 1250, vexel_svg::GENERATOR, true,
                              vexel_svg::split::layer_groups);
}

struct File {
  fs::path dir, svg;
  File() {
    std::string tmpl = (fs::temp_directory_path() / "polish_bench_XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    svg = dir / "result.svg";
    std::ofstream(svg, std::ios::binary) << result_svg();
  }
  ~File() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_OpenSession(benchmark::State& state) {
  File f;
  for (auto _ : state) benchmark::DoNotOptimize(vexel_svg::polish::open_svg(f.svg));
}
BENCHMARK(BM_OpenSession)->Unit(benchmark::kMillisecond);

void BM_UnchangedSave(benchmark::State& state) {
  File f;
  for (auto _ : state) benchmark::DoNotOptimize(vexel_svg::polish::save(f.svg, {}));
}
BENCHMARK(BM_UnchangedSave)->Unit(benchmark::kMillisecond);

}  // namespace
