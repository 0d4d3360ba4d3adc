// Layer groups and icon finding on an icon sheet of many small curved shapes: the cost is one
// raster of 1200 pixels on its longer side, drawn, grown and labelled once per call.
#include <benchmark/benchmark.h>

#include <vector>

#include "vexel_svg/split/split.hpp"

namespace {

using core::Segment;
using core::Subpath;
using vexel_svg::SvgShape;

// A sheet of n x n icons, each a rounded outer ring and ten curved details.
std::vector<SvgShape> sheet(int n) {
  std::vector<SvgShape> shapes{SvgShape{"#FFFFFF", {Subpath{{0, 0}, {Segment::line({1200, 0}),
                                                              Segment::line({1200, 1200}),
                                                              Segment::line({0, 1200})}}}}};
  const double cell = 1200.0 / n, s = cell * 0.6;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      const double x = c * cell + cell * 0.2, y = r * cell + cell * 0.2;
      shapes.push_back(SvgShape{"#203040", {Subpath{{x, y + s / 2}, {
          Segment::cubic({x, y}, {x, y}, {x + s / 2, y}),
          Segment::cubic({x + s, y}, {x + s, y}, {x + s, y + s / 2}),
          Segment::cubic({x + s, y + s}, {x + s, y + s}, {x + s / 2, y + s}),
          Segment::cubic({x, y + s}, {x, y + s}, {x, y + s / 2})}}}});
      for (int d = 0; d < 10; ++d) {
        const double dx = x + s * (0.1 + 0.08 * d), dy = y + s * 0.5;
        shapes.push_back(SvgShape{"#D04020", {Subpath{{dx, dy}, {
            Segment::cubic({dx + 2, dy - 4}, {dx + 4, dy - 4}, {dx + 6, dy}),
            Segment::line({dx, dy})}}}});
      }
    }
  return shapes;
}

void BM_LayerGroups(benchmark::State& state) {
  const std::vector<SvgShape> shapes = sheet(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vexel_svg::split::layer_groups(shapes, 1200, 1200));
}
BENCHMARK(BM_LayerGroups)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_FindIcons(benchmark::State& state) {
  const std::vector<SvgShape> shapes = sheet(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vexel_svg::split::find_icons(shapes, 1200, 1200));
}
BENCHMARK(BM_FindIcons)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
