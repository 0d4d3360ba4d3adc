#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "core/errors.hpp"
#include "core/threads.hpp"
#include "shapes.hpp"
#include "vexel_svg/reshape/detail.hpp"

using namespace vexel_svg::reshape;
using namespace reshape_test;

TEST(WorkPx, IsTheLongerSideOver2000) {
  EXPECT_EQ(work_px(1000, 500), 0.5);
  EXPECT_EQ(work_px(300, 600), 0.3);
}

TEST(Dense, SamplesLinesLikeCurvesAndDropsRepeats) {
  const Polyline P = dense({0, 0}, {Segment::line({1, 0})}, 4);
  EXPECT_EQ(P, (Polyline{{0, 0}, {0.25, 0}, {0.5, 0}, {0.75, 0}, {1, 0}}));
  // A segment that goes nowhere adds nothing.
  const std::vector<Segment> segs{Segment::line({3, 0}), Segment::cubic({4, 1}, {5, 1}, {6, 0})};
  std::vector<Segment> with_stop = segs;
  with_stop.insert(with_stop.begin() + 1, Segment::line({3, 0}));
  EXPECT_EQ(dense({0, 0}, with_stop), dense({0, 0}, segs));
  EXPECT_EQ(dense({0, 0}, segs).size(), 1u + 2 * DENSE);
  // A ring that ends on its start keeps that closing copy; a start alone is one point.
  const Subpath r = rect(0.1, 0.1, 0.3, 0.7);
  const Polyline R = dense(r.start, r.segs);
  EXPECT_EQ(R.front(), R.back());
  EXPECT_EQ(dense({5, 5}, {}), (Polyline{{5, 5}}));
}

TEST(Outline, StacksLoopsAndResamplesOnRequest) {
  const Shape sub{rect(0, 0, 10, 10), rect(20, 0, 25, 5)};
  Polyline both = dense(sub[0].start, sub[0].segs);
  const Polyline second = dense(sub[1].start, sub[1].segs);
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(outline(sub), both);
  EXPECT_EQ(outline(sub, 0.5).size(), 80u + 40u);
  EXPECT_THROW(outline({}), core::ValueError);
}

TEST(Outline, MovedSamplesEachLoopAsOutlineDoes) {
  // Lines, cubics, a segment that goes nowhere and a loop of one point, stacked: the samples
  // moved measures are the outline's, each loop's begin where its own resampling begins, with
  // its spacing; without a step the loops are only made dense, and nothing is a chain.
  Subpath curvy{{3, 4}, {Segment::line({9, 4}), Segment::line({9, 4}),
                         Segment::cubic({12, 6}, {11, 11}, {6, 9}), Segment::line({3, 4})}};
  const Shape few{rect(0, 0, 10, 10), curvy, Subpath{{40, 40}, {}}, circle({30, 5}, 3)};
  // Enough of them, each a little apart, that the loops are sampled in parts on several
  // threads and the parts joined.
  Shape many;
  for (int k = 0; k < 420; ++k)
    for (const Subpath& s : few) {
      Subpath t = s;
      const Point d{0.37 * k, -0.11 * k};
      t.start = t.start + d;
      for (Segment& g : t.segs) g.c1 = g.c1 + d, g.c2 = g.c2 + d, g.p = g.p + d;
      many.push_back(t);
    }
  ASSERT_GE(anchors(many), 4096);
  core::set_thread_budget(4);
  for (const Shape& sub : {few, many}) {
    for (const double step : {0.5, 0.0625, 0.0}) {
      const detail::MovedSamples m = detail::moved_samples(sub, step);
      EXPECT_EQ(m.pts, outline(sub, step)) << step;
      ASSERT_EQ(m.starts.size(), sub.size() + 1) << step;
      ASSERT_EQ(m.spacing.size(), sub.size()) << step;
      std::size_t at = 0;
      for (std::size_t i = 0; i < sub.size(); ++i) {
        const Polyline D = dense(sub[i].start, sub[i].segs);
        const auto [P, ds] = step != 0.0 ? _resample(D, step) : std::pair{D, double(INFINITY)};
        EXPECT_EQ(m.starts[i], at) << step << " " << i;
        EXPECT_EQ(m.spacing[i], ds) << step << " " << i;
        EXPECT_EQ(Polyline(m.pts.begin() + static_cast<std::ptrdiff_t>(at),
                           m.pts.begin() + static_cast<std::ptrdiff_t>(at + P.size())),
                  P)
            << step << " " << i;
        at += P.size();
      }
      EXPECT_EQ(m.starts.back(), at) << step;
      EXPECT_EQ(m.chain, step != 0.0) << step;
    }
  }
  // A loop with too many samples far down the stack still refuses the whole outline.
  Shape too_long = many;
  too_long.insert(too_long.begin() + 1000, rect(0, 0, 1e7, 1e7));
  EXPECT_THROW(outline(too_long, 0.5), core::ValueError);
  core::set_thread_budget(0);
}

