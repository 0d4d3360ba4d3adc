// Preview rendering at the JPEG preview's full size: 16 megapixels (4000 x 4000) of a traced
// result with many shapes, filled outlines with curves and holes plus some strokes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "core/random.hpp"
#include "vexel_svg/preview/preview.hpp"

namespace {

using core::Point;
using core::Segment;
using core::Subpath;
using vexel_svg::SvgShape;

// A closed blob of `n` cubics around (cx, cy), radius about r.
Subpath blob(core::Random& rng, Point c, double r, int n) {
  auto at = [&](int k, double rr) {
    double a = 2 * std::numbers::pi * k / n;
    return Point{c.x + rr * std::cos(a), c.y + rr * std::sin(a)};
  };
  std::vector<double> radii(n);
  for (double& v : radii) v = r * (0.6 + 0.4 * rng.uniform());
  Subpath sp{at(0, radii[0]), {}};
  for (int k = 0; k < n; ++k) {
    // For the last cubic k + 1 equals n: the angle comes round to 2 pi and the index wraps to
    // radii[0], so the outline closes on its start, up to rounding.
    Point a = at(k, radii[k]), b = at(k + 1, radii[(k + 1) % n]);
    Point d = b - a;
    // Both handles shift towards the centre's side of the chord by a fifth of its length, so each
    // edge bows inward: a chord of 10 units has handles 2 units off it.
    sp.segs.push_back(Segment::cubic(a + d * 0.33 + Point{-d.y, d.x} * 0.2,
                                     a + d * 0.66 + Point{-d.y, d.x} * 0.2, b));
  }
  return sp;
}

std::vector<SvgShape> result(int count) {
  core::Random rng;
  std::vector<SvgShape> shapes;
  shapes.emplace_back("#F4F1EA", std::vector<Subpath>{
      Subpath{{0, 0}, {Segment::line({1000, 0}), Segment::line({1000, 1000}),
                       Segment::line({0, 1000}), Segment::line({0, 0})}}});
  for (int i = 0; i < count; ++i) {
    Point c{rng.uniform() * 1000, rng.uniform() * 1000};
    // Multiplying two draws favours small shapes: with even draws from 0 to 1 the radius spans 5
    // to 65 but averages 20.
    double r = 5 + 60 * rng.uniform() * rng.uniform();
    std::vector<Subpath> subs{blob(rng, c, r, 8 + int(rng.below(16)))};
    // The inner outline's points lie at most 0.3 r from the centre, well inside the outer ones at
    // 0.6 r or more.
    if (i % 5 == 0) subs.push_back(blob(rng, c, r * 0.3, 6));
    char fill[8];
    std::snprintf(fill, sizeof fill, "#%02X%02X%02X", unsigned(rng.below(256)),
                  unsigned(rng.below(256)), unsigned(rng.below(256)));
    shapes.emplace_back(fill, subs, i % 17 == 0 ? 2.0 : 0.0);
  }
  return shapes;
}

void BM_Render16MP(benchmark::State& state) {
  std::vector<SvgShape> shapes = result(static_cast<int>(state.range(0)));
  double scale = vexel_svg::preview::preview_scale(1000, 1000);
  for (auto _ : state) {
    auto img = vexel_svg::preview::render(shapes, 1000, 1000, scale);
    benchmark::DoNotOptimize(img.data());
  }
  // One more than the argument, as the background square counts too: 501 for 500.
  state.counters["shapes"] = static_cast<double>(shapes.size());
}
BENCHMARK(BM_Render16MP)->Arg(500)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_Jpeg16MP(benchmark::State& state) {
  // Rendered once before the loop, so only the encoding is timed; 1000 units at scale 4 give the
  // 4000 pixel side.
  auto img = vexel_svg::preview::render(result(500), 1000, 1000, 4.0);
  for (auto _ : state) benchmark::DoNotOptimize(vexel_svg::preview::jpeg_bytes(img));
}
BENCHMARK(BM_Jpeg16MP)->Unit(benchmark::kMillisecond);

}  // namespace
