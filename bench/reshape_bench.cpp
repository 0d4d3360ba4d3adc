// The object editor's reshape operations over a scene of 2000 objects (blobs with wiggles,
// bowed boxes, near-circles) on a 2000 x 2000 artboard: seconds per object and operation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "vexel_svg/reshape/reshape.hpp"

namespace rs = vexel_svg::reshape;
using core::Point;
using core::Segment;
using core::Subpath;

namespace {

constexpr int OBJECTS = 2000;

// Object k: a loop of 8 to 40 cubics through points on a wavy circle, 5 to 60 units across.
rs::Shape object(int k) {
  const double pi = std::numbers::pi;
  const Point c{25.0 + 45.0 * (k % 44), 25.0 + 45.0 * (k / 44)};
  const double r = 5.0 + (k * 37 % 55) / 2.0;
  const int n = 8 + k % 33;
  const double wav = (k % 3) * 0.04, lobes = 2 + k % 5;
  std::vector<Point> p;
  for (int i = 0; i <= n; ++i) {
    const double t = 2 * pi * i / n;
    const double rr = r * (1 + wav * std::sin(lobes * t));
    p.push_back(c + Point{rr * std::cos(t), rr * std::sin(t)});
  }
  Subpath s{p[0], {}};
  for (int i = 0; i < n; ++i) {
    const Point d = (p[i + 1] - p[i]) / 3.0;
    const Point bow{d.y * 0.1, -d.x * 0.1};
    s.segs.push_back(Segment::cubic(p[i] + d + bow, p[i] + 2.0 * d + bow, p[i + 1]));
  }
  s.segs.back().p = s.start;
  return {s};
}

const std::vector<rs::Shape>& scene() {
  static const std::vector<rs::Shape> objs = [] {
    std::vector<rs::Shape> v;
    for (int k = 0; k < OBJECTS; ++k) v.push_back(object(k));
    return v;
  }();
  return objs;
}

template <class Op>
void over_scene(benchmark::State& state, Op op) {
  const auto& objs = scene();
  const double px = rs::work_px(2000, 2000);
  for (auto _ : state)
    for (const rs::Shape& o : objs) benchmark::DoNotOptimize(op(o, px));
  state.counters["s_per_object"] = benchmark::Counter(
      OBJECTS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Smooth(benchmark::State& state) {
  over_scene(state, [](const rs::Shape& o, double px) { return rs::smooth(o, px, 2); });
}
void BM_Straighten(benchmark::State& state) {
  over_scene(state, [](const rs::Shape& o, double px) { return rs::straighten(o, px, 2); });
}
void BM_FitShape(benchmark::State& state) {
  over_scene(state, [](const rs::Shape& o, double px) { return rs::fit_shape(o, px, 2); });
}
BENCHMARK(BM_Smooth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Straighten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitShape)->Unit(benchmark::kMillisecond);

}  // namespace
