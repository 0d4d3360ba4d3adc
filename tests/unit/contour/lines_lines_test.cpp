#include <gtest/gtest.h>

#include <cmath>

#include "vexel_svg/contour/curve.hpp"
#include "vexel_svg/contour/curve_detail.hpp"
#include "vexel_svg/contour/lines.hpp"
#include "vexel_svg/contour/lines_detail.hpp"

namespace vc = vexel_svg::contour;
using core::Point;

namespace {
constexpr double kPi = 3.141592653589793;
double rad(double deg) { return deg * kPi / 180.0; }

// n points from `p0` in direction `ang` (radians), `step` apart.
core::Polyline ray(Point p0, double ang, int n, double step = 1.0) {
  core::Polyline P;
  for (int i = 0; i < n; ++i) P.push_back({p0.x + i * step * std::cos(ang), p0.y + i * step * std::sin(ang)});
  return P;
}

// Points 1 px apart (along the arc) on a circle of radius R about (0, R), starting at the origin
// toward +x: bends clockwise on screen.
core::Polyline arc(double R, int n) {
  core::Polyline P;
  for (int i = 0; i < n; ++i) {
    const double a = i / R;
    P.push_back({R * std::sin(a), R - R * std::cos(a)});
  }
  return P;
}

vc::LineRun run(int i0, int i1, Point u) { return {i0, i1, {}, {}, u}; }
}  // namespace

TEST(LinesLineFit, TwoPointsAndReversal) {
  const auto [c, u] = vc::_line_fit({{1, 1}, {4, 5}});
  EXPECT_NEAR(c.x, 2.5, 1e-12);
  EXPECT_NEAR(c.y, 3.0, 1e-12);
  EXPECT_NEAR(u.x, 0.6, 1e-12);
  EXPECT_NEAR(u.y, 0.8, 1e-12);

  const core::Polyline P = {{0, 0}, {2, 1.1}, {4, 1.9}, {6, 3.0}, {8, 4.1}};
  core::Polyline R(P.rbegin(), P.rend());
  const auto [c1, u1] = vc::_line_fit(P);
  const auto [c2, u2] = vc::_line_fit(R);
  EXPECT_NEAR(c1.x, c2.x, 1e-12);
  EXPECT_NEAR(c1.y, c2.y, 1e-12);
  EXPECT_NEAR(u1.x, -u2.x, 1e-12);
  EXPECT_NEAR(u1.y, -u2.y, 1e-12);
  EXPECT_GT(u1.x, 0.0);  // oriented from the first point toward the last
  EXPECT_NEAR(std::hypot(u1.x, u1.y), 1.0, 1e-12);
}

TEST(LinesAxisSnap, SnapsWithinTheLimitOnly) {
  struct Case {
    Point u;
    std::optional<double> limit;
    Point want;
  };
  const Point diag{std::cos(rad(45)), std::sin(rad(45))};
  const Point two_off{std::cos(rad(2)), std::sin(rad(2))};
  const Point at_limit{std::cos(1.2 * kPi / 180.0), std::sin(1.2 * kPi / 180.0)};
  const Case cases[] = {
      {{std::cos(rad(1)), -std::sin(rad(1))}, std::nullopt, {1, 0}},
      {{std::sin(rad(1)), -std::cos(rad(1))}, std::nullopt, {0, -1}},
      {{-std::cos(rad(1)), std::sin(rad(1))}, std::nullopt, {-1, 0}},
      {two_off, std::nullopt, two_off},
      {at_limit, std::nullopt, {1, 0}},  // exactly at the limit snaps
      {{1, 0}, 0.0, {1, 0}},
      {{0.6, 0.8}, -5.0, {0.6, 0.8}},
      {{0, 1}, 0.0, {0, 1}},
      {diag, 50.0, {0, 1}},  // within the limit of both axes: vertical wins
  };
  for (const auto& k : cases) {
    const Point got = vc::_axis_snap(k.u, k.limit);
    EXPECT_EQ(got, k.want) << k.u.x << "," << k.u.y;
  }
}

