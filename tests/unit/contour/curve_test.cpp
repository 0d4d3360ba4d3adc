/*
 * Pins down the geometry helpers for polylines and cubics with inputs small enough to work out by
 * hand, with weight on degenerate ones such as a zero vector, a single point or a zero-length
 * segment.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vexel_svg/contour/curve.hpp"
#include "vexel_svg/contour/curve_detail.hpp"

using namespace vexel_svg::contour;
using core::Bez;
using core::Point;
using core::Polyline;

TEST(Curve, UnitVector) {
  auto u = _unit({3, 4});
  ASSERT_TRUE(u);
  EXPECT_DOUBLE_EQ(u->x, 0.6);
  EXPECT_DOUBLE_EQ(u->y, 0.8);
  EXPECT_FALSE(_unit({0, 0}));
  // A length of 1e-13 is not zero, yet still too short to give a direction.
  EXPECT_FALSE(_unit({1e-13, 0}));
}

TEST(Curve, TurningOfCubics) {
  const double k = 0.5522847498;
  struct Case { Bez b; double want; double tol; } cases[] = {
      {{Point{2, 2}, Point{2, 2}, Point{2, 2}, Point{2, 2}}, 0.0, 0.0},
      {{Point{0, 0}, Point{1, 0}, Point{2, 0}, Point{3, 0}}, 0.0, 0.0},
      {{Point{0, 0}, Point{0, 0}, Point{3, 0}, Point{3, 0}}, 0.0, 1e-15},
      {{Point{1, 0}, Point{1, k}, Point{k, 1}, Point{0, 1}}, M_PI / 2, 1e-3},
  };
  for (const auto& c : cases) EXPECT_NEAR(_turn(c.b), c.want, c.tol);
}

TEST(Curve, ArcLengthAndTurnProfile) {
  EXPECT_EQ(_arc({Point{1, 1}}), std::vector<double>{0.0});
  EXPECT_EQ(_arc({Point{0, 0}, Point{3, 4}, Point{3, 10}}), (std::vector<double>{0, 5, 11}));
  // Taken as an open run: the right angles at points 1 and 2 add up to pi, and the last point
  // repeats that total.
  Polyline sq{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  auto c = _turn_profile(sq);
  ASSERT_EQ(c.size(), 4u);
  EXPECT_DOUBLE_EQ(c[0], 0.0);
  EXPECT_DOUBLE_EQ(c[1], M_PI / 2);
  EXPECT_DOUBLE_EQ(c[2], M_PI);
  EXPECT_DOUBLE_EQ(c[3], M_PI);
  EXPECT_EQ(_turn_profile({Point{0, 0}, Point{1, 0}}), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(_half_turn_index(sq), 1);
  // Without any turning the middle index is used: 3 for 7 points, 4 for 8.
  for (int n : {7, 8}) {
    Polyline line;
    for (int i = 0; i < n; ++i) line.push_back({double(i), 0});
    EXPECT_EQ(_half_turn_index(line), n / 2);
  }
}

TEST(Curve, SegmentDistance) {
  // Beyond the ends the nearest endpoint counts, so (-3, 4) is 5 away, not 4.
  auto d = _seg_dist({Point{5, 5}, Point{12, 0}, Point{-3, 4}}, {0, 0}, {10, 0});
  EXPECT_DOUBLE_EQ(d[0], 5.0);
  EXPECT_DOUBLE_EQ(d[1], 2.0);
  EXPECT_DOUBLE_EQ(d[2], 5.0);
  EXPECT_DOUBLE_EQ(_seg_dist({Point{4, 5}}, {1, 1}, {1, 1})[0], 5.0);
}
