#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fair_shapes.hpp"
#include "vexel_svg/fair/fair.hpp"
#include "vexel_svg/svg/ring_area.hpp"

using core::Point;
using core::Segment;
using core::Subpath;
using namespace vexel_svg::fair;
using fair_test::arc;
using fair_test::pi;
using fair_test::segs_of;
using vexel_svg::ring_area;

namespace {

Subpath polygon(std::vector<Point> pts, bool close) {
  Subpath s{pts.front(), {}};
  for (std::size_t k = 1; k < pts.size(); ++k) s.segs.push_back(Segment::line(pts[k]));
  if (close) s.segs.push_back(Segment::line(pts.front()));
  return s;
}

TEST(FairSubpaths, BothTolerancesOffReturnTheInput) {
  const std::vector<Subpath> sub{polygon({{0, 0}, {10, 0}, {10, 10}}, true),
                                 polygon({{0, 0}, {3, 0}, {3, 1}}, false)};
  EXPECT_EQ(fair_subpaths(sub, 0.0, 0.0), sub);
  EXPECT_EQ(fair_subpaths(sub, -1.0, 0.0), sub);
  const auto out = fair_subpaths(sub, 1.0, 0.0);
  EXPECT_EQ(out.size(), sub.size());
}

TEST(FairSubpaths, StaircaseEdgeBecomesOneLine) {
  // A 100 px square whose top edge is traced as 20 short lines that zigzag by 0.3 px (each joint
  // turns by about 14 degrees, below the corner angle).
  std::vector<Point> pts{{0, 0}};
  for (int k = 1; k < 20; ++k) pts.push_back({5.0 * k, k % 2 ? 0.3 : 0.0});
  pts.insert(pts.end(), {{100, 0}, {100, 100}, {0, 100}});
  const Subpath in = polygon(pts, true);
  const auto out = fair_subpaths({in}, 1.0, 0.0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].start, (Point{0, 0}));
  EXPECT_EQ(out[0].segs, (std::vector{Segment::line({100, 0}), Segment::line({100, 100}),
                                      Segment::line({0, 100}), Segment::line({0, 0})}));
}

TEST(FairLoop, SharpPolygonComesBackEqual) {
  // Every joint turns by more than 20 degrees; open and explicitly closed forms.
  const std::vector<Point> hex{{0, 0}, {10, -3}, {20, 0}, {22, 10}, {10, 15}, {-2, 10}};
  for (const bool close : {false, true}) {
    const Subpath in = polygon(hex, close);
    for (const double st : {0.0, 1.0, 3.0}) {
      const Subpath out = fair_loop(in.start, in.segs, st, 0.5);
      EXPECT_EQ(out, in) << close << " " << st;
    }
  }
}

TEST(FairLoop, FewerThanTwoWorkingSegmentsPassThrough) {
  const Subpath one{{0, 0}, {Segment::cubic({5, -5}, {10, 5}, {0, 0})}};
  EXPECT_EQ(fair_loop(one.start, one.segs, 1.0, 1.0), one);
  const Subpath dots{{1, 1}, {Segment::line({1, 1}), Segment::line({1, 1}), Segment::line({4, 4})}};
  EXPECT_EQ(fair_loop(dots.start, dots.segs, 1.0, 1.0), dots);
}

TEST(FairLoop, CornerFreeLoop) {
  // A circle of 8 cubics: no corners.
  const auto ring = arc({50, 50}, 20, 0, 2 * pi, 8);
  const Subpath in{ring.front().start(), segs_of(ring)};
  // Without straightening it is never refitted.
  EXPECT_EQ(fair_loop(in.start, in.segs, 0.0, 1.0), in);
  // With straightening it becomes the exact circle.
  const Subpath c = fair_loop(in.start, in.segs, 0.5, 0.0);
  ASSERT_EQ(c.segs.size(), 4u);
  for (const Segment& s : c.segs) EXPECT_NEAR(std::hypot(s.p.x - 50, s.p.y - 50), 20, 1e-3);
  EXPECT_EQ(c.segs.back().p, c.start);
}

TEST(FairLoop, CornerFreeLoopRefusedByThePrimitiveStartsAtItsSharpestJoint) {
  // A wobbly loop (radius 30 +- 4 over 5 lobes) of 20 cubics: no corner, no primitive. The
  // joint at cubic 7 is bent by 12 degrees, more than any other.
  std::vector<FairSegment> f;
  const int n = 20;
  auto r = [](double t) { return 30 + 4 * std::sin(5 * t); };
  auto pt = [&](double t) { return Point{r(t) * std::cos(t), r(t) * std::sin(t)}; };
  auto tan = [&](double t) {
    const double dr = 20 * std::cos(5 * t);
    return Point{dr * std::cos(t) - r(t) * std::sin(t), dr * std::sin(t) + r(t) * std::cos(t)};
  };
  const double d = 2 * pi / n;
  for (int k = 0; k < n; ++k) {
    const double a = k * d, b = (k + 1 == n) ? 0.0 : (k + 1) * d;
    f.push_back(FairSegment::cubic(pt(a), pt(a) + (d / 3) * tan(a), pt(b) - (d / 3) * tan(b), pt(b)));
  }
  // Bend the joint at cubic 7 by turning its outgoing handle by 12 degrees.
  const Point h = f[7].pts[1] - f[7].pts[0];
  const double c = std::cos(12 * pi / 180), s = std::sin(12 * pi / 180);
  f[7].pts[1] = f[7].pts[0] + Point{c * h.x - s * h.y, s * h.x + c * h.y};
  const Subpath in{f.front().start(), segs_of(f)};
  const Subpath out = fair_loop(in.start, in.segs, 0.5, 0.0);
  EXPECT_EQ(out.start, f[7].start());
  ASSERT_EQ(out.segs.size(), in.segs.size());
  EXPECT_EQ(out.segs.front(), in.segs[7]);
  EXPECT_EQ(out.segs.back(), in.segs[6]);
}

