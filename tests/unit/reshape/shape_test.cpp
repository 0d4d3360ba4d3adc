#include <gtest/gtest.h>

#include "shapes.hpp"
#include "vexel_svg/reshape/detail.hpp"

using namespace vexel_svg::reshape;
using namespace reshape_test;

namespace {

Subpath blob() {
  std::vector<Point> pts;
  for (int k = 0; k < 60; ++k) {
    const double t = 2 * pi * k / 60;
    const double r = 40 * (1 + 0.35 * std::sin(3 * t) + 0.2 * std::cos(5 * t));
    pts.push_back({300 + r * std::cos(t), 100 + r * std::sin(t)});
  }
  return ring(pts);
}

// A circle of radius 100 as a polygon with one point pulled in by `dent`.
std::vector<Point> dented_circle(double dent) {
  std::vector<Point> P;
  for (int k = 0; k < 400; ++k) {
    const double t = 2 * pi * k / 400;
    const double r = k == 50 ? 100 - dent : 100;
    P.push_back({r * std::cos(t), r * std::sin(t)});
  }
  return P;
}

}  // namespace

TEST(FitShape, ReplacesTheCircleAndKeepsTheBlob) {
  const Shape sub{circle({100, 100}, 30), blob()};
  const ShapeResult r = fit_shape(sub, 0.5, 2);
  ASSERT_TRUE(r.loops);
  EXPECT_EQ(r.names, (std::vector<std::string>{"lingkaran"}));
  EXPECT_EQ((*r.loops)[1], sub[1]);
  EXPECT_NEAR(moved({(*r.loops)[0]}, {sub[0]}, 0.5), 0.0, 0.05);
  // The work pixel plays no part.
  EXPECT_EQ(fit_shape(sub, 7.0, 2).loops, r.loops);
  EXPECT_FALSE(fit_shape({blob()}, 0.5, 3).loops);
}

TEST(FitShape, AnyLoopComesBackClockwise) {
  const Subpath ccw = reversed(circle({0, 0}, 50));
  ASSERT_LT(_area(dense(ccw.start, ccw.segs)), 0);
  const ShapeResult r = fit_shape({ccw}, 1, 2);
  ASSERT_TRUE(r.loops);
  const Subpath& out = (*r.loops)[0];
  EXPECT_GT(_area(dense(out.start, out.segs)), 0);
  EXPECT_EQ(out.segs.back().p, out.start);
}

TEST(Exact, ToleranceGrowsWithTheLevel) {
  // An error of about 0.06 of the size: accepted at 0.07 and 0.11, refused at 0.04.
  const std::vector<Point> P = dented_circle(6.0);
  EXPECT_FALSE(_exact(P, SHAPE_LEVELS[1]));
  for (const int level : {2, 3}) {
    const auto fit = _exact(P, SHAPE_LEVELS[level]);
    ASSERT_TRUE(fit) << level;
    EXPECT_EQ(fit->name, "lingkaran");
  }
}

TEST(Exact, NamesOfTheBoxShapes) {
  // Boxes sampled from their exact outlines: the fitted radius comes back, and the share 0.12
  // itself still counts as a plain box.
  const struct {
    double a, b, share;
    const char* name;
  } cases[] = {
      {60, 30, 0.12, "kotak"}, {60, 30, 0.08, "kotak"}, {60, 30, 0.4, "kotak membulat"},
      {60, 30, 1.0, "kapsul"}, {40, 20, -1, "elips"},
  };
  for (const auto& c : cases) {
    const Subpath loop = c.share < 0 ? vexel_svg::fair::_ellipse_loop(c.a, c.b)
                                     : vexel_svg::fair::_box_loop(c.a, c.b, c.share * c.b);
    const auto fit = _exact(dense(loop.start, loop.segs, 48), 0.04);
    ASSERT_TRUE(fit) << c.name;
    EXPECT_EQ(fit->name, c.name) << c.share;
  }
  // Too few points, or points on one line, fit nothing.
  const std::vector<Point> round = dented_circle(0);
  EXPECT_FALSE(_exact(std::vector<Point>(round.begin(), round.begin() + 11), 0.1));
  EXPECT_TRUE(_exact(std::vector<Point>(round.begin(), round.begin() + 400), 0.1));
  EXPECT_FALSE(_exact(walk({{0, 0}, {100, 0}, {0, 0}}, 5), 0.1));
}
