#include <gtest/gtest.h>

#include "shapes.hpp"
#include "vexel_svg/reshape/detail.hpp"

using namespace vexel_svg::reshape;
using namespace reshape_test;

TEST(Auto, AcceptedResultsKeepTheCapAndThePins) {
  const double px = 0.5;
  std::vector<Point> pts;
  for (int k = 0; k < 300; ++k) {
    const double t = 2 * pi * k / 300;
    const double r = 80 + 0.6 * std::sin(37 * t);
    pts.push_back({200 + r * std::cos(t), 200 + r * std::sin(t)});
  }
  const Shape sub{_scaled(ring(pts), px)};
  const Polyline pins{pts[0], pts[70], pts[150]};
  for (const int level : {1, 2, 3}) {
    for (const std::optional<Polyline>& p : {std::optional<Polyline>{}, std::optional(pins)}) {
      const std::optional<Shape> out = auto_(sub, px, level, p);
      ASSERT_TRUE(out) << level;
      EXPECT_NE(*out, sub);
      EXPECT_LE(moved(sub, *out, px) / px, AUTO_CAP[level]) << level;
      // The distance measured on the way is the one the reply reports.
      const std::optional<Measured> m = auto_measured(sub, px, level, p);
      ASSERT_TRUE(m) << level;
      EXPECT_EQ(m->loops, *out);
      EXPECT_EQ(m->moved, moved(sub, *out, px)) << level;
      if (p) {
        const core::KdTree t(Polyline(outline(*out, 0.25 * px)));
        for (const Point& q : pins) EXPECT_LE(t.nearest(q * px).dist / px, PIN_MAX + 1e-9);
      }
    }
  }
}

TEST(Auto, StraighteningAloneWhenSmoothingChangesNothing) {
  // A sliver of 3 square work pixels is too small to smooth; its long sides are within 2
  // degrees of level, so straightening levels them.
  const Shape sliver{ring({{0, 0}, {20, 0.3}, {20, 0.45}, {0, 0.15}})};
  ASSERT_EQ(smooth(sliver, 1.0, 2), sliver);
  const Shape straight = straighten(sliver, 1.0, 2);
  ASSERT_NE(straight, sliver);
  EXPECT_EQ(auto_(sliver, 1.0, 2), straight);
  // A pin farther than 0.75 from the levelled outline refuses it.
  EXPECT_FALSE(auto_(sliver, 1.0, 2, Polyline{{10, 1.5}}));
}

TEST(Auto, NothingToChangeGivesNothing) {
  // A tiny square: smoothing and straightening both leave it as it is.
  EXPECT_FALSE(auto_({rect(0, 0, 0.5, 0.5)}, 0.5, 2));
  // An empty pin array counts as no pins.
  const Shape sq{rect(0, 0, 0.5, 0.5)};
  EXPECT_FALSE(auto_(sq, 0.5, 2, Polyline{}));
}
