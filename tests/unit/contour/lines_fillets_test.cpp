#include <gtest/gtest.h>

#include <cmath>

#include "vexel_svg/contour/fillets.hpp"

namespace vc = vexel_svg::contour;
using core::Point;

namespace {
constexpr double kPi = 3.141592653589793;

// `n` points on the circle (c, r) from angle a0 to a1 inclusive.
core::Polyline arc_pts(Point c, double r, double a0, double a1, int n) {
  core::Polyline P;
  for (int i = 0; i < n; ++i) {
    const double a = a0 + (a1 - a0) * i / (n - 1);
    P.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  return P;
}

const vc::LineTriple kAlongX{{-10, 0}, {-3, 0}, {1, 0}};
const vc::LineTriple kDownY{{0, 3}, {0, 10}, {0, 1}};
const core::Polyline kQuarter = arc_pts({-3, 3}, 3.0, -kPi / 2, 0.0, 7);
}  // namespace

TEST(LinesFillet, RightAngleCorner) {
  const auto f = vc::fillet(kAlongX, kDownY, kQuarter, 1e-6);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->T1.x, -3, 1e-9);
  EXPECT_NEAR(f->T1.y, 0, 1e-9);
  EXPECT_NEAR(f->T2.x, 0, 1e-9);
  EXPECT_NEAR(f->T2.y, 3, 1e-9);
  EXPECT_NEAR(f->c.x, -3, 1e-9);
  EXPECT_NEAR(f->c.y, 3, 1e-9);
  EXPECT_NEAR(f->r, 3, 1e-9);
  // A point on the far side of the circle is still close to the model (the whole circle counts).
  core::Polyline with_far = kQuarter;
  with_far.insert(with_far.begin() + 3, Point{-6, 3});
  EXPECT_TRUE(vc::fillet(kAlongX, kDownY, with_far, 1e-6));
  // A point pushed 1.5 outward from the arc decides by the tolerance (the fitted radius takes
  // up part of the bump).
  core::Polyline bumped = kQuarter;
  bumped[3] = bumped[3] + Point{1.5 / std::sqrt(2.0), -1.5 / std::sqrt(2.0)};
  EXPECT_FALSE(vc::fillet(kAlongX, kDownY, bumped, 0.3));
  EXPECT_TRUE(vc::fillet(kAlongX, kDownY, bumped, 1.5));
}

TEST(LinesFillet, UTurnTakesHalfTheLineDistance) {
  const vc::LineTriple l1{{-10, 0}, {0, 0}, {1, 0}};
  const vc::LineTriple l2{{0, 4}, {-10, 4}, {-1, 0}};
  const auto f = vc::fillet(l1, l2, arc_pts({0, 2}, 2.0, -kPi / 2, kPi / 2, 9), 1e-6);
  ASSERT_TRUE(f);
  EXPECT_DOUBLE_EQ(f->r, 2.0);
  EXPECT_NEAR(f->c.x, 0.0, 1e-9);
  EXPECT_DOUBLE_EQ(f->c.y, 2.0);
  EXPECT_DOUBLE_EQ(f->T1.x, f->c.x);
  EXPECT_DOUBLE_EQ(f->T1.y, 0.0);
  EXPECT_DOUBLE_EQ(f->T2.x, f->c.x);
  EXPECT_DOUBLE_EQ(f->T2.y, 4.0);
}

TEST(LinesFillet, RejectedModels) {
  // Three gap points are never enough.
  EXPECT_FALSE(vc::fillet(kAlongX, kDownY, core::Polyline(kQuarter.begin(), kQuarter.begin() + 3), 10.0));
  // Nearly parallel runs going the same way; |sine| exactly 0.05 still counts as parallel.
  const vc::LineTriple l1{{-10, 0}, {0, 0}, {1, 0}};
  const Point u2{std::sqrt(1 - 0.05 * 0.05), 0.05};
  const vc::LineTriple l2{{5, 4}, Point{5, 4} + 10.0 * u2, u2};
  EXPECT_FALSE(vc::fillet(l1, l2, arc_pts({0, 2}, 2.0, -kPi / 2, kPi / 2, 9), 100.0));
}

TEST(LinesFillet, EachRunKeepsAFifth) {
  // The first run reaches from a1 past the tangent point (-3, 0); what is left is
  // T1.x - a1.x against 0.2 * (b1.x - a1.x). With b1.x = 2: left 1.25 of 6.25 is the limit.
  for (const double margin : {1e-6, -1e-6}) {
    const double a1x = -4.25 + margin;
    const vc::LineTriple l1{{a1x, 0}, {2, 0}, {1, 0}};
    const bool ok = vc::fillet(l1, kDownY, kQuarter, 1e-6).has_value();
    // Left: -3 - a1x = 1.25 - margin; needed: 0.2 * (2 - a1x) = 1.25 - 0.2 * margin.
    EXPECT_EQ(ok, margin < 0) << margin;
  }
}