TEST(LinesDirection, StraightBendingAndUnwrapped) {
  const auto straight = vc::_direction(ray({0, 0}, 0.3, 20), 2.0);
  for (double t : straight) EXPECT_NEAR(t, 0.3, 1e-9);

  // Clockwise on screen: growing angles; mirrored (counter-clockwise): falling angles.
  const core::Polyline cw = arc(10.0, 40);  // 4 rad: more than a half turn
  core::Polyline ccw;
  for (const auto& p : cw) ccw.push_back({p.x, -p.y});
  for (double sig : {0.3, 2.0}) {
    const auto a = vc::_direction(cw, sig);
    const auto b = vc::_direction(ccw, sig);
    for (size_t i = 1; i < a.size(); ++i) {
      EXPECT_GT(a[i], a[i - 1]);
      EXPECT_LT(b[i], b[i - 1]);
      EXPECT_LT(std::abs(a[i] - a[i - 1]), 0.5);  // no 2 pi jumps
    }
    EXPECT_GT(a.back(), kPi);
  }
  // At 0.3 points or less the raw polyline is measured: central differences.
  const core::Polyline zig = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 0}};
  const auto raw = vc::_direction(zig, 0.3);
  EXPECT_DOUBLE_EQ(raw[0], 0.0);
  EXPECT_DOUBLE_EQ(raw[1], std::atan2(0.5, 1.0));
  EXPECT_DOUBLE_EQ(raw[5], std::atan2(-1.0, 1.0));
}

TEST(LinesDropFacets, PairsOfCloseSimilarNeighbours) {
  // s_arc: index k at arc length k.
  std::vector<double> s(100);
  for (size_t k = 0; k < s.size(); ++k) s[k] = static_cast<double>(k);
  const double min_len = 5.0;
  auto dir = [](double deg) { return Point{std::cos(rad(deg)), std::sin(rad(deg))}; };

  const std::vector<vc::LineRun> none;
  EXPECT_TRUE(vc::drop_facets(none, s, min_len).empty());
  const std::vector<vc::LineRun> one = {run(1, 10, dir(0))};
  EXPECT_EQ(vc::drop_facets(one, s, min_len).size(), 1u);

  struct Case {
    std::vector<vc::LineRun> runs;
    std::vector<int> kept_i0;
  };
  const Case cases[] = {
      {{run(1, 10, dir(0)), run(20, 30, dir(10))}, {}},             // gap exactly 2 * min_len
      {{run(1, 10, dir(0)), run(21, 30, dir(10))}, {1, 21}},        // gap just above
      {{run(1, 10, dir(0)), run(12, 30, dir(15))}, {1, 12}},        // the limit itself stays
      {{run(1, 10, dir(0)), run(12, 30, dir(178))}, {1, 12}},       // opposite directions
      {{run(1, 10, dir(0)), run(12, 20, dir(30)), run(22, 30, dir(40))}, {1}},
      {{run(1, 10, dir(0)), run(12, 20, dir(5)), run(22, 30, dir(10))}, {}},  // chains go whole
  };
  for (const auto& k : cases) {
    const auto kept = vc::drop_facets(k.runs, s, min_len);
    std::vector<int> got;
    for (const auto& r : kept) got.push_back(r.i0);
    EXPECT_EQ(got, k.kept_i0);
  }
  // The gap is measured along the outline, not between the projected ends.
  std::vector<double> s2 = s;
  for (size_t k = 15; k < s2.size(); ++k) s2[k] += 100.0;
  vc::LineRun a = run(1, 10, dir(0)), b = run(20, 30, dir(5));
  a.b = {10, 0};
  b.a = {10.5, 0};
  EXPECT_EQ(vc::drop_facets({a, b}, s2, min_len).size(), 2u);
}

TEST(LinesFindLines, TooFewPointsOrNoMinimumGiveNothing) {
  EXPECT_TRUE(vc::find_lines(ray({0, 0}, 0.9, 7), 1.0, 2.0, 1.0, 3.0, 4.0).empty());
  EXPECT_TRUE(vc::find_lines(ray({0, 0}, 0.9, 30), 1.0, 0.0, 1.0, 3.0, 4.0).empty());
}