TEST(Moved, IsTheSymmetricHausdorffDistance) {
  const Shape a{rect(0, 0, 100, 50)};
  const Shape b{rect(0, 0, 100, 53)};
  EXPECT_EQ(moved(a, a, 0.5), 0.0);
  EXPECT_NEAR(moved(a, b, 0.5), 3.0, 1e-9);
  EXPECT_EQ(moved(a, b, 0.5), moved(b, a, 0.5));
  // Without px the spacing follows old's extent: 100 / 4000.
  EXPECT_NEAR(moved(a, b), 3.0, 1e-9);
  // A far corner that the other outline lacks: the distance is found one way only, between
  // samples a quarter work pixel apart.
  const Shape c{ring({{0, 0}, {100, 0}, {100, 50}, {0, 50}, {-30, 25}})};
  EXPECT_NEAR(moved(a, c, 0.5), 30.0, 0.125);
  EXPECT_EQ(moved(a, c, 0.5), moved(c, a, 0.5));
}

TEST(Moved, PassingOverRunsKeepsTheDistanceOfEverySample) {
  // Pairs whose distance is set by a few samples (a far corner, a grown or dented outline, a
  // subpath the other lacks) and by nearly every one (a shift, a zigzag flattened): the same
  // value as the plain search over every sample, to the last bit, from one sampling of the
  // old outline as from a fresh one.
  const auto map = [](Shape s, auto f) {
    for (Subpath& p : s) {
      p.start = f(p.start);
      for (Segment& g : p.segs) g.c1 = f(g.c1), g.c2 = f(g.c2), g.p = f(g.p);
    }
    return s;
  };
  const auto grown = [&](const Shape& s, double k) {
    return map(s, [k](Point p) { return Point{100, 100} + (p - Point{100, 100}) * k; });
  };
  const auto shifted = [&](const Shape& s, Point d) {
    return map(s, [d](Point p) { return p + d; });
  };
  Polyline zig{{0, 0}};
  for (int i = 1; i < 300; ++i) zig.push_back({0.7 * i, i % 2 ? 4.0 : 0.0});
  zig.insert(zig.end(), {{210, 0}, {210, 60}, {0, 60}});
  const Shape far{ring({{10, 10}, {11, 10}, {6000, 10.5}})};
  const Shape box{rect(0, 0, 100, 50)}, two{circle({40, 40}, 25), rect(80, 0, 140, 30)};
  const Shape zigzag{ring(zig)}, flat{rect(0, 0, 210, 60)};
  const Shape dented{ring({{0, 0}, {100, 0}, {100, 50}, {50, 45}, {0, 50}})};
  // Outlines long enough to be measured in stretches side by side: many loops, one of them
  // moved at the end of the stack, and one long zigzag.
  Shape loops, one_moved;
  for (int k = 0; k < 240; ++k) {
    const Point c{10.0 + 9.0 * (k % 20), 10.0 + 9.0 * (k / 20)};
    loops.push_back(circle(c, 3.0 + 0.1 * (k % 7)));
    one_moved.push_back(k == 239 ? circle(c + Point{0.4, 0.1}, 3.0) : loops.back());
  }
  Polyline teeth{{0, 0}};
  for (int i = 1; i < 3000; ++i) teeth.push_back({0.7 * i, i % 2 ? 4.0 : 0.0});
  teeth.insert(teeth.end(), {{2100, 0}, {2100, 60}, {0, 60}});
  const Shape long_zigzag{ring(teeth)};
  const struct {
    const char* name;
    Shape a, b;
    std::optional<double> px;
  } cases[] = {
      {"same", box, box, 0.5},
      {"shifted", box, shifted(box, {0.3, -0.1}), 0.5},
      {"grown", box, grown(box, 1.001), 0.5},
      {"far corner grown", far, grown(far, 1.001), 1.0},
      {"far corner shifted", far, shifted(far, {0.3, -0.1}), 1.0},
      {"dented", box, dented, 0.25},
      {"two subpaths shifted", two, shifted(two, {-0.2, 0.45}), 0.5},
      {"a subpath less", two, Shape{two[0]}, 0.5},
      {"zigzag flattened", zigzag, flat, 0.5},
      {"spacing from the extent", far, grown(far, 0.999), std::nullopt},
      {"many loops shifted", loops, shifted(loops, {0.3, -0.1}), 0.5},
      {"many loops, one moved", loops, one_moved, 0.5},
      {"long zigzag shifted", long_zigzag, shifted(long_zigzag, {0.05, 0.2}), 0.5},
  };
  for (const auto& c : cases) {
    const double step = c.px ? *c.px * 0.25 : 5990.0 / 4000.0;
    const double plain = detail::hausdorff(outline(c.a, step), outline(c.b, step));
    EXPECT_EQ(moved(c.a, c.b, c.px), plain) << c.name;
    EXPECT_EQ(moved(c.b, c.a, c.px), detail::hausdorff(outline(c.b, step), outline(c.a, step)))
        << c.name;
    const detail::MovedFrom from(c.a, c.px);
    EXPECT_EQ(from.to(c.b), plain) << c.name;
    EXPECT_EQ(from.to(c.a), 0.0) << c.name;
    EXPECT_EQ(from.to(c.b), plain) << c.name;
    // Capped: a cap the distance passes is passed by what comes back, whatever it is; within
    // the cap, the distance itself (caps just below, at and above it, and none reachable).
    for (const double unit : {0.5, 1.0})
      for (const double cap : {0.0, plain / unit * 0.5, std::nextafter(plain / unit, 0.0),
                               plain / unit, plain / unit * 1.5}) {
        const double got = from.to(c.b, detail::MoveCap{unit, cap});
        if (plain / unit > cap) {
          EXPECT_GT(got / unit, cap) << c.name << " cap " << cap;
        } else {
          EXPECT_EQ(got, plain) << c.name << " cap " << cap;
        }
        EXPECT_LE(got, plain) << c.name;
      }
  }
}

