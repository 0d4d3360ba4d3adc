// The object editor's reshape operations over a scene of 2000 objects (wavy blobs of bowed
// cubics) on a 2000 x 2000 artboard: seconds per object and operation; merging 2, 50 and 5000
// of them with the process's peak memory; symmetrizing one object of 2000 segments; the scene
// pins of all 2000; the mirror axis of each object; and how far an outline moved (`moved`) on
// the shapes that cost it most: a long finely sampled outline, a small shape reaching far off
// the artboard, thousands of small loops, thin slivers and a dense zigzag, with curves of
// growing size for outlines shifted by a constant; and the scene pins of one object alone,
// from a small to an artboard-wide one and each of those shapes; the two ways `moved` can lay its
// samples for searching, and `moved` itself, on circles of growing length; and "sym", and its
// `moved` alone, over every object of a converted result but its background ($NIMBAL_RESULT, an
// SVG that nimbalvector wrote, e.g. of bench/make_pictures --emoji's emoji_party_768.png).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "vexel_svg/polish/objects_detail.hpp"
#include "vexel_svg/polish/reshape_op_detail.hpp"
#include "vexel_svg/polish/session.hpp"
#include "vexel_svg/reshape/detail.hpp"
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

// The operation on each of the first n objects of the scene.
template <class Op>
void over_scene(benchmark::State& state, Op op, int n = OBJECTS) {
  const auto& objs = scene();
  const double px = rs::work_px(2000, 2000);
  for (auto _ : state)
    for (int k = 0; k < n; ++k) benchmark::DoNotOptimize(op(objs[k], px));
  state.counters["s_per_object"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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
// Peak resident memory of the process so far, in MiB.
double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Object k of a scene of n objects packed on the artboard, its neighbours overlapping.
rs::Shape packed(int k, int n) {
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  const double cell = 1800.0 / side;
  rs::Shape o = object(k);
  const Point from{25.0 + 45.0 * (k % 44), 25.0 + 45.0 * (k / 44)};
  const Point to{100.0 + cell * (k % side), 100.0 + cell * (k / side)};
  const double f = cell / 45.0;
  for (Subpath& s : o) {
    s.start = to + (s.start - from) * f;
    for (Segment& g : s.segs)
      g.c1 = to + (g.c1 - from) * f, g.c2 = to + (g.c2 - from) * f, g.p = to + (g.p - from) * f;
  }
  return o;
}

void BM_Merge(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<rs::Shape> objs;
  for (int k = 0; k < n; ++k) objs.push_back(packed(k, n));
  for (auto _ : state) benchmark::DoNotOptimize(rs::merge(objs, 1.0));
  state.counters["peak_MiB"] = peak_mib();
}

void BM_Symmetrize(benchmark::State& state) {
  const double pi = std::numbers::pi;
  Subpath s{{1000 + 700, 1000}, {}};
  for (int i = 1; i <= 2000; ++i) {
    const double t = 2 * pi * i / 2000;
    const double r = 700 * (1 + 0.2 * std::cos(t) + 0.05 * std::sin(7 * t));
    const Point p{1000 + r * std::cos(t), 1000 + r * std::sin(t)};
    s.segs.push_back(Segment::line(i == 2000 ? s.start : p));
  }
  const rs::Shape sub{s};
  for (auto _ : state) benchmark::DoNotOptimize(rs::symmetrize(sub, 1.0, {1000, 1000}, pi / 2));
}

void BM_ScenePins(benchmark::State& state) {
  std::vector<rs::SceneObject> objs;
  for (int k = 0; k < OBJECTS; ++k)
    objs.push_back({"o" + std::to_string(k), k % 3 ? "#112233" : "#445566", object(k)});
  for (auto _ : state) benchmark::DoNotOptimize(rs::scene_pins(objs, 1.0, 2000, 2000));
}

void BM_FindAxis(benchmark::State& state) {
  over_scene(state, [](const rs::Shape& o, double px) { return rs::find_axis(o, px); }, 100);
}

// Small objects symmetrized about a line through their first point: the raster has as many
// cells across as for a large one.
void BM_SymmetrizeScene(benchmark::State& state) {
  over_scene(
      state, [](const rs::Shape& o, double px) { return rs::symmetrize(o, px, o[0].start, 1.0); },
      100);
}

// ---------------------------------------------------------------- the costliest outlines of `moved`

Subpath polygon(const std::vector<Point>& p) {
  Subpath s{p[0], {}};
  for (std::size_t i = 1; i < p.size(); ++i) s.segs.push_back(Segment::line(p[i]));
  s.segs.push_back(Segment::line(p[0]));
  return s;
}

// A circle of n lines whose radius wobbles by `wob`.
Subpath wobbly(Point c, double r, int n, double wob) {
  std::vector<Point> p;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * std::numbers::pi * i / n;
    const double rr = r + wob * std::sin(37.0 * t) + (i % 2 ? wob : -wob) * 0.3;
    p.push_back(c + Point{rr * std::cos(t), rr * std::sin(t)});
  }
  return polygon(p);
}

// Work pixels of 1 (a 2000 x 2000 artboard).
rs::Shape hard_shape(int kind) {
  switch (kind) {
    case 0:  // a long outline finely sampled: 6000 lines round most of the artboard
      return {wobbly({1000, 1000}, 900, 6000, 1.5)};
    case 1:  // a small triangle with one corner far off the artboard (300000 work pixels round)
      return {polygon({{100, 100}, {110, 100}, {150000, 105}})};
    case 2: {  // 3000 small loops
      rs::Shape out;
      for (int i = 0; i < 3000; ++i) out.push_back(wobbly({20.0 + 35 * (i % 55), 20.0 + 35 * (i / 55)}, 3, 8, 0.2));
      return out;
    }
    case 3: {  // four slivers from 0.3 to 2 work pixels thick, 1700 long
      rs::Shape out;
      for (int k = 0; k < 4; ++k) {
        std::vector<Point> p;
        const int n = 1500;
        for (int i = 0; i <= n; ++i) {
          const double t = double(i) / n, b = std::sin(std::numbers::pi * t);
          p.push_back({200.0 + 300 * k + (40 + 0.3 + 0.55 * k) * b, 150.0 + 1700 * t});
        }
        for (int i = n - 1; i > 0; --i) {
          const double t = double(i) / n;
          p.push_back({200.0 + 300 * k + 40 * std::sin(std::numbers::pi * t), 150.0 + 1700 * t});
        }
        out.push_back(polygon(p));
      }
      return out;
    }
    default: {  // a box with a dense zigzag side: 5000 teeth 40 work pixels deep
      std::vector<Point> p{{100, 100}};
      for (int i = 0; i < 5000; ++i) p.push_back({100 + 0.3 * i, i % 2 ? 60.0 : 100.0});
      p.push_back({1600, 100});
      p.push_back({1600, 600});
      p.push_back({100, 600});
      return {polygon(p)};
    }
  }
}
const char* const HARD[] = {"long outline", "far corner", "3000 loops", "slivers", "zigzag"};

// The shape against itself grown by 0.1 % about the artboard's centre (moves of 0 to 1 work
// pixel) and against itself shifted by a third of a work pixel.
void BM_Moved(benchmark::State& state) {
  const rs::Shape a = hard_shape(static_cast<int>(state.range(0)));
  rs::Shape grown = a, shifted = a;
  const auto map = [](rs::Shape& s, auto f) {
    for (Subpath& p : s) {
      p.start = f(p.start);
      for (Segment& g : p.segs) g.c1 = f(g.c1), g.c2 = f(g.c2), g.p = f(g.p);
    }
  };
  map(grown, [](Point p) { return Point{1000, 1000} + (p - Point{1000, 1000}) * 1.001; });
  map(shifted, [](Point p) { return p + Point{0.3, -0.1}; });
  const rs::Shape& b = state.range(1) ? shifted : grown;
  state.SetLabel(std::string(HARD[state.range(0)]) + (state.range(1) ? ", shifted" : ", grown"));
  for (auto _ : state) benchmark::DoNotOptimize(rs::moved(a, b, 1.0));
}

// The outline shifted by a third of a work pixel (work pixels of 1).
rs::Shape shifted(rs::Shape s) {
  for (Subpath& p : s) {
    const auto f = [](Point q) { return q + Point{0.3, -0.1}; };
    p.start = f(p.start);
    for (Segment& g : p.segs) g.c1 = f(g.c1), g.c2 = f(g.c2), g.p = f(g.p);
  }
  return s;
}

// The worst case of `moved`: an outline against itself shifted by a third of a work pixel, so
// that nearly every sample lies at nearly the largest distance and an exact maximum looks at
// each one. Three families of growing size (work pixels of 1): a meander of `size` rows across
// most of the artboard (perimeter about 1800 x size), `size` small loops and `size` slivers
// 1700 long.
rs::Shape worst_shape(int kind, int size) {
  rs::Shape out;
  switch (kind) {
    case 0: {  // a meander: rows 1800 long, 1500 / size apart
      std::vector<Point> p;
      const double gap = 1500.0 / size;
      for (int r = 0; r < size; ++r) {
        const double y = 100 + gap * r, x0 = r % 2 ? 1900.0 : 100.0, x1 = r % 2 ? 100.0 : 1900.0;
        for (int i = 0; i <= 60; ++i)
          p.push_back({x0 + (x1 - x0) * i / 60.0, y + 0.2 * gap * std::sin(0.7 * i + r)});
      }
      p.push_back({size % 2 ? 1900.0 : 100.0, 1900});
      p.push_back({size % 2 ? 100.0 : 1900.0, 1900});
      out.push_back(polygon(p));
      return out;
    }
    case 1: {  // small loops, 3 to 6 work pixels across, packed on the artboard
      const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(size))));
      const double cell = 1900.0 / side;
      for (int i = 0; i < size; ++i)
        out.push_back(wobbly({50 + cell * (i % side), 50 + cell * (i / side)}, 1.5 + i % 4 * 0.5,
                             8 + i % 5, 0.2));
      return out;
    }
    default: {  // slivers 0.3 to 2 work pixels thick, 1700 long, in rows across the artboard
      for (int k = 0; k < size; ++k) {
        std::vector<Point> p;
        const int n = 400;
        const double x = 60 + 1880.0 * k / size, w = 0.3 + 1.7 * (k % 7) / 6.0;
        for (int i = 0; i <= n; ++i) {
          const double t = double(i) / n, b = std::sin(std::numbers::pi * t);
          p.push_back({x + (8 + w) * b, 150.0 + 1700 * t});
        }
        for (int i = n - 1; i > 0; --i) {
          const double t = double(i) / n;
          p.push_back({x + 8 * std::sin(std::numbers::pi * t), 150.0 + 1700 * t});
        }
        out.push_back(polygon(p));
      }
      return out;
    }
  }
}
const char* const WORST[] = {"meander", "loops", "slivers"};

