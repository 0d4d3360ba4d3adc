/*
 * Exercises the cubic curve evaluator in core, its two derivatives, the summed turning of a list
 * of vectors and the small vector helpers. Results that must be reproduced to the bit, such as
 * curve ends, are compared with exact equality; values reached by different arithmetic get a
 * tolerance. The derivatives take no evaluation form, so only position tests loop over the forms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/bezier.hpp"

using namespace core;

namespace {

constexpr double pi = std::numbers::pi;
// A form missing here escapes the end-point and out-of-range tests; the agreement test further
// down names its forms itself.
constexpr Cubes FORMS[] = {Cubes::product, Cubes::pow, Cubes::pow_all};

TEST(Bez, EndsAreExactAndALineIsLinear) {
  const Bez b{Point{1.3, -2.7}, {4.1, 9.9}, {-3.3, 0.7}, {8.25, 5.5}};
  const Bez line{Point{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  const std::vector<double> t{0.0, 0.25, 0.5, 1.0};
  for (Cubes c : FORMS) {
    const auto B = bez(b, std::vector<double>{0.0, 1.0}, c);
    ASSERT_EQ(B.size(), 2u);
    EXPECT_EQ(B[0], b[0]);
    EXPECT_EQ(B[1], b[3]);
    // Evenly spaced control points make x(t) = 3t, so the middle is 0.375 + 0.75 + 0.375 = 1.5
    // with no rounding.
    EXPECT_EQ(bez_at(line, 0.5, c), (Point{1.5, 0}));
    EXPECT_TRUE(bez(b, std::vector<double>{}, c).empty());
    const auto T = bez(b, TURN_SAMPLES, c);
    ASSERT_EQ(T.size(), 33u);
    EXPECT_EQ(T.front(), b[0]);
    EXPECT_EQ(T.back(), b[3]);
  }
  for (const Point& v : bez_d1(line, t)) EXPECT_EQ(v, (Point{3, 0}));
  for (const Point& v : bez_d2(line, t)) EXPECT_EQ(v, (Point{0, 0}));
  EXPECT_TRUE(bez_d1(b, std::vector<double>{}).empty());
  for (int k = 0; k <= 32; ++k) EXPECT_EQ(TURN_SAMPLES[k], k / 32.0);
}

TEST(Bez, ParametersOutsideTheUnitRangeAreNotClamped) {
  const Bez b{Point{0, 0}, {1, 2}, {3, 2}, {4, 0}};
  for (Cubes c : FORMS) {
    const auto q = bez(b, std::vector<double>{0.5, 2.0}, c);
    // At t = 0.5 the weights are 1/8, 3/8, 3/8, 1/8: x = (3*1 + 3*3 + 4) / 8 = 2 and y = (3*2 +
    // 3*2) / 8 = 1.5.
    EXPECT_DOUBLE_EQ(q[0].x, 2.0);
    EXPECT_DOUBLE_EQ(q[0].y, 1.5);
    // t = 2: (-1)^3 p0 + 3*1*2 c1 + 3*(-1)*4 c2 + 8 p3
    EXPECT_DOUBLE_EQ(q[1].x, 6 * 1 - 12 * 3 + 8 * 4);
    EXPECT_DOUBLE_EQ(q[1].y, 6 * 2 - 12 * 2);
  }
}

TEST(Bez, DerivativesMatchTheEndsAndCentralDifferences) {
  const Bez b{Point{0, 0}, {1, 2}, {4, 3}, {5, -1}};
  const std::vector<double> ends{0.0, 1.0};
  const auto d1 = bez_d1(b, ends), d2 = bez_d2(b, ends);
  EXPECT_EQ(d1[0], 3.0 * (b[1] - b[0]));
  EXPECT_EQ(d1[1], 3.0 * (b[3] - b[2]));
  EXPECT_EQ(d2[0], 6.0 * (b[2] - 2.0 * b[1] + b[0]));
  EXPECT_EQ(d2[1], 6.0 * (b[3] - 2.0 * b[2] + b[1]));
  const double h = 1e-6, t = 0.3;
  const Point d = bez_d1(b, std::vector<double>{t})[0];
  const Point lo = bez_at(b, t - h), hi = bez_at(b, t + h);
  EXPECT_NEAR(d.x, (hi.x - lo.x) / (2 * h), 1e-6);
  EXPECT_NEAR(d.y, (hi.y - lo.y) / (2 * h), 1e-6);
  // The second derivative is checked by differencing the first one. Differencing positions twice
  // would divide by h * h = 1e-12 and drown the result in rounding.
  const auto dd = bez_d1(b, std::vector<double>{t - h, t + h});
  const Point s = bez_d2(b, std::vector<double>{t})[0];
  EXPECT_NEAR(s.x, (dd[1].x - dd[0].x) / (2 * h), 1e-4);
  EXPECT_NEAR(s.y, (dd[1].y - dd[0].y) / (2 * h), 1e-4);
}

TEST(Bez, ThePowerFormsAgreeToRounding) {
  // The forms exist to keep each stage's last bit; they must still be the same curve.
  const Bez b{Point{1.7, 2.3}, {13.1, -4.9}, {-6.2, 8.8}, {9.4, 5.1}};
  for (double t : TURN_SAMPLES) {
    const Point a = bez_at(b, t, Cubes::product);
    for (Cubes c : {Cubes::pow, Cubes::pow_all}) {
      const Point p = bez_at(b, t, c);
      EXPECT_NEAR(a.x, p.x, 1e-13);
      EXPECT_NEAR(a.y, p.y, 1e-13);
    }
  }
}

TEST(Turning, AddsAbsoluteAngles) {
  struct Case {
    std::vector<Point> rows;
    double want;
  };
  // Each pair of neighbouring rows adds its unsigned angle, so the second case is pi/2 + pi/2. A
  // zero vector adds nothing, and fewer than two rows form no pair.
  const std::vector<Case> cases = {
      {{{1, 0}, {0, 1}, {-1, 0}}, pi},
      {{{1, 0}, {0, 1}, {1, 0}}, pi},  // left then right does not cancel
      {{{1, 0}, {-1, 0}}, pi},
      {{{1, 0}, {0, 0}, {1, 0}}, 0.0},
      {{{2, 0}, {0, 5}}, pi / 2},  // lengths do not matter
      {{{1, 0}}, 0.0},
      {{}, 0.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(turning(c.rows), c.want);
}

TEST(Vectors, DotCrossNormUnitRadians) {
  EXPECT_EQ(dot({1, 2}, {3, -4}), -5.0);
  EXPECT_EQ(cross({1, 0}, {0, 1}), 1.0);
  EXPECT_EQ(cross({0, 1}, {1, 0}), -1.0);
  EXPECT_EQ(norm({3, 4}), 5.0);
  // unit: the threshold is strict and a NaN length has no direction.
  struct Case {
    Point v;
    double eps;
    bool has;
  };
  // The caller's eps decides: a length of 1e-10 passes against 1e-12, though it would fail against
  // 1e-9.
  const Case cases[] = {{{3, 4}, 1e-9, true},   {{0, 0}, 1e-9, false}, {{1e-9, 0}, 1e-9, false},
                        {{2e-9, 0}, 1e-9, true}, {{NAN, 1}, 1e-9, false}, {{1e-13, 0}, 1e-12, false},
                        {{1e-10, 0}, 1e-12, true}};
  for (const Case& c : cases) EXPECT_EQ(unit(c.v, c.eps).has_value(), c.has) << c.v.x;
  EXPECT_EQ(*unit({3, 4}, 1e-9), (Point{0.6, 0.8}));
  EXPECT_EQ(radians(180.0), pi);
  EXPECT_EQ(radians_product_first(180.0), pi);
  // The two conversions may round differently here, yet both must hit pi exactly at 180.
  EXPECT_NEAR(radians(57.3), radians_product_first(57.3), 1e-15);
}

}  // namespace
