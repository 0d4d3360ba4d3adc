// The object editor's work on a result of 2000 objects: opening it as a session (split,
// measures, layer groups, preview), an unchanged save (read, split, rebuild, write), and the
// reshape requests: fit-a-shape, smoothing and the automatic operation on every object, in
// the request thread one object after another and in the editor's pool, a merge of 50 objects
// and merges of 1000 to 5000 blobs; every operation on one object of each of the shapes that
// cost most. The pool's workers are this executable (caught while static objects are built).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/pool.hpp"
#include "vexel_svg/polish/editor_pool.hpp"
#include "vexel_svg/polish/merge_op.hpp"
#include "vexel_svg/polish/objects.hpp"
#include "vexel_svg/polish/reshape_op_detail.hpp"
#include "vexel_svg/polish/save.hpp"
#include "vexel_svg/polish/session.hpp"
#include "vexel_svg/split/split.hpp"
#include "vexel_svg/svg/svgread.hpp"
#include "vexel_svg/svg/svgwriter.hpp"

namespace {

const bool worker = [] {
  core::run_worker_if_requested(vexel_svg::polish::tasks());
  return true;
}();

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

namespace po = vexel_svg::polish;

// The editor objects of the result as the page sends them, with their colours.
struct Objects {
  po::Items items;
  po::Fills fills;
  double w = 0, h = 0;
  Objects() {
    const vexel_svg::SvgDocument doc = vexel_svg::read_svg(result_svg());
    w = doc.width, h = doc.height;
    const std::vector<SvgShape> objs = po::objects(doc.shapes);
    for (std::size_t i = 0; i < objs.size(); ++i) {
      const std::string id = "o" + std::to_string(i);
      items.emplace_back(id, vexel_svg::path_data(objs[i].subpaths));
      fills[id] = objs[i].fill;
    }
  }
};

const char* const OPS[] = {"shape", "smooth", "auto"};

void BM_TidyInThread(benchmark::State& state) {
  static const Objects o;
  const std::string op = OPS[state.range(0)];
  state.SetLabel(op + ", " + std::to_string(o.items.size()) + " objects");
  for (auto _ : state)
    for (const auto& [id, d] : o.items) benchmark::DoNotOptimize(po::_tidy_one(op, 2, d, o.w, o.h));
}
BENCHMARK(BM_TidyInThread)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TidyPooled(benchmark::State& state) {
  static const Objects o;
  const std::string op = OPS[state.range(0)];
  state.SetLabel(op + ", " + std::to_string(po::pool_workers()) + " workers");
  po::editor_pool();  // started once, as in the running program
  for (auto _ : state) benchmark::DoNotOptimize(po::_tidy_all(op, 2, o.items, o.w, o.h));
}
BENCHMARK(BM_TidyPooled)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole automatic request: the scene's pins of all 2000 objects, then the pool.
void BM_AutoRequestWithScene(benchmark::State& state) {
  static const Objects o;
  po::editor_pool();
  for (auto _ : state)
    benchmark::DoNotOptimize(po::reshape_op("auto", 2, o.items, o.w, o.h, nullptr, o.fills));
}
BENCHMARK(BM_AutoRequestWithScene)->Unit(benchmark::kMillisecond)->Iterations(3);

// One object of each of the shapes that cost most, through every per-object operation and
// the mirror operation, as one request (on an artboard of 2000 x 2000: work pixels of 1).
po::Items hard_object(int kind) {
  std::vector<core::Point> p;
  switch (kind) {
    case 0:  // a long outline finely sampled: 6000 lines round most of the artboard
      for (int i = 0; i < 6000; ++i) {
        const double t = 2 * M_PI * i / 6000, r = 900 + 1.5 * std::sin(37 * t) + (i % 2 ? 0.45 : -0.45);
        p.push_back({1000 + r * std::cos(t), 1000 + r * std::sin(t)});
      }
      break;
    case 1:  // a small triangle with one corner far off the artboard
      p = {{100, 100}, {110, 100}, {150000, 105}};
      break;
    default:  // a box with a dense zigzag side: 5000 teeth 40 work pixels deep
      p.push_back({100, 100});
      for (int i = 0; i < 5000; ++i) p.push_back({100 + 0.3 * i, i % 2 ? 60.0 : 100.0});
      p.insert(p.end(), {{1600, 100}, {1600, 600}, {100, 600}});
      break;
  }
  Subpath s{p[0], {}};
  for (std::size_t i = 1; i < p.size(); ++i) s.segs.push_back(Segment::line(p[i]));
  s.segs.push_back(Segment::line(p[0]));
  return {{"o0", vexel_svg::path_data({s})}};
}
const char* const HARD[] = {"long outline", "far corner", "zigzag"};
const char* const ALL_OPS[] = {"smooth", "auto", "straight", "shape", "axis", "sym"};

void BM_HardObject(benchmark::State& state) {
  const po::Items one = hard_object(static_cast<int>(state.range(0)));
  const std::string op = ALL_OPS[state.range(1)];
  state.SetLabel(op + ", " + HARD[state.range(0)]);
  for (auto _ : state) benchmark::DoNotOptimize(po::reshape_op(op, 2, one, 2000, 2000));
}
BENCHMARK(BM_HardObject)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4, 5}})->Unit(benchmark::kMillisecond);

void BM_Merge50(benchmark::State& state) {
  static const Objects o;
  const po::Items fifty(o.items.begin(), o.items.begin() + 50);
  for (auto _ : state) benchmark::DoNotOptimize(po::reshape_op("merge", 2, fifty, o.w, o.h));
}
BENCHMARK(BM_Merge50)->Unit(benchmark::kMillisecond);

// n wavy blobs of eight bowed cubics on a grid of 100 columns, 20 x 32 units apart, some of
// them overlapping their neighbours, on an artboard of 2000 x 1600; merged all at once.
po::Items blobs(int n) {
  po::Items out;
  for (int k = 0; k < n; ++k) {
    const double cx = 10 + 20 * (k % 100), cy = 10 + 32 * (k / 100);
    const double r = 7 + 4 * ((k * 37) % 11) / 10.0;
    core::Point pts[8];
    for (int i = 0; i < 8; ++i) {
      const double t = 2 * M_PI * i / 8, rr = r * (1 + 0.15 * std::sin(3 * t + k));
      pts[i] = {cx + rr * std::cos(t), cy + rr * std::sin(t)};
    }
    Subpath s{pts[0], {}};
    for (int i = 0; i < 8; ++i) {
      const core::Point a = pts[i], b = pts[(i + 1) % 8];
      const core::Point m{(a.x + b.x) / 2 - cx, (a.y + b.y) / 2 - cy};
      s.segs.push_back(Segment::cubic(a + m * 0.09, b + m * 0.09, b));
    }
    out.emplace_back("o" + std::to_string(k + 1), vexel_svg::path_data({s}));
  }
  return out;
}

void BM_MergeBlobs(benchmark::State& state) {
  const po::Items items = blobs(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(po::reshape_op("merge", 2, items, 2000, 1600));
}
BENCHMARK(BM_MergeBlobs)->Arg(1000)->Arg(2500)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