TEST(Measures, AnchorsAreaAndScaling) {
  const Shape sub{ring({{0, 0}, {1, 0}, {1, 1}}), ring({{0, 0}, {2, 0}, {2, 2}, {1, 3}, {0, 2}})};
  EXPECT_EQ(anchors(sub), 8);
  EXPECT_EQ(anchors({}), 0);
  const Polyline sq{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_EQ(_area(sq), 1.0);
  EXPECT_EQ(_area(Polyline(sq.rbegin(), sq.rend())), -1.0);
  Polyline closed = sq;
  closed.push_back(sq[0]);
  EXPECT_EQ(_area(closed), 1.0);

  const Shape s{circle({3, 4}, 2), rect(0, 0, 1, 1)};
  const Shape back = _scaled(_scaled(s, 1 / 0.37), 0.37);
  ASSERT_EQ(back.size(), s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(kinds(back[i]), kinds(s[i]));
    EXPECT_NEAR(dist(back[i].start, s[i].start), 0.0, 1e-12);
    for (std::size_t k = 0; k < s[i].segs.size(); ++k)
      EXPECT_NEAR(dist(back[i].segs[k].p, s[i].segs[k].p), 0.0, 1e-12);
  }
  EXPECT_TRUE(_scaled(Shape{}, 2.0).empty());
}

TEST(Measures, UnitVectorAndClamp) {
  EXPECT_EQ(*_unitv({3, 4}), (Point{0.6, 0.8}));
  EXPECT_FALSE(_unitv({0, 0}));
  EXPECT_FALSE(_unitv({1e-10, 0}));
  EXPECT_EQ(*_unitv({0, 2e-9}), (Point{0, 1}));

  const Polyline P{{0, 0}, {1, 1}, {2, 2}};
  EXPECT_EQ(_clamp(P, P, 0.5), P);
  const struct {
    double limit;
    Point want;
  } cases[] = {{1.5, {0.9, 1.2}}, {5.0, {3, 4}}, {7.0, {3, 4}}};
  for (const auto& c : cases) {
    const Point got = _clamp({{0, 0}}, {{3, 4}}, c.limit)[0];
    EXPECT_NEAR(got.x, c.want.x, 1e-12) << c.limit;
    EXPECT_NEAR(got.y, c.want.y, 1e-12) << c.limit;
  }
  const Polyline S{{3, 4}, {4, 5}, {2, 2}};
  const std::vector<double> lims{0.0, 10.0, 0.0};
  EXPECT_EQ(_clamp(P, S, lims), (Polyline{{0, 0}, {4, 5}, {2, 2}}));
}