TEST(FairLoop, OutputStartsAtTheFirstCorner) {
  // Joints 0 .. 2 smooth (a gentle arc of three cubics), joint 3 a corner.
  auto f = arc({0, 0}, 40, pi, 1.5 * pi, 3);
  const Point a = f.back().end();  // (0, -40), heading right
  f.push_back(FairSegment::line(a, {40, -60}));  // turns by 26.6 degrees
  f.push_back(FairSegment::line({40, -60}, {40, 0}));
  // Back to the arc's start, arriving along its tangent (straight up) so joint 0 is smooth.
  f.push_back(FairSegment::cubic({40, 0}, {20, 0}, {-40, 20}, f.front().start()));
  const Subpath in{f.front().start(), segs_of(f)};
  const Subpath out = fair_loop(in.start, in.segs, 0.0, 0.5);
  EXPECT_EQ(out.start, f[3].start());
  const auto& s = out.segs;
  ASSERT_GE(s.size(), 3u);
  EXPECT_EQ(s[0], in.segs[3]);
  EXPECT_EQ(s[1], in.segs[4]);
  EXPECT_EQ(s.back().p, f[2].end());
}

TEST(FairLoop, LoopStoppingShortKeepsItsArea) {
  // Joint 0 is smooth (17 degrees), so the output starts at the corner at (100, 0); the gap
  // from (40, 0) back to the start (50, -3) must stay part of the outline.
  const Subpath in = polygon({{50, -3}, {100, 0}, {100, 100}, {0, 100}, {0, 10}, {40, 0}}, false);
  const double want = ring_area(in.start, in.segs);
  for (const double st : {0.0, 0.2}) {
    const Subpath out = fair_loop(in.start, in.segs, st, 0.5);
    EXPECT_NEAR(ring_area(out.start, out.segs), want, 1e-9) << st;
    // The old start is still a vertex.
    bool found = out.start == in.start;
    for (const Segment& g : out.segs) found = found || g.p == in.start;
    EXPECT_TRUE(found);
  }
}

TEST(FairLoop, DegenerateCubicMakesACorner) {
  // The square's top edge drawn as a cubic whose handles both lie on its start: no start
  // direction, so its start is a corner even though the lines meet it straight.
  const Subpath in{{0, 0},
                   {Segment::cubic({0, 0}, {0, 0}, {100, 0}), Segment::line({100, 100}),
                    Segment::line({0, 100}), Segment::line({0, 0})}};
  const Subpath out = fair_loop(in.start, in.segs, 0.0, 1.0);
  EXPECT_EQ(out, in);
}

}  // namespace

namespace {

// A regular polygon of n sides, radius 50, closed explicitly.
Subpath regular(int n) {
  std::vector<Point> pts;
  for (int k = 0; k < n; ++k)
    pts.push_back({100 + 50 * std::cos(2 * pi * k / n), 100 + 50 * std::sin(2 * pi * k / n)});
  return polygon(pts, true);
}

TEST(FairLoop, CornerAngleSeparatesPolygonsFromCircles) {
  // 17 sides turn by 21.2 degrees at every joint: all corners, nothing changes.
  const Subpath p17 = regular(17);
  EXPECT_EQ(fair_loop(p17.start, p17.segs, 1.0, 0.5), p17);
  // 19 sides turn by 18.9 degrees: no corner; the exact-shape fitter makes it a circle.
  const Subpath p19 = regular(19);
  const Subpath c = fair_loop(p19.start, p19.segs, 1.0, 0.5);
  ASSERT_EQ(c.segs.size(), 4u);
  for (const Segment& s : c.segs) EXPECT_EQ(s.kind, 'C');
}

}  // namespace

namespace {

TEST(FairLoop, CornerTestIsStrict) {
  // Joint 0 at (0, 0): in along (1, 0), out along (cos a, sin a), both exact unit vectors.
  for (const double deg : {20.0, 21.0}) {
    const double r = deg * (pi / 180.0);
    const Point d{std::cos(r), std::sin(r)};
    const Subpath in = polygon({{0, 0}, d, {d.x, 3}, {-1, 3}, {-1, 0}}, true);
    const Subpath out = fair_loop(in.start, in.segs, 0.0, 0.5);
    if (deg == 20.0) {
      // Exactly the corner cosine: not a corner, so the output starts at the next joint.
      EXPECT_EQ(out.start, d);
      EXPECT_EQ(out.segs.back().p, d);
    } else {
      EXPECT_EQ(out, in);
    }
  }
}

}  // namespace
