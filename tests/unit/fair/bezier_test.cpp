#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "vexel_svg/fair/fair.hpp"

using core::Point;
using namespace vexel_svg::fair;

namespace {

constexpr double pi = std::numbers::pi;

TEST(Bez, EndsAreExactAndLineIsLinear) {
  const Point p0{1.3, -2.7}, p1{4.1, 9.9}, p2{-3.3, 0.7}, p3{8.25, 5.5};
  const std::vector<double> ends{0.0, 1.0};
  const auto B = _bez(p0, p1, p2, p3, ends);
  ASSERT_EQ(B.size(), 2u);
  EXPECT_EQ(B[0], p0);
  EXPECT_EQ(B[1], p3);

  const Point a{0, 0}, b{1, 0}, c{2, 0}, d{3, 0};
  const std::vector<double> t{0.0, 0.25, 0.5, 1.0};
  EXPECT_EQ(_bez(a, b, c, d, std::vector<double>{0.5})[0], (Point{1.5, 0}));
  for (const Point& v : _bez_d1(a, b, c, d, t)) EXPECT_EQ(v, (Point{3, 0}));
  for (const Point& v : _bez_d2(a, b, c, d, t)) EXPECT_EQ(v, (Point{0, 0}));
}

TEST(Bez, DerivativesAtTheEnds) {
  const Point p0{0, 0}, p1{1, 2}, p2{4, 3}, p3{5, -1};
  const std::vector<double> t0{0.0}, t1{1.0};
  EXPECT_EQ(_bez_d1(p0, p1, p2, p3, t0)[0], 3.0 * (p1 - p0));
  EXPECT_EQ(_bez_d1(p0, p1, p2, p3, t1)[0], 3.0 * (p3 - p2));
  EXPECT_EQ(_bez_d2(p0, p1, p2, p3, t0)[0], 6.0 * (p2 - 2.0 * p1 + p0));
  EXPECT_EQ(_bez_d2(p0, p1, p2, p3, t1)[0], 6.0 * (p3 - 2.0 * p2 + p1));
  // The derivative agrees with a central difference of the points.
  const double h = 1e-6;
  const auto d = _bez_d1(p0, p1, p2, p3, std::vector<double>{0.3})[0];
  const auto lo = _bez(p0, p1, p2, p3, std::vector<double>{0.3 - h})[0];
  const auto hi = _bez(p0, p1, p2, p3, std::vector<double>{0.3 + h})[0];
  EXPECT_NEAR(d.x, (hi.x - lo.x) / (2 * h), 1e-6);
  EXPECT_NEAR(d.y, (hi.y - lo.y) / (2 * h), 1e-6);
}

TEST(Bez, SampleTablesAndEmptyParameters) {
  const Point p0{2, 3}, p1{7, 1}, p2{0, 9}, p3{6, 6};
  EXPECT_TRUE(_bez(p0, p1, p2, p3, std::vector<double>{}).empty());
  EXPECT_TRUE(_bez_d1(p0, p1, p2, p3, std::vector<double>{}).empty());
  const auto B = _bez(p0, p1, p2, p3, BZ_SAMPLES);
  ASSERT_EQ(B.size(), 8u);
  EXPECT_EQ(B.back(), p3);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(BZ_SAMPLES[k], (k + 1) / 8.0);
  const auto T = _bez(p0, p1, p2, p3, TURN_SAMPLES);
  ASSERT_EQ(T.size(), 33u);
  EXPECT_EQ(T.front(), p0);
  EXPECT_EQ(T.back(), p3);
}

TEST(Unit, ThresholdIsStrict) {
  EXPECT_FALSE(_unit({1e-9, 0}).has_value());
  EXPECT_FALSE(_unit({0, 0}).has_value());
  EXPECT_FALSE(_unit({NAN, 1}).has_value());
  ASSERT_TRUE(_unit({3, 4}).has_value());
  EXPECT_EQ(*_unit({3, 4}), (Point{0.6, 0.8}));
  ASSERT_TRUE(_unit({2e-9, 0}).has_value());

  const std::vector<Point> rows{{3, 4}, {0, 0}, {1e-9, 0}, {NAN, 0}};
  const UnitRows r = _unit_rows(rows);
  EXPECT_EQ(r.out[0], (Point{0.6, 0.8}));
  EXPECT_EQ(r.out[1], (Point{0, 0}));
  EXPECT_EQ(r.out[3], (Point{0, 0}));
  EXPECT_EQ(r.ok, (std::vector<bool>{true, false, false, false}));
}

TEST(Turning, AddsAbsoluteAngles) {
  struct Case {
    std::vector<Point> rows;
    double want;
  };
  const std::vector<Case> cases = {
      {{{1, 0}, {0, 1}, {-1, 0}}, pi},
      {{{1, 0}, {0, 1}, {1, 0}}, pi},  // left then right does not cancel
      {{{1, 0}, {-1, 0}}, pi},
      {{{1, 0}, {0, 0}, {1, 0}}, 0.0},
      {{{2, 0}, {0, 5}}, pi / 2},  // lengths do not matter
      {{{1, 0}}, 0.0},
      {{}, 0.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(_turning(c.rows), c.want);
}

}  // namespace
