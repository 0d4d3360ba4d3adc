/*
 * Checks the closed and open outline smoothers against values worked out independently: the gain
 * on a circle, a hand-written periodic Gaussian average, and runs that must come back unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "test_shapes.hpp"
#include "vexel_svg/contour/smooth.hpp"

using core::Point;
using core::Polyline;
using namespace vexel_svg::contour;

namespace {

using contour_test::circle;
using contour_test::pi;

}  // namespace

// With sigma 2 in points and 24 points per turn, the gain is g = exp(-0.5 * 4 * (2 * pi / 24)^2),
// about 0.87193, hence radius 8.7193. Unshrink 1 gives g + g * (1 - g) = 0.98360. A negative
// unshrink acts like 0.
TEST(SmoothClosed, CircleShrinksByTheFilterGain) {
  const Polyline P = circle(10, 24);
  struct Case {
    double unshrink, radius;
  };
  for (Case c : {Case{0.0, 8.7193}, Case{-1.0, 8.7193}, Case{1.0, 9.8360}}) {
    const Polyline S = smooth_closed(P, 2.0, c.unshrink);
    ASSERT_EQ(S.size(), P.size());
    for (std::size_t i = 0; i < S.size(); ++i) {
      EXPECT_NEAR(std::hypot(S[i].x, S[i].y), c.radius, 5e-5) << c.unshrink;
      EXPECT_NEAR(std::atan2(S[i].y, S[i].x), std::atan2(P[i].y, P[i].x), 1e-12);
    }
  }
}

TEST(SmoothClosed, NoOpThresholdAndShortLoopsWrap) {
  const Polyline P{{0, 0}, {4, 0}, {4, 3}, {0, 3}};
  EXPECT_EQ(smooth_closed(P, 0.3), P);
  EXPECT_NE(smooth_closed(P, 0.31), P);
  // Radius 8 over 4 points: the loop wraps round twice; every output is the periodic average.
  const Polyline S = smooth_closed(P, 2.0);
  double sum = 0;
  for (int m = -8; m <= 8; ++m) sum += std::exp(-0.5 / 4.0 * m * m);
  for (int k = 0; k < 4; ++k) {
    Point want{0, 0};
    // C++ keeps the sign of a remainder, so 4 is added back: k = 0, m = -5 gives -1, then index 3.
    for (int m = -8; m <= 8; ++m)
      want = want + (std::exp(-0.5 / 4.0 * m * m) / sum) * P[((k + m) % 4 + 4) % 4];
    EXPECT_NEAR(S[k].x, want.x, 1e-12);
    EXPECT_NEAR(S[k].y, want.y, 1e-12);
  }
}

TEST(SmoothOpen, EndsStayAndShortRunsAreLeftAlone) {
  const Polyline four{{0, 0}, {1, 3}, {2, -3}, {3, 0}};
  EXPECT_EQ(smooth_open(four, 5.0), four);
  const Polyline P{{0, 0}, {1, 2}, {2, -1}, {3, 2}, {4, 0}, {5, 1}, {6, 0}};
  EXPECT_EQ(smooth_open(P, 0.3), P);
  for (double unshrink : {0.0, 1.5}) {
    const Polyline S = smooth_open(P, 1.0, unshrink);
    ASSERT_EQ(S.size(), P.size());
    EXPECT_EQ(S.front(), P.front());
    EXPECT_EQ(S.back(), P.back());
    EXPECT_NE(S[3], P[3]);
  }
}

TEST(SmoothOpen, StraightEvenRunIsKept) {
  Polyline P;
  for (int i = 0; i < 30; ++i) P.push_back({0.5 * i, 2 + 0.25 * i});
  // Symmetric weights reproduce evenly spaced collinear points, so drift could only come from the
  // ends, where the window reaches past the run.
  const Polyline S = smooth_open(P, 1.5);  // radius 6 <= n - 2
  for (std::size_t i = 0; i < P.size(); ++i) {
    EXPECT_NEAR(S[i].x, P[i].x, 1e-12);
    EXPECT_NEAR(S[i].y, P[i].y, 1e-12);
  }
}