TEST(LinesFindLines, StraightPolylineIsOneRunWithoutItsEndPoints) {
  const Point u{0.6, 0.8};
  const core::Polyline P = ray({2, 3}, std::atan2(u.y, u.x), 20);
  const auto runs = vc::find_lines(P, 1.0, 5.0, 1.0, 3.0, 4.0);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].i0, 1);
  EXPECT_EQ(runs[0].i1, 18);
  EXPECT_NEAR(runs[0].u.x, u.x, 1e-9);
  EXPECT_NEAR(runs[0].u.y, u.y, 1e-9);
  EXPECT_NEAR(runs[0].a.x, P[1].x, 1e-9);
  EXPECT_NEAR(runs[0].b.y, P[18].y, 1e-9);
}

TEST(LinesFindLines, NearVerticalRunsSnapWithinTheAxisLimit) {
  for (const double off : {1.0, -1.0, 1.3}) {
    // 41 points 1 px apart, `off` degrees from +y.
    const core::Polyline P = ray({5, 0}, rad(90.0 + off), 41);
    const auto runs = vc::find_lines(P, 1.0, 5.0, 1.0, 3.0, 4.0);
    ASSERT_EQ(runs.size(), 1u) << off;
    const auto& r = runs[0];
    if (std::abs(off) <= 1.2) {
      EXPECT_EQ(r.u, (Point{0, 1})) << off;
      EXPECT_EQ(r.a.x, r.b.x);
      EXPECT_NEAR(r.a.x, P[20].x, 1e-12);  // the median x of points 1..39
    } else {
      EXPECT_NE(r.u.x, 0.0);
      EXPECT_NEAR(r.u.x, std::cos(rad(90.0 + off)), 1e-9);
    }
  }
  // Near horizontal and running backwards: (-1, 0) through the median y.
  const core::Polyline H = ray({50, 7}, rad(180.0 - 0.8), 41);
  const auto h = vc::find_lines(H, 1.0, 5.0, 1.0, 3.0, 4.0);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].u, (Point{-1, 0}));
  EXPECT_EQ(h[0].a.y, h[0].b.y);
}

TEST(LinesFindLines, ArcLikeStretchesAreNoLines) {
  // 45 points on a radius-1000 arc: every stretch of at least 38 px bulges about 0.17 px from its
  // chord (radius estimate near 1100): rejected by the default 1600, accepted by 800.
  const core::Polyline P = arc(1000.0, 45);
  EXPECT_TRUE(vc::find_lines(P, 1.0, 38.0, 1.0, 3.0, 4.0).empty());
  EXPECT_EQ(vc::find_lines(P, 1.0, 38.0, 1.0, 3.0, 4.0, 800.0).size(), 1u);
  // The tangent trend may turn by at most 3 degrees over a run, whatever the bulge test says:
  // radius 500 turns 4.4 degrees over 38 px, radius 1000 only 2.2.
  EXPECT_TRUE(vc::find_lines(arc(500.0, 45), 1.0, 38.0, 1.0, 5.0, 4.0, 1.0).empty());
  EXPECT_EQ(vc::find_lines(arc(1000.0, 45), 1.0, 38.0, 1.0, 5.0, 4.0, 1.0).size(), 1u);
}

TEST(LinesFindLines, RunsAreDisjointOrderedAndLongEnough) {
  // An open zig-zag of straight legs at right angles (not axis-aligned), 1 px steps.
  core::Polyline P;
  Point p{0, 0};
  const double angs[] = {0.4, 0.4 + kPi / 2, 0.4, 0.4 + kPi / 2, 0.4};
  for (double a : angs)
    for (int i = 0; i < 25; ++i) {
      P.push_back(p);
      p = p + Point{std::cos(a), std::sin(a)};
    }
  P.push_back(p);
  const double min_len = 8.0;
  const auto runs = vc::find_lines(P, 1.0, min_len, 1.0, 3.0, 2.0);
  ASSERT_EQ(runs.size(), 5u);
  const auto s = vc::_arc(P);
  int prev = 0;
  for (const auto& r : runs) {
    EXPECT_GT(r.i0, prev);
    EXPECT_LT(r.i0, r.i1);
    EXPECT_LE(r.i1, static_cast<int>(P.size()) - 2);
    EXPECT_GE(s[static_cast<size_t>(r.i1)] - s[static_cast<size_t>(r.i0)], min_len);
    prev = r.i1;
  }
}
