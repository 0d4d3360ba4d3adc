#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vexel_svg/contour/arcs.hpp"

namespace vc = vexel_svg::contour;
using core::Point;

namespace {
constexpr double kPi = 3.141592653589793;

core::Polyline circle_points(Point c, double r, int n, double a0 = 0.0, double a1 = 2 * kPi) {
  core::Polyline P;
  for (int i = 0; i < n; ++i) {
    const double a = a0 + (a1 - a0) * i / n;
    P.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  return P;
}
}  // namespace

TEST(LinesFitCircle, SampledCircleAndThreePointsFitExactly) {
  const auto fit = vc::fit_circle(circle_points({3.5, -2.0}, 7.0, 40));
  EXPECT_NEAR(fit.c.x, 3.5, 1e-9);
  EXPECT_NEAR(fit.c.y, -2.0, 1e-9);
  EXPECT_NEAR(fit.r, 7.0, 1e-9);
  EXPECT_LT(fit.res, 1e-9);

  // Circle through (0,0), (4,0), (0,2): centre (2,1), radius sqrt(5).
  const auto three = vc::fit_circle({{0, 0}, {4, 0}, {0, 2}});
  EXPECT_NEAR(three.c.x, 2.0, 1e-12);
  EXPECT_NEAR(three.c.y, 1.0, 1e-12);
  EXPECT_NEAR(three.r, std::sqrt(5.0), 1e-12);
  EXPECT_LT(three.res, 1e-12);
}

TEST(LinesFitCircle, DegenerateInputGivesNoCircleInsteadOfThrowing) {
  // Collinear points: the minimum-norm solution exists; whatever it is, a failed circle reports
  // radius 0 and an infinite residual, a real one a finite residual.
  for (const core::Polyline& P : {core::Polyline{{0, 0}, {1, 0}, {2, 0}, {3, 0}},
                                  core::Polyline{{5, 5}, {5, 5}, {5, 5}}, core::Polyline{}}) {
    const auto fit = vc::fit_circle(P);
    if (fit.r == 0.0)
      EXPECT_TRUE(std::isinf(fit.res));
    else
      EXPECT_TRUE(std::isfinite(fit.res));
  }
  // Collinear points still get the least-squares answer of the rank-deficient system:
  // x^2 = 2ax + c over x = 0..3 gives a = 1.5, c = -1, so r^2 = 1.25.
  const auto line = vc::fit_circle({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
  EXPECT_NEAR(line.c.x, 1.5, 1e-12);
  EXPECT_NEAR(line.c.y, 0.0, 1e-12);
  EXPECT_NEAR(line.r, std::sqrt(1.25), 1e-12);
}

TEST(LinesArcCubics, QuarterTurnIsOneCubicWithStandardHandles) {
  const Point c{10, 10};
  const double r = 4.0;
  const auto bz = vc::arc_cubics(c, r, {14, 10}, {10, 14}, {0, 1});
  ASSERT_EQ(bz.size(), 1u);
  EXPECT_EQ(bz[0][0], (Point{14, 10}));
  EXPECT_EQ(bz[0][3], (Point{10, 14}));
  const double h1 = std::hypot(bz[0][1].x - 14, bz[0][1].y - 10);
  const double h2 = std::hypot(bz[0][2].x - 10, bz[0][2].y - 14);
  EXPECT_NEAR(h1, 0.5522847498307933 * r, 1e-12);
  EXPECT_NEAR(h2, 0.5522847498307933 * r, 1e-12);
  // The first handle leaves along +y (growing angle), the second arrives along -x.
  EXPECT_NEAR(bz[0][1].x, 14.0, 1e-12);
  EXPECT_NEAR(bz[0][2].y, 14.0, 1e-12);
}

TEST(LinesArcCubics, CubicCountFollowsTheSweep) {
  struct Case {
    double sweep;
    size_t count;
  };
  const Case cases[] = {{1.6, 1}, {1.7, 2}, {kPi, 2}, {1.5 * kPi, 3}, {2 * kPi - 1e-7, 4}};
  const Point c{0, 0};
  for (const auto& k : cases) {
    const Point end{std::cos(k.sweep), std::sin(k.sweep)};
    const auto bz = vc::arc_cubics(c, 1.0, {1, 0}, end, {0, 1});
    EXPECT_EQ(bz.size(), k.count) << k.sweep;
    EXPECT_EQ(bz.back()[3], end);
    for (size_t i = 0; i + 1 < bz.size(); ++i) {
      EXPECT_EQ(bz[i][3], bz[i + 1][0]);
      EXPECT_NEAR(std::hypot(bz[i][3].x, bz[i][3].y), 1.0, 1e-12);  // inner joints on the circle
    }
  }
}

TEST(LinesArcCubics, FullCircleAndDirectionOfTravel) {
  const Point c{2, 3}, s{7, 3};
  for (const double ty : {1.0, -1.0}) {
    const auto bz = vc::arc_cubics(c, 5.0, s, s, {0, ty});
    ASSERT_EQ(bz.size(), 4u);
    EXPECT_EQ(bz.front()[0], s);
    EXPECT_EQ(bz.back()[3], s);
    // Clockwise on screen (toward +y first) for a start direction along growing angle.
    EXPECT_GT(bz[0][3].y * ty, 3.0 * ty);
  }
  // 1e-7 rad past the start in the travel direction is also a full circle.
  const Point past{2 + 5 * std::cos(1e-7), 3 + 5 * std::sin(1e-7)};
  EXPECT_EQ(vc::arc_cubics(c, 5.0, s, past, {0, 1}).size(), 4u);
  // A start direction against growing angle turns a quarter into three quarters the other way.
  EXPECT_EQ(vc::arc_cubics(c, 5.0, s, {2, 8}, {0, -1}).size(), 3u);
  // A start direction along the radius counts as growing.
  EXPECT_EQ(vc::arc_cubics(c, 5.0, s, {2, 8}, {1, 0}).size(), 1u);
}
