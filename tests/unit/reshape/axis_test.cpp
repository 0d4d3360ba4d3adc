#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "shapes.hpp"
#include "vexel_svg/reshape/detail.hpp"

using namespace vexel_svg::reshape;
using namespace reshape_test;

namespace {

std::vector<Point> turned(std::vector<Point> pts, double deg, Point about) {
  const double a = deg * pi / 180;
  for (Point& p : pts) {
    const Point d = p - about;
    p = about + Point{d.x * std::cos(a) - d.y * std::sin(a), d.x * std::sin(a) + d.y * std::cos(a)};
  }
  return pts;
}

// A house: symmetric about the vertical through its centroid only.
Subpath house(Point o) {
  return ring({o + Point{-40, 0}, o + Point{-40, -60}, o + Point{0, -100}, o + Point{40, -60},
               o + Point{40, 0}});
}

Shape mirrored(const Shape& sub, Point c, double ang) {
  Shape out;
  for (const Subpath& s : sub) {
    Subpath m{_mirror({s.start}, c, ang)[0], {}};
    for (const Segment& g : s.segs) {
      const Polyline q = _mirror({g.c1, g.c2, g.p}, c, ang);
      m.segs.push_back(g.kind == 'C' ? Segment::cubic(q[0], q[1], q[2]) : Segment::line(q[2]));
    }
    out.push_back(m);
  }
  return out;
}

}  // namespace

TEST(FindAxis, SymmetricObjectGivesTheExactVertical) {
  const Axis ax = find_axis({house({300, 400})}, 0.5);
  EXPECT_EQ(ax.ang, pi / 2);
  EXPECT_GE(ax.pct, 95.0);
  EXPECT_NEAR(ax.centre.x, 300.0, 0.5);
  EXPECT_LT(ax.miss, 1.0);
}

TEST(FindAxis, AnglesStayBelowPi) {
  // An arrow turned 0.05 degrees the other way: the search ends on -0.05 degrees, far enough
  // from level that the exact horizontal costs more, and reports it as 179.95 degrees.
  const Subpath arrow = ring(turned({{0, -20}, {1000, 0}, {0, 20}}, -0.05, {333, 0}));
  const Axis ax = find_axis({arrow}, 1.0);
  EXPECT_NEAR(ax.ang, pi - 0.05 * pi / 180, 1e-12);
  EXPECT_LT(ax.ang, pi);
  EXPECT_GE(ax.ang, 0.0);
}

TEST(FindAxis, DegenerateOutlinesScoreZero) {
  // No net area: the size is sqrt(1e-9) and any mismatch scores 0.
  const Subpath v{{0, 0},
                  {Segment::line({10, 0}), Segment::line({10, 5}), Segment::line({10, 0}),
                   Segment::line({0, 0})}};
  EXPECT_EQ(find_axis({v}, 1.0).pct, 0.0);
  EXPECT_THROW(find_axis({}, 1.0), core::ValueError);
}

TEST(Mirror, CentroidAndEvenPoints) {
  const Polyline m = _mirror({{1, 2}}, {0, 0}, pi / 2);
  EXPECT_NEAR(m[0].x, -1, 1e-12);
  EXPECT_NEAR(m[0].y, 2, 1e-12);
  const Point c = _centroid({rect(0, 0, 10, 4), reversed(rect(6, 0, 10, 4))});
  EXPECT_NEAR(c.x, 3, 1e-9);  // the hole takes its area away
  EXPECT_NEAR(c.y, 2, 1e-9);
  const Polyline e = _even_points({rect(0, 0, 10, 10)}, 8);
  EXPECT_EQ(e.size(), 8u);
  EXPECT_NEAR(dist(e[1], {5, 0}), 0, 1e-9);
  EXPECT_NEAR(dist(e[7], {0, 5}), 0, 1e-9);
}

TEST(Symmetrize, ResultIsItsOwnMirrorImage) {
  const double px = 0.5;
  std::vector<Point> pts;
  for (int k = 0; k < 90; ++k) {
    const double t = 2 * pi * k / 90;
    const double r = 60 * (1 + 0.3 * std::cos(t) + 0.15 * std::sin(2 * t));
    pts.push_back({400 + r * std::cos(t), 300 + r * std::sin(t)});
  }
  const Shape sub{ring(pts)};
  const Point centre{400, 300};
  const std::optional<Shape> out = symmetrize(sub, px, centre, pi / 2);
  ASSERT_TRUE(out);
  EXPECT_LE(moved(*out, mirrored(*out, centre, pi / 2), px) / px, 0.5);
  EXPECT_GE(find_axis(*out, px).pct, 98.0);
}

TEST(Symmetrize, HolesStayHoles) {
  // A ring, slightly off-centre hole: the result keeps an outer loop and a hole turning the
  // other way, both symmetric.
  const Shape sub{rect(100, 100, 300, 260), reversed(rect(170, 150, 236, 210))};
  const std::optional<Shape> out = symmetrize(sub, 0.5, {200, 0}, pi / 2);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  const double a0 = _area(dense((*out)[0].start, (*out)[0].segs));
  const double a1 = _area(dense((*out)[1].start, (*out)[1].segs));
  EXPECT_LT(a0 * a1, 0.0);
  EXPECT_LE(moved(*out, mirrored(*out, {200, 0}, pi / 2), 0.5) / 0.5, 0.5);
}

TEST(Symmetrize, ObjectApartFromItsMirrorVanishes) {
  const std::optional<Shape> out = symmetrize({rect(100, 0, 140, 40)}, 0.5, {0, 0}, pi / 2);
  EXPECT_FALSE(out);
}