void BM_MovedWorst(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0)), size = static_cast<int>(state.range(1));
  const rs::Shape a = worst_shape(kind, size), b = shifted(a);
  state.SetLabel(std::string(WORST[kind]) + " " + std::to_string(size));
  for (auto _ : state) benchmark::DoNotOptimize(rs::moved(a, b, 1.0));
}

BENCHMARK(BM_Smooth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Straighten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitShape)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Merge)->Arg(2)->Arg(50)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Symmetrize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScenePins)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindAxis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SymmetrizeScene)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Moved)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovedWorst)
    ->ArgsProduct({{0}, {4, 16, 64, 256, 512}})
    ->ArgsProduct({{1}, {1000, 4000, 16000, 64000, 256000}})
    ->ArgsProduct({{2}, {4, 16, 64, 256, 1024}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// A wobbly circle sampled as `moved` samples it (work pixels of 1) into about n samples, and the
// same circle shifted by a third of a work pixel: every sample of the one has its nearest of the
// other about as far as the largest, the case where `moved` searches most.
std::pair<rs::Shape, rs::Shape> circle_pair(int n) {
  const double r = n * 0.25 / (2 * std::numbers::pi);
  const rs::Shape a{wobbly({1000, 1000}, r, std::max(8, n / 16), 0.1)};
  return {a, shifted(a)};
}

// The two ways of laying a chain of samples for `moved`'s searches (0: point by point in cells,
// as NearPoints lays them with a cell a point; 1: in runs of 16 steps, as ChainCells lays them)
// on a circle of about n samples: the time to lay it (part 0) and to search the nearest sample of
// each sample of the shifted circle from the previous answer (part 1), per sample.
void BM_ChainSearch(benchmark::State& state) {
  namespace dt = rs::detail;
  const bool runs = state.range(0) != 0, lay = state.range(2) == 0;
  const auto [a, b] = circle_pair(static_cast<int>(state.range(1)));
  const dt::MovedSamples sa = dt::moved_samples(a, 0.25), sb = dt::moved_samples(b, 0.25);
  const double side = 16 * 0.25;
  const dt::NearPoints cells(sa.pts, 0.0, 1.0);
  const dt::ChainCells chain(sa.pts, side);
  for (auto _ : state) {
    if (lay && runs) {
      benchmark::DoNotOptimize(dt::ChainCells(sa.pts, side).points().data());
    } else if (lay) {
      benchmark::DoNotOptimize(dt::NearPoints(sa.pts, 0.0, 1.0).points().data());
    } else {
      std::size_t hint = 0;
      cells.refill();
      for (const Point& q : sb.pts)
        hint = runs ? chain.nearest(q, hint).second : cells.nearest(q, hint, true).second;
      benchmark::DoNotOptimize(hint);
    }
  }
  state.SetLabel(std::string(runs ? "runs" : "cells") + (lay ? ", lay" : ", search"));
  state.counters["samples"] = static_cast<double>(sa.pts.size());
  state.counters["s_per_sample"] = benchmark::Counter(
      static_cast<double>(sa.pts.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChainSearch)
    ->ArgsProduct({{0, 1}, {64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 65536}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// `moved` between a circle of about n samples and itself shifted.
void BM_MovedCircle(benchmark::State& state) {
  const auto [a, b] = circle_pair(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(rs::moved(a, b, 1.0));
}
BENCHMARK(BM_MovedCircle)
    ->RangeMultiplier(2)
    ->Range(64, 65536)
    ->Unit(benchmark::kMicrosecond);

// The scene pins of one object alone, as the editor asks for the object it works on: a wavy
// circle about the artboard's centre of radius 100 to 900 (its box up to most of the
// artboard), and each hard shape.
void BM_ScenePinsOne(benchmark::State& state) {
  const int r = static_cast<int>(state.range(0));
  const rs::Shape o = r > 0 ? rs::Shape{wobbly({1000, 1000}, r, 6000 * r / 900, 1.5)}
                            : hard_shape(static_cast<int>(-r));
  state.SetLabel(r > 0 ? "circle " + std::to_string(r) : HARD[-r]);
  const std::vector<rs::SceneObject> objs{{"o0", "#E0A030", o}};
  for (auto _ : state) benchmark::DoNotOptimize(rs::scene_pins(objs, 1.0, 2000, 2000));
}
BENCHMARK(BM_ScenePinsOne)
    ->Arg(100)->Arg(300)->Arg(600)->Arg(900)->Arg(0)->Arg(-1)->Arg(-2)->Arg(-3)->Arg(-4)
    ->Unit(benchmark::kMillisecond);

// The objects of the result $NIMBAL_RESULT but its background (an object whose box covers the
// artboard), with the path data of the session's preview as the editor's route sends it; none,
// and the benchmark skipped, without the variable.
struct ResultObjects {
  double w = 0, h = 0;
  vexel_svg::polish::Items items;
};
std::optional<ResultObjects> result_objects(benchmark::State& state) {
  const char* file = std::getenv("NIMBAL_RESULT");
  if (!file) {
    state.SkipWithError("NIMBAL_RESULT (a converted SVG) is not set");
    return std::nullopt;
  }
  const core::Json s = vexel_svg::polish::open_svg(file);
  const std::string text = s["svg"].get<std::string>();
  ResultObjects r;
  r.w = s["w"].get<double>(), r.h = s["h"].get<double>();
  for (const core::Json& row : s["objects"]) {
    const core::Json& box = row["box"];
    if (box[2].get<double>() - box[0].get<double>() >= 0.99 * r.w &&
        box[3].get<double>() - box[1].get<double>() >= 0.99 * r.h)
      continue;
    const std::string id = row["id"].get<std::string>();
    const std::size_t at = text.find("<path id=\"" + id + "\"");
    const std::size_t d0 = text.find(" d=\"", at) + 4, d1 = text.find('"', d0);
    r.items.emplace_back(id, text.substr(d0, d1 - d0));
  }
  return r;
}

// "sym" over every object of $NIMBAL_RESULT, one object after another in this process, as a
// pool worker runs each.
void BM_SymResult(benchmark::State& state) {
  const std::optional<ResultObjects> r = result_objects(state);
  if (!r) return;
  state.SetLabel(std::to_string(r->items.size()) + " objects");
  for (auto _ : state)
    for (const auto& [id, d] : r->items)
      benchmark::DoNotOptimize(vexel_svg::polish::_tidy_one("sym", 2, d, r->w, r->h));
}
BENCHMARK(BM_SymResult)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// `moved` alone between each object of $NIMBAL_RESULT and its symmetrized outline (about its own
// axis), as "sym" measures it.
void BM_MovedResult(benchmark::State& state) {
  const std::optional<ResultObjects> r = result_objects(state);
  if (!r) return;
  const double px = rs::work_px(r->w, r->h);
  std::vector<std::pair<rs::Shape, rs::Shape>> pairs;
  std::size_t samples = 0;
  for (const auto& [id, d] : r->items) {
    rs::Shape sub = vexel_svg::polish::_parse(d);
    if (sub.empty()) continue;
    const rs::Axis a = rs::find_axis(sub, px);
    std::optional<rs::Shape> next = rs::symmetrize(sub, px, a.centre, a.ang);
    if (!next || next->empty()) continue;
    samples += rs::outline(sub, 0.25 * px).size() + rs::outline(*next, 0.25 * px).size();
    pairs.emplace_back(std::move(sub), std::move(*next));
  }
  state.SetLabel(std::to_string(pairs.size()) + " objects, " + std::to_string(samples) +
                 " samples");
  for (auto _ : state)
    for (const auto& [sub, next] : pairs) benchmark::DoNotOptimize(rs::moved(sub, next, px));
}
BENCHMARK(BM_MovedResult)->Unit(benchmark::kMillisecond);

}  // namespace
