#include <gtest/gtest.h>

#include <cmath>

#include "core/draw.hpp"
#include "core/errors.hpp"
#include "masks.hpp"
#include "vexel_svg/strokes/strokes.hpp"
#include "vexel_svg/strokes/strokes_detail.hpp"

using core::Mask;
using core::Point;
using core::Segment;
using core::Subpath;
using namespace vexel_svg::strokes;
using strokes_test::count;
using strokes_test::to_rows;

namespace {

void expect_near(Point a, Point b, double tol = 1e-9) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
}

// A snapper that records what it was offered and answers with a fixed result.
struct FakeSnap {
  std::vector<Subpath> answer;  // empty: nothing recognised
  int calls = 0;
  std::vector<Subpath> offered;
  int later_h = -1, later_w = -1;
  long later_set = -1;
  double unit = 0.0;
  Snapper fn() {
    return [this](const std::vector<Subpath>& sub, const Mask& later, double u) {
      ++calls;
      offered = sub;
      later_h = later.height();
      later_w = later.width();
      later_set = count(later);
      unit = u;
      if (answer.empty()) return std::make_pair(sub, 0);
      return std::make_pair(answer, 1);
    };
  }
};

// n points on the circle of radius r around (cx, cy), the last one `gap` short of the first
// along the circle's chord direction (approximately), all coordinates positive.
std::vector<Point> circle_run(int n, double gap, double r = 6, double cx = 10, double cy = 10) {
  std::vector<Point> p;
  for (int i = 0; i < n - 1; ++i) {
    double a = 2 * M_PI * i / (n - 1);
    p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  p.push_back({cx + r, cy - gap});
  return p;
}

// ---- fit_polyline ----

TEST(FitPolyline, RepeatsAreDroppedAndTooFewPointsGiveNothing) {
  EXPECT_FALSE(fit_polyline({}, 0.5));
  EXPECT_FALSE(fit_polyline({{1, 1}}, 0.5));
  EXPECT_FALSE(fit_polyline({{1, 1}, {1, 1}, {1, 1 + 5e-10}}, 0.5));
  // A creep of tiny steps is dropped as a whole: each step is measured against the input's
  // predecessor, not against the last kept point.
  std::vector<Point> creep{{0, 0}};
  for (int i = 1; i <= 5; ++i) creep.push_back({i * 0.9e-9, 0});
  EXPECT_FALSE(fit_polyline(creep, 0.5));
}

TEST(FitPolyline, TwoPointsGiveAStraightCubic) {
  auto sp = fit_polyline({{1, 2}, {1, 2}, {7, 2}}, 0.5);
  ASSERT_TRUE(sp);
  EXPECT_EQ(sp->start, (Point{1, 2}));
  ASSERT_EQ(sp->segs.size(), 1u);
  EXPECT_TRUE(sp->segs[0].is_cubic());
  expect_near(sp->segs[0].c1, {3, 2});
  expect_near(sp->segs[0].c2, {5, 2});
  EXPECT_EQ(sp->segs[0].p, (Point{7, 2}));
}

TEST(FitPolyline, TangentsComeFromAFewPointsInFromEachEnd) {
  // 16 distinct points: the start tangent points at index 4, the end tangent comes from index
  // 11. The points bend so that those directions differ from the neighbours'.
  std::vector<Point> p;
  for (int i = 0; i < 16; ++i) p.push_back({double(i), 0.05 * (i - 7.5) * (i - 7.5)});
  auto sp = fit_polyline(p, 0.01);
  ASSERT_TRUE(sp);
  const Point d0 = sp->segs.front().c1 - p[0], e0 = p[4] - p[0];
  EXPECT_NEAR(d0.x * e0.y - d0.y * e0.x, 0.0, 1e-9);
  EXPECT_GT(d0.x * e0.x + d0.y * e0.y, 0.0);
  const Point d1 = p[15] - sp->segs.back().c2, e1 = p[15] - p[11];
  EXPECT_NEAR(d1.x * e1.y - d1.y * e1.x, 0.0, 1e-9);
  EXPECT_GT(d1.x * e1.x + d1.y * e1.y, 0.0);
  EXPECT_EQ(sp->segs.back().p, p[15]);
  for (const Segment& s : sp->segs) EXPECT_TRUE(s.is_cubic());
}

// ---- designer lines ----

TEST(DesignerLine, ClosedTestNeedsNinePointsAndEndsUnderOnePixelApart) {
  struct Case {
    int n;
    double gap;
    bool closed;
  };
  for (const Case& c : {Case{9, 0.5, true}, Case{8, 0.5, false}, Case{9, 1.0, false}}) {
    FakeSnap snap;
    auto sp = _designer_line(circle_run(c.n, c.gap), 0.3, 2.0, snap.fn());
    EXPECT_EQ(snap.calls, c.closed ? 1 : 0) << c.n << " " << c.gap;
    ASSERT_TRUE(sp);
  }
}

TEST(DesignerLine, ClosedRunIsOfferedAsLinesOverAnEmptyRaster) {
  FakeSnap snap;
  const auto pts = circle_run(12, 0.5, 6, 10.7, 8.2);
  auto sp = _designer_line(pts, 0.3, 2.5, snap.fn());
  ASSERT_EQ(snap.offered.size(), 1u);
  EXPECT_EQ(snap.offered[0].start, pts[0]);
  ASSERT_EQ(snap.offered[0].segs.size(), pts.size() - 1);
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(snap.offered[0].segs[i - 1], Segment::line(pts[i]));
  EXPECT_EQ(snap.later_h, int(8.2 + 6) + 4);   // largest y truncated, plus 4
  EXPECT_EQ(snap.later_w, int(10.7 + 6) + 4);  // largest x truncated, plus 4
  EXPECT_EQ(snap.later_set, 0);
  EXPECT_EQ(snap.unit, 2.5);
  // Not recognised: the fitted open curve from the first point to the last.
  ASSERT_TRUE(sp);
  EXPECT_EQ(*sp, *fit_polyline(pts, 0.3));
}

TEST(DesignerLine, SnappedShapesKeepTheirArcsAndTurnSidesIntoThirdCubics) {
  FakeSnap snap;
  const Segment arc = Segment::cubic({14, 2}, {15, 3}, {15, 4});
  snap.answer = {Subpath{{2, 2}, {Segment::line({12, 2}), arc, Segment::line({15, 10}),
                                   Segment::line({2, 10}), Segment::line({2, 2})}}};
  auto sp = _designer_line(circle_run(12, 0.5), 0.3, 1.0, snap.fn());
  ASSERT_TRUE(sp);
  EXPECT_EQ(sp->start, (Point{2, 2}));
  ASSERT_EQ(sp->segs.size(), 5u);
  for (const Segment& s : sp->segs) EXPECT_TRUE(s.is_cubic());
  expect_near(sp->segs[0].c1, {2 + 10 / 3.0, 2});
  expect_near(sp->segs[0].c2, {2 + 20 / 3.0, 2});
  EXPECT_EQ(sp->segs[1], arc);  // unchanged, the side after it starts at the arc's end
  expect_near(sp->segs[2].c1, {15, 4 + 2});
  expect_near(sp->segs[2].c2, {15, 4 + 4});
  EXPECT_EQ(sp->segs[4].p, (Point{2, 2}));
}

TEST(DesignerLine, OpenStraightRunsBecomeOneStraightCubic) {
  FakeSnap snap;
  // Wanders back and forth along the line and off it by less than err.
  const std::vector<Point> p{{1, 1}, {4, 2.2}, {2.5, 1.3}, {7, 2.9}, {13, 5}, {10, 4}};
  auto sp = _designer_line(p, 0.3, 1.0, snap.fn());
  ASSERT_TRUE(sp);
  EXPECT_EQ(snap.calls, 0);
  EXPECT_EQ(sp->start, (Point{1, 1}));
  ASSERT_EQ(sp->segs.size(), 1u);
  expect_near(sp->segs[0].c1, {4, 2});
  expect_near(sp->segs[0].c2, {7, 3});
  EXPECT_EQ(sp->segs[0].p, (Point{10, 4}));
  // One point farther than err: the fitted curve.
  std::vector<Point> q = p;
  q[3].y += 1.0;
  EXPECT_EQ(*_designer_line(q, 0.3, 1.0, snap.fn()), *fit_polyline(q, 0.3));
}

TEST(DesignerLine, DegenerateRuns) {
  FakeSnap snap;
  EXPECT_FALSE(_designer_line({{3, 3}}, 0.3, 1.0, snap.fn()));
  EXPECT_FALSE(_designer_line(std::vector<Point>(8, Point{3, 3}), 0.3, 1.0, snap.fn()));
  // Ends coincide but only 5 points: open, chord 0, so the straight test is skipped.
  const std::vector<Point> loop{{3, 3}, {6, 3}, {6, 6}, {3, 6}, {3, 3}};
  EXPECT_EQ(*_designer_line(loop, 0.3, 1.0, snap.fn()), *fit_polyline(loop, 0.3));
  EXPECT_EQ(snap.calls, 0);
}

TEST(DesignerLine, ClosedRunsThatCannotSizeTheSnapRasterAreErrors) {
  FakeSnap snap;
  const auto far_left = circle_run(12, 0.5, 3, -20, 10);  // every x below -4
  EXPECT_THROW(_designer_line(far_left, 0.3, 1.0, snap.fn()), core::ValueError);
  auto with_nan = circle_run(12, 0.5);
  with_nan[5].y = std::nan("");
  EXPECT_THROW(_designer_line(with_nan, 0.3, 1.0, snap.fn()), core::ValueError);
  const auto huge = circle_run(12, 0.5, 6, 1e12, 10);
  EXPECT_THROW(_designer_line(huge, 0.3, 1.0, snap.fn()), core::OverflowError);
  EXPECT_EQ(snap.calls, 0);
}

// ---- drawing and length ----

Subpath straight(Point a, Point b) {
  const Point ch = b - a;
  return Subpath{a, {Segment::cubic(a + ch / 3.0, a + 2.0 * ch / 3.0, b)}};
}

TEST(DrawStroke, EmptyInputAndShapeOrder) {
  const Mask m = _draw_stroke({}, 3.0, 3, 5);
  EXPECT_EQ(m.height(), 3);
  EXPECT_EQ(m.width(), 5);
  EXPECT_EQ(count(m), 0);
  // x runs along the 5 columns
  const Mask d = _draw_stroke({straight({0, 1}, {4, 1})}, 1.0, 3, 5);
  EXPECT_EQ(to_rows(d), (std::vector<std::string>{".....", "#####", "....."}));
}

TEST(DrawStroke, SubpathWithoutSegmentsIsOneDisc) {
  const Mask m = _draw_stroke({Subpath{{5, 5}, {}}}, 4.0, 11, 11);
  Mask disc(11, 11);
  core::fill_ellipse(disc, 3, 3, 7, 7);
  EXPECT_EQ(m.vec(), disc.vec());
  EXPECT_GT(count(m), 9);
}

TEST(DrawStroke, LineWidthIsRoundedButDiscsUseTheExactRadius) {
  // A long horizontal line: away from its joints (every 3.5 pixels) a column shows the line
  // width only.
  for (auto [width, rows] : {std::pair{2.5, 2}, std::pair{0.6, 1}, std::pair{3.5, 4}}) {
    const Mask m = _draw_stroke({straight({2, 10}, {30, 10})}, width, 21, 33);
    long mid = 0;
    for (int y = 0; y < 21; ++y) mid += m(y, 14);  // between two joints
    EXPECT_EQ(mid, rows) << width;
  }
  // End discs of radius 1.25 reach 1 pixel beyond the end point along the line.
  const Mask m = _draw_stroke({straight({5, 10}, {25, 10})}, 2.5, 21, 33);
  EXPECT_TRUE(m(10, 4));
  EXPECT_TRUE(m(10, 26));
  EXPECT_FALSE(m(10, 3));
  EXPECT_FALSE(m(10, 27));
}

TEST(DrawStroke, ClippedAtTheBorderAndClosedPathsGetNoExtraSide) {
  const Mask m = _draw_stroke({straight({-10, 2}, {40, 2})}, 3.0, 5, 8);
  EXPECT_EQ(m.height(), 5);
  EXPECT_EQ(m.width(), 8);
  EXPECT_EQ(count(m), 3 * 8);
  // An open "U": no side is drawn from its last point back to its first.
  Subpath u = straight({2, 2}, {2, 20});
  u.segs.push_back(straight({2, 20}, {20, 20}).segs[0]);
  u.segs.push_back(straight({20, 20}, {20, 2}).segs[0]);
  const Mask um = _draw_stroke({u}, 2.0, 23, 23);
  EXPECT_FALSE(um(2, 11));
  EXPECT_TRUE(um(20, 11));
}

TEST(DrawStroke, StraightSegmentsAreRefused) {
  const Subpath bad{{0, 0}, {Segment::line({5, 5})}};
  EXPECT_THROW(_draw_stroke({bad}, 2.0, 8, 8), core::ValueError);
  EXPECT_THROW(_curve_length(bad), core::ValueError);
  EXPECT_THROW(_draw_stroke({}, 2.0, -3, -3), core::ValueError);
  EXPECT_THROW(_draw_stroke({Subpath{{1, 1}, {}}}, std::nan(""), 4, 4), core::ValueError);
}

TEST(CurveLength, ChordsOfCubics) {
  EXPECT_EQ(_curve_length(Subpath{{3, 4}, {}}), 0.0);
  EXPECT_NEAR(_curve_length(straight({1, 1}, {4, 5})), 5.0, 1e-12);
  // Two segments: the second starts at the first's end.
  Subpath two = straight({0, 0}, {6, 0});
  two.segs.push_back(Segment::cubic({6, 2}, {6, 4}, {6, 6}));
  EXPECT_NEAR(_curve_length(two), 12.0, 1e-12);
  // A curved cubic: 16 chords, a little shorter than the true length.
  const Subpath arc{{0, 0}, {Segment::cubic({0, 5.5228}, {4.4772, 10}, {10, 10})}};
  const double len = _curve_length(arc);
  EXPECT_LT(len, M_PI * 5 + 0.01);
  EXPECT_GT(len, M_PI * 5 - 0.05);
}

}  // namespace
