#include <gtest/gtest.h>

#include <cmath>

#include "vexel_svg/contour/fit_loop.hpp"

namespace vc = vexel_svg::contour;
using core::Point;
using core::Segment;

namespace {
constexpr double kPi = 3.141592653589793;

// n points on a circle, clockwise on screen (growing angle) unless `ccw`.
core::Polyline circle(Point c, double r, int n, bool ccw = false) {
  core::Polyline P;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * kPi * i / n * (ccw ? -1.0 : 1.0) + 0.1;
    P.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  return P;
}

// The outline of a side x side square at 1 px steps from its top-left corner, clockwise on screen.
core::Polyline square(Point o, int side) {
  core::Polyline P;
  const Point dirs[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  Point p = o;
  for (const auto& d : dirs)
    for (int k = 0; k < side; ++k) {
      P.push_back(p);
      p = p + d;
    }
  return P;
}
}  // namespace

TEST(LinesFitLoop, SampledCircleIsFourQuarterCubics) {
  const Point c{50, 40};
  for (const bool ccw : {false, true}) {
    const auto sp =
        vc::fit_loop(circle(c, 20.0, 126, ccw),
                     {.err = 0.5, .corner_window = 6.0, .corner_conc = 0.5, .arc_tol = 0.5});
    ASSERT_TRUE(sp);
    ASSERT_EQ(sp->segs.size(), 4u);
    for (const auto& s : sp->segs) EXPECT_EQ(s.kind, 'C');
    EXPECT_NEAR(sp->start.x, 70.0, 1e-6);
    EXPECT_NEAR(sp->start.y, 40.0, 1e-6);
    EXPECT_EQ(sp->segs.back().p, sp->start);
    // The first quarter follows the loop's own direction at the start.
    EXPECT_EQ(sp->segs[0].p.y > 40.0, !ccw);
  }
  // Without an arc tolerance it is no whole circle.
  const auto plain =
      vc::fit_loop(circle(c, 20.0, 126), {.err = 0.5, .corner_window = 6.0, .corner_conc = 0.5});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->segs.back().p, plain->start);
}

TEST(LinesFitLoop, CornerFreeSquareWithStraightRunsStartsOnARun) {
  // No corner detection; straight runs along the sides, gaps at the corners.
  const auto P = square({10, 10}, 40);
  const auto sp =
      vc::fit_loop(P, {.err = 0.5, .corner_window = 6.0, .corner_conc = 0.5, .line_len = 8.0});
  ASSERT_TRUE(sp);
  EXPECT_EQ(sp->segs.back().p, sp->start);
  // Each side is one long straight segment.
  int long_lines = 0;
  Point at = sp->start;
  for (const auto& s : sp->segs) {
    if (s.is_line() && std::hypot(s.p.x - at.x, s.p.y - at.y) > 25.0) ++long_lines;
    at = s.p;
  }
  EXPECT_EQ(long_lines, 4);
  // The start lies on a side (the first run's start), not at a corner.
  const bool on_side = (sp->start.x == 10 || sp->start.x == 50 || sp->start.y == 10 || sp->start.y == 50);
  EXPECT_TRUE(on_side) << sp->start.x << "," << sp->start.y;
}

TEST(LinesFitLoop, DegenerateLoopHasNoStartTangent) {
  EXPECT_FALSE(vc::fit_loop(core::Polyline(6, Point{3, 3}),
                            {.err = 0.5, .corner_window = 6.0, .corner_conc = 0.5}));
}

TEST(LinesFitLoop, SquareWithCornersIsFourLines) {
  const auto P = square({10, 10}, 40);
  const auto sp =
      vc::fit_loop(P, {.err = 0.5, .corner_window = 4.0, .corner_angle = 1.0, .corner_conc = 0.5});
  ASSERT_TRUE(sp);
  ASSERT_EQ(sp->segs.size(), 4u);
  for (const auto& s : sp->segs) EXPECT_TRUE(s.is_line());
  EXPECT_EQ(sp->start, (Point{10, 10}));
  EXPECT_EQ(sp->segs[0].p, (Point{50, 10}));
  EXPECT_EQ(sp->segs[2].p, (Point{10, 50}));
  EXPECT_EQ(sp->segs.back().p, sp->start);
}

