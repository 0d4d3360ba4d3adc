// The "potrace" engine's route on one large region (library outline, then cubic-run
// simplification) and edge alignment over a grid of tiles whose shared edges are slightly
// apart, the all-pairs candidate search being its cost.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/errors.hpp"
#include "vexel_svg/pipeline/align.hpp"
#include "vexel_svg/pipeline/potrace_engine_detail.hpp"
#include "vexel_svg/pipeline/simplify.hpp"

namespace vt = vexel_svg::tracer;

namespace {

core::Mask blob(int side) {
  core::Mask m(side, side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const double a = std::atan2(y - side / 2.0, x - side / 2.0);
      const double r = side * (0.3 + 0.08 * std::sin(5 * a));
      m(y, x) = std::hypot(y - side / 2.0, x - side / 2.0) <= r;
    }
  return m;
}

void BM_PotraceAndSimplify(benchmark::State& state) {
  const core::Mask m = blob(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    try {
      auto paths = vt::_trace_mask(m, 1.15, 0.0);
      benchmark::DoNotOptimize(vt::simplify_subpaths(paths, 1.0, 32, std::nullopt, 90.0));
    } catch (const core::RuntimeError& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
}
BENCHMARK(BM_PotraceAndSimplify)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

// n x n square tiles of 20 units, each a closed ring of four straight edges, jittered by up to
// 0.3 units so that neighbouring edges nearly line up.
void BM_AlignEdges(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::vector<core::Subpath>> shapes;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      const double j = 0.3 * std::sin(r * 7.1 + c * 3.3);
      core::Point a{c * 20.0 + j, r * 20.0 - j};
      core::Subpath sp{a, {core::Segment::line(a + core::Point{20, 0}),
                           core::Segment::line(a + core::Point{20, 20}),
                           core::Segment::line(a + core::Point{0, 20}), core::Segment::line(a)}};
      shapes.push_back({sp});
    }
  for (auto _ : state) benchmark::DoNotOptimize(vt::align_edges(shapes, 1.0));
  state.SetLabel(std::to_string(4 * n * n) + " edges");
}
BENCHMARK(BM_AlignEdges)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace
