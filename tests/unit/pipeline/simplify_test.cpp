#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "core/errors.hpp"
#include "vexel_svg/contour/curve.hpp"
#include "vexel_svg/pipeline/simplify.hpp"
#include "vexel_svg/pipeline/simplify_detail.hpp"

using core::Point;
using core::Segment;
using core::Subpath;
using vexel_svg::tracer::_fit_run;
using vexel_svg::tracer::simplify_subpaths;

namespace {

constexpr double DEG = M_PI / 180.0;

// `count` cubics, each the standard cubic of a `step_deg` piece of the circle of radius r
// about (0, 0), starting at angle a0_deg; the first begins at the returned start point.
Subpath arc(int count, double step_deg, double r = 100.0, double a0_deg = 0.0) {
  const double h = 4.0 / 3.0 * std::tan(step_deg * DEG / 4.0) * r;
  auto at = [&](double a) { return Point{r * std::cos(a), r * std::sin(a)}; };
  auto tan_at = [&](double a) { return Point{-std::sin(a), std::cos(a)}; };
  Subpath sp{at(a0_deg * DEG), {}};
  for (int k = 0; k < count; ++k) {
    double a = (a0_deg + k * step_deg) * DEG, b = (a0_deg + (k + 1) * step_deg) * DEG;
    sp.segs.push_back(Segment::cubic(at(a) + h * tan_at(a), at(b) - h * tan_at(b), at(b)));
  }
  return sp;
}

}  // namespace

TEST(FitRun, OneArcBecomesOneCubicOnTheRunsTangents) {
  Subpath sp = arc(6, 10.0);
  std::optional<Segment> fit = _fit_run(sp.start, sp.segs, 0.05);
  ASSERT_TRUE(fit);
  EXPECT_TRUE(fit->is_cubic());
  EXPECT_EQ(fit->p, sp.segs.back().p) << "the end point is the run's own";
  // Handles lie on the rays of the run's end tangents, pointing into the run.
  Point d0 = fit->c1 - sp.start, e0 = sp.segs.front().c1 - sp.start;
  Point d1 = fit->c2 - fit->p, e1 = sp.segs.back().c2 - fit->p;
  EXPECT_NEAR(cross(d0, e0), 0.0, 1e-9);
  EXPECT_GT(dot(d0, e0), 0.0);
  EXPECT_NEAR(cross(d1, e1), 0.0, 1e-9);
  EXPECT_GT(dot(d1, e1), 0.0);
  // About the handle length of one 60-degree circle cubic.
  EXPECT_NEAR(std::hypot(d0.x, d0.y), 4.0 / 3.0 * std::tan(15 * DEG) * 100.0, 0.5);
  // A single cubic is fitted like any run (9 samples): it comes back close to itself.
  Subpath one = arc(1, 30.0);
  fit = _fit_run(one.start, one.segs, 0.01);
  ASSERT_TRUE(fit);
  EXPECT_NEAR(fit->c1.x, one.segs[0].c1.x, 0.05);
  EXPECT_NEAR(fit->c1.y, one.segs[0].c1.y, 0.05);
  EXPECT_NEAR(fit->c2.x, one.segs[0].c2.x, 0.05);
  EXPECT_NEAR(fit->c2.y, one.segs[0].c2.y, 0.05);
}

TEST(FitRun, RefusesWhatNoSingleCubicStandsFor) {
  Point o{0, 0};
  // An S: two arcs bending opposite ways cannot be one cubic within a tenth of a pixel.
  Subpath s1 = arc(3, 30.0, 20.0);
  Subpath s2 = arc(3, -30.0, 20.0, 90.0);
  Point shift = s1.segs.back().p - s2.start;
  std::vector<Segment> s_run = s1.segs;
  for (Segment s : s2.segs) s_run.push_back(Segment::cubic(s.c1 + shift, s.c2 + shift, s.p + shift));

  struct Case {
    const char* what;
    Point start;
    std::vector<Segment> segs;
    double max_err;
    std::optional<double> max_angle, max_turn;
    bool fits;
  } cases[] = {
      {"S curve beyond the error bound", s1.start, s_run, 0.1, {}, {}, false},
      {"S curve within a loose bound", s1.start, s_run, 100.0, {}, {}, true},
      {"c1 on the start: c2 gives the start tangent", o,
       {Segment::cubic(o, {5, 0}, {10, 0}), Segment::cubic({15, 0}, {20, 0}, {25, 0})},
       0.5, {}, {}, true},
      {"both handles of the first segment on the start", o,
       {Segment::cubic(o, o, {10, 0}), Segment::cubic({15, 0}, {20, 0}, {25, 0})}, 1.0, {}, {}, false},
      {"both handles of the last segment on the end", o,
       {Segment::cubic({5, 0}, {8, 0}, {10, 0}), Segment::cubic({20, 0}, {20, 0}, {20, 0})}, 1.0, {},
       {}, false},
      {"all samples on one point", {3, 4},
       {Segment::cubic({3, 4}, {3, 4}, {3, 4}), Segment::cubic({3, 4}, {3, 4}, {3, 4})}, 1.0, {}, {},
       false},
      // A semicircle turns by pi: a turning limit of 90 degrees refuses it, 200 lets it pass.
      {"semicircle over a 90 degree turning limit", arc(2, 90.0, 10.0).start, arc(2, 90.0, 10.0).segs,
       1.0, {}, 90 * DEG, false},
      {"semicircle under a 200 degree turning limit", arc(2, 90.0, 10.0).start,
       arc(2, 90.0, 10.0).segs, 1.0, {}, 200 * DEG, true},
      // A limit of 0 is a limit, not "no limit".
      {"any bend over a zero turning limit", arc(4, 10.0).start, arc(4, 10.0).segs, 0.05, {}, 0.0,
       false},
      // A 20 degree kink: the tangent-angle guard sees it, the error bound (loose) does not.
      {"kink over a 5 degree angle limit", o,
       {Segment::cubic({3, 0}, {7, 0}, {10, 0}),
        Segment::cubic(Point{10, 0} + 3.0 * Point{std::cos(20 * DEG), std::sin(20 * DEG)},
                       Point{10, 0} + 7.0 * Point{std::cos(20 * DEG), std::sin(20 * DEG)},
                       Point{10, 0} + 10.0 * Point{std::cos(20 * DEG), std::sin(20 * DEG)})},
       5.0, 5 * DEG, {}, false},
      {"kink without an angle limit", o,
       {Segment::cubic({3, 0}, {7, 0}, {10, 0}),
        Segment::cubic(Point{10, 0} + 3.0 * Point{std::cos(20 * DEG), std::sin(20 * DEG)},
                       Point{10, 0} + 7.0 * Point{std::cos(20 * DEG), std::sin(20 * DEG)},
                       Point{10, 0} + 10.0 * Point{std::cos(20 * DEG), std::sin(20 * DEG)})},
       5.0, {}, {}, true},
      {"arc within a 5 degree angle limit", arc(4, 10.0).start, arc(4, 10.0).segs, 0.05, 5 * DEG, {},
       true},
  };
  for (const Case& c : cases) {
    auto fit = _fit_run(c.start, c.segs, c.max_err, c.max_angle, c.max_turn);
    EXPECT_EQ(fit.has_value(), c.fits) << c.what;
    if (fit) {
      EXPECT_EQ(fit->p, c.segs.back().p) << c.what;
    }
  }
}

TEST(FitRun, CallerErrorsRaise) {
  EXPECT_THROW(_fit_run({0, 0}, {}, 1.0), core::ValueError);
  EXPECT_THROW(_fit_run({0, 0}, {Segment::cubic({1, 0}, {2, 0}, {3, 0}), Segment::line({5, 0})}, 1.0),
               core::ValueError);
}

TEST(SimplifySubpaths, GreedyRunsUpToTheRunLimit) {
  // Forty pieces of one arc: the first cubic stands for pieces 1 to 32, the second for 33 to 40.
  Subpath sp = arc(40, 2.0);
  auto out = simplify_subpaths({sp}, 0.5);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].start, sp.start);
  ASSERT_EQ(out[0].segs.size(), 2u);
  EXPECT_EQ(out[0].segs[0].p, sp.segs[31].p);
  EXPECT_EQ(out[0].segs[1].p, sp.segs[39].p);
  // A run limit of 1 or less tries nothing.
  for (int max_run : {1, 0, -3}) EXPECT_EQ(simplify_subpaths({sp}, 0.5, max_run)[0], sp) << max_run;
  // A smaller limit makes more, shorter runs: 40 = 10 + 10 + 10 + 10.
  EXPECT_EQ(simplify_subpaths({sp}, 0.5, 10)[0].segs.size(), 4u);
}

TEST(SimplifySubpaths, OtherSegmentsAndRefusedFitsPassThrough) {
  Subpath a = arc(3, 10.0);
  Point e = a.segs.back().p;
  // cubic, cubic, cubic, line, lone cubic at the end.
  Subpath sp{a.start, a.segs};
  sp.segs.push_back(Segment::line(e + Point{0, 5}));
  Point f = e + Point{0, 5};
  Segment lone = Segment::cubic(f + Point{2, 1}, f + Point{4, 1}, f + Point{6, 0});
  sp.segs.push_back(lone);
  auto out = simplify_subpaths({sp}, 0.05)[0];
  ASSERT_EQ(out.segs.size(), 3u);
  EXPECT_TRUE(out.segs[0].is_cubic());
  EXPECT_EQ(out.segs[0].p, e);
  EXPECT_EQ(out.segs[1], sp.segs[3]);
  EXPECT_EQ(out.segs[2], lone);

  // The fit of the first two pieces fails (a kink between them), so the first piece stays and
  // a new run starts at the second: arc piece, then the rest of a second arc in one cubic.
  Subpath b = arc(3, 10.0, 100.0, 60.0);
  Point shift = e - b.start;
  Subpath kinked{a.start, {a.segs.back()}};
  kinked.start = a.segs[1].p;
  for (Segment s : b.segs) kinked.segs.push_back(Segment::cubic(s.c1 + shift, s.c2 + shift, s.p + shift));
  auto k = simplify_subpaths({kinked}, 0.05, 32, 5.0)[0];
  ASSERT_EQ(k.segs.size(), 2u);
  EXPECT_EQ(k.segs[0], kinked.segs[0]);
  EXPECT_EQ(k.segs[1].p, kinked.segs.back().p);
}

TEST(SimplifySubpaths, TrivialInputs) {
  Subpath sp = arc(5, 10.0);
  std::vector<Subpath> in{sp, Subpath{{1, 2}, {}}, Subpath{{0, 0}, {Segment::line({3, 0}), Segment::line({3, 3})}}};
  for (double off : {0.0, -1.0}) EXPECT_EQ(simplify_subpaths(in, off), in) << off;
  EXPECT_TRUE(simplify_subpaths({}, 0.5).empty());
  auto out = simplify_subpaths(in, 0.5);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].segs.size(), 1u);
  EXPECT_EQ(out[1], in[1]);
  EXPECT_EQ(out[2], in[2]);
  // A closed ring keeps its start and its closing end point.
  Subpath ring = arc(8, 45.0, 20.0);
  auto r = simplify_subpaths({ring}, 0.5)[0];
  EXPECT_EQ(r.start, ring.start);
  EXPECT_EQ(r.segs.back().p, ring.segs.back().p);
  EXPECT_LE(r.segs.size(), ring.segs.size());
}