TEST(LinesFitLoop, SharpenedCornersStartAtTheApex) {
  // A 40 px square whose corners are rounded with radius 3, sampled at about 1 px.
  core::Polyline P;
  const Point centres[4] = {{37, 3}, {37, 37}, {3, 37}, {3, 3}};
  const Point dirs[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  const Point starts[4] = {{3, 0}, {40, 3}, {37, 40}, {0, 37}};
  for (int s = 0; s < 4; ++s) {
    for (int k = 0; k < 34; ++k) P.push_back(starts[s] + dirs[s] * static_cast<double>(k));
    for (int k = 0; k < 5; ++k) {
      const double a = -kPi / 2 + s * kPi / 2 + k * kPi / 10;
      P.push_back(centres[s] + Point{3 * std::cos(a), 3 * std::sin(a)});
    }
  }
  const auto plain =
      vc::fit_loop(P, {.err = 0.3, .corner_window = 4.0, .corner_angle = 1.0, .corner_conc = 0.5});
  const auto sharp = vc::fit_loop(
      P, {.err = 0.3, .corner_window = 4.0, .corner_angle = 1.0, .corner_conc = 0.5, .sharpen = 4.0});
  ASSERT_TRUE(plain && sharp);
  EXPECT_EQ(sharp->segs.back().p, sharp->start);
  EXPECT_EQ(plain->segs.back().p, plain->start);
  // Sharpening rebuilds each corner as the meeting point of its two sides: four straight sides.
  ASSERT_EQ(sharp->segs.size(), 4u);
  for (const auto& s : sharp->segs) EXPECT_TRUE(s.is_line());
  const Point apex[4] = {{40, 0}, {40, 40}, {0, 40}, {0, 0}};
  auto to_apex = [&](Point p) {
    double best = 1e9;
    for (const auto& a : apex) best = std::min(best, std::hypot(p.x - a.x, p.y - a.y));
    return best;
  };
  EXPECT_LT(to_apex(sharp->start), 0.3);
  EXPECT_GT(to_apex(plain->start), 0.8);  // without sharpening: a point on the rounded corner
}

TEST(LinesFitLoop, SmallSquareIsRetriedForCornersOnlyWithSmallLoopRules) {
  // 10 px square, 40 points: its perimeter is under six corner windows of 7, so the first corner
  // detection finds nothing; the small-loop retry (window 40 / 16) finds the four corners.
  const auto P = square({0, 0}, 10);
  const auto small = vc::fit_loop(P, {.err = 0.3,
                                      .corner_window = 7.0,
                                      .corner_angle = 1.0,
                                      .corner_conc = 0.5,
                                      .small_loops = true});
  ASSERT_TRUE(small);
  ASSERT_EQ(small->segs.size(), 4u);
  for (const auto& s : small->segs) EXPECT_TRUE(s.is_line());
  EXPECT_EQ(small->segs.back().p, small->start);
  const auto plain =
      vc::fit_loop(P, {.err = 0.3, .corner_window = 7.0, .corner_angle = 1.0, .corner_conc = 0.5});
  ASSERT_TRUE(plain);
  EXPECT_NE(plain->segs.size(), 4u);
  EXPECT_EQ(plain->segs.back().p, plain->start);
  // Without a corner angle there is no retry either.
  const auto no_angle = vc::fit_loop(P, {.err = 0.3,
                                         .corner_window = 7.0,
                                         .corner_angle = 0.0,
                                         .corner_conc = 0.5,
                                         .small_loops = true});
  ASSERT_TRUE(no_angle);
  EXPECT_NE(no_angle->segs.size(), 4u);
}

TEST(LinesFitLoop, PlainCurveStartsWhereTheLoopBendsMost) {
  // A long ellipse: the bend peaks at the two ends of its major axis (points 58 and 118, exact
  // opposites, so the tie goes to the lower index unless rounding separates them).
  core::Polyline P;
  for (int i = 0; i < 120; ++i) {
    const double a = 0.1 + 2 * kPi * i / 120;
    P.push_back({30 * std::cos(a), 8 * std::sin(a)});
  }
  const auto sp = vc::fit_loop(P, {.err = 0.3, .corner_window = 6.0, .corner_conc = 0.5});
  ASSERT_TRUE(sp);
  EXPECT_TRUE(sp->start == P[58] || sp->start == P[118]) << sp->start.x << "," << sp->start.y;
  EXPECT_EQ(sp->segs.back().p, sp->start);
  for (const auto& s : sp->segs) EXPECT_TRUE(std::isfinite(s.p.x) && std::isfinite(s.c1.x));
}
