// Exact shapes and their measurement: the ellipse fit, the quarter-arc ellipse, the rectangle
// frame finder and the rounded-rectangle outline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "vexel_svg/primitives/primitives.hpp"
#include "vexel_svg/primitives/primitives_detail.hpp"

namespace {

using namespace vexel_svg::primitives;
constexpr double PI = std::numbers::pi;

std::vector<Point> ellipse_points(double cx, double cy, double a, double b, double phi, int n) {
  std::vector<Point> p;
  const Point u{std::cos(phi), std::sin(phi)}, v{-std::sin(phi), std::cos(phi)};
  for (int k = 0; k < n; ++k) {
    const double t = 2 * PI * k / n;
    p.push_back(Point{cx, cy} + a * std::cos(t) * u + b * std::sin(t) * v);
  }
  return p;
}

double shoelace(const Polyline& p) {
  double s = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Point &a = p[i], &b = p[(i + 1) % p.size()];
    s += a.x * b.y - b.x * a.y;
  }
  return s / 2;
}

TEST(EllipseFit, RecoversCentreAndSemiAxes) {
  const auto e = _ellipse_fit(ellipse_points(50, 40, 30, 10, 0.5, 200));
  ASSERT_TRUE(e);
  EXPECT_NEAR(e->cx, 50, 1e-6);
  EXPECT_NEAR(e->cy, 40, 1e-6);
  EXPECT_NEAR(std::max(e->a, e->b), 30, 1e-6);
  EXPECT_NEAR(std::min(e->a, e->b), 10, 1e-6);
  // phi points along the a axis, up to a half turn.
  const double along = e->a > e->b ? 0.5 : 0.5 + PI / 2;
  EXPECT_NEAR(std::sin(e->phi - along), 0.0, 1e-6);

  const auto c = _ellipse_fit(ellipse_points(-7, 3, 12, 12, 0, 90));
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->cx, -7, 1e-6);
  EXPECT_NEAR(c->a, 12, 1e-6);
  EXPECT_NEAR(c->b, 12, 1e-6);

  // Translated and scaled, the same ellipse translated and scaled.
  std::vector<Point> moved = ellipse_points(50, 40, 30, 10, 0.5, 200);
  for (Point& q : moved) q = q * 2.5 + Point{100, -20};
  const auto m = _ellipse_fit(moved);
  ASSERT_TRUE(m);
  EXPECT_NEAR(m->cx, 225, 1e-6);
  EXPECT_NEAR(m->cy, 80, 1e-6);
  EXPECT_NEAR(std::max(m->a, m->b), 75, 1e-6);
}

TEST(EllipseFit, NoValueForPointsWithoutAnEllipse) {
  EXPECT_FALSE(_ellipse_fit({{3, 4}}));
  EXPECT_FALSE(_ellipse_fit({{3, 4}, {3, 4}, {3, 4}, {3, 4}}));
  EXPECT_FALSE(_ellipse_fit({}));
  std::vector<Point> line;
  for (int i = 0; i < 20; ++i) line.push_back({1.0 * i, 2.0 * i});
  EXPECT_FALSE(_ellipse_fit(line));
}

TEST(EllipseShape, QuarterArcsClosedAndClockwise) {
  const Candidate c = _ellipse_shape(10, 20, 5, 5, 0.0);
  EXPECT_EQ(c.sub.start, (Point{15, 20}));
  ASSERT_EQ(c.sub.segs.size(), 4u);
  const Point ends[4] = {{10, 25}, {5, 20}, {10, 15}, {15, 20}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(c.sub.segs[i].is_cubic());
    EXPECT_NEAR(c.sub.segs[i].p.x, ends[i].x, 1e-12);
    EXPECT_NEAR(c.sub.segs[i].p.y, ends[i].y, 1e-12);
  }
  EXPECT_EQ(c.sub.segs[3].p, c.sub.start);
  EXPECT_NEAR(c.sub.segs[0].c1.x, 15, 1e-12);
  EXPECT_NEAR(c.sub.segs[0].c1.y, 20 + KAPPA * 5, 1e-12);
  EXPECT_NEAR(c.sub.segs[0].c2.x, 10 + KAPPA * 5, 1e-12);
  EXPECT_NEAR(c.sub.segs[0].c2.y, 25, 1e-12);
  EXPECT_EQ(c.dense.size(), 126u);
  EXPECT_EQ(c.dense.front(), c.sub.start);
  EXPECT_EQ(_ellipse_shape(0, 0, 2, 2, 0).dense.size(), 64u);
  EXPECT_EQ(_ellipse_shape(0, 0, 60, 1, 0).dense.size(), 1508u);
  // Neighbouring ring points at most 0.25 apart, also on a long thin ellipse.
  for (const Candidate& e : {_ellipse_shape(0, 0, 20, 20, 0), _ellipse_shape(0, 0, 60, 1, 0.3)})
    for (size_t i = 0; i < e.dense.size(); ++i) {
      const Point d = e.dense[(i + 1) % e.dense.size()] - e.dense[i];
      EXPECT_LE(std::hypot(d.x, d.y), 0.25);
    }
  for (double phi : {0.0, 1.0, -2.5, 3.0}) {
    const Candidate e = _ellipse_shape(3, 4, 20, 7, phi);
    EXPECT_NEAR(shoelace(e.dense), PI * 20 * 7, 0.01 * PI * 20 * 7) << phi;
    EXPECT_EQ(e.sub.segs.back().p, e.sub.start);
  }
}

void expect_seg(const Segment& s, char kind, std::vector<Point> pts) {
  EXPECT_EQ(s.kind, kind);
  const std::vector<Point> got = kind == 'C' ? std::vector<Point>{s.c1, s.c2, s.p}
                                             : std::vector<Point>{s.p};
  ASSERT_EQ(got.size(), pts.size());
  for (size_t i = 0; i < pts.size(); ++i) {
    EXPECT_NEAR(got[i].x, pts[i].x, 1e-12);
    EXPECT_NEAR(got[i].y, pts[i].y, 1e-12);
  }
}

TEST(RrectShape, WorkedExample) {
  const Candidate c = _rrect_shape({10, 20}, {1, 0}, {0, 1}, 5, 3, 1);
  EXPECT_EQ(c.sub.start, (Point{6, 17}));
  ASSERT_EQ(c.sub.segs.size(), 8u);
  const auto& s = c.sub.segs;
  expect_seg(s[0], 'L', {{14, 17}});
  expect_seg(s[1], 'C', {{14.5522847498, 17}, {15, 17.4477152502}, {15, 18}});
  expect_seg(s[2], 'L', {{15, 22}});
  expect_seg(s[3], 'C', {{15, 22.5522847498}, {14.5522847498, 23}, {14, 23}});
  expect_seg(s[4], 'L', {{6, 23}});
  expect_seg(s[5], 'C', {{5.4477152502, 23}, {5, 22.5522847498}, {5, 22}});
  expect_seg(s[6], 'L', {{5, 18}});
  expect_seg(s[7], 'C', {{5, 17.4477152502}, {5.4477152502, 17}, {6, 17}});
  EXPECT_EQ(s[7].p, c.sub.start);
  EXPECT_GT(shoelace(c.dense), 0.0);
  // Dense points 0.25 apart along the whole closed outline.
  for (size_t i = 0; i + 1 < c.dense.size(); ++i) {
    const Point d = c.dense[i + 1] - c.dense[i];
    EXPECT_LE(std::hypot(d.x, d.y), 0.25 + 1e-9);
  }
  const Point last = c.dense.back() - c.dense.front();
  EXPECT_LE(std::hypot(last.x, last.y), 0.25 + 1e-9);
}

TEST(RrectShape, SharpAndClampedRadii) {
  for (double r : {0.0, 1e-06, -2.0}) {
    const Candidate c = _rrect_shape({10, 20}, {1, 0}, {0, 1}, 5, 3, r);
    EXPECT_EQ(c.sub.start, (Point{5, 17})) << r;
    ASSERT_EQ(c.sub.segs.size(), 4u);
    expect_seg(c.sub.segs[0], 'L', {{15, 17}});
    expect_seg(c.sub.segs[1], 'L', {{15, 23}});
    expect_seg(c.sub.segs[2], 'L', {{5, 23}});
    expect_seg(c.sub.segs[3], 'L', {{5, 17}});
  }
  EXPECT_EQ(_rrect_shape({10, 20}, {1, 0}, {0, 1}, 5, 3, 1.1e-06).sub.segs.size(), 8u);
  const Candidate big = _rrect_shape({10, 20}, {1, 0}, {0, 1}, 5, 3, 10);
  expect_seg(big.sub.segs[2], 'L', {{15, 20}});
  expect_seg(big.sub.segs[6], 'L', {{5, 20}});
  const Candidate circ = _rrect_shape({0, 0}, {1, 0}, {0, 1}, 4, 4, 9);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(circ.sub.segs[i].kind, i % 2 ? 'C' : 'L');
  EXPECT_EQ(_rrect_shape({0, 0}, {1, 0}, {0, 1}, 4, 0, 3).sub.segs.size(), 4u);
  // A turned frame starts on the side at -hh along v and runs towards +u.
  const Candidate rot = _rrect_shape({0, 0}, {0.6, 0.8}, {-0.8, 0.6}, 5, 3, 1);
  EXPECT_NEAR(rot.sub.start.x, -4 * 0.6 + 3 * 0.8, 1e-12);
  EXPECT_NEAR(rot.sub.start.y, -4 * 0.8 - 3 * 0.6, 1e-12);
  EXPECT_GT(shoelace(rot.dense), 0.0);
}

// The floor under a trial outline's distances never exceeds the distance to any of its dense
// points (nor to a point of the loop they are spaced along), and stays close to the nearest one:
// queries just inside and outside the outline, on its corners, at the centre and far away, on
// frames turned, far from the origin, with square, small, clamped and very large corners.
TEST(RrectFloor, NeverAboveTheDenseOutlineAndCloseBelowIt) {
  struct Case {
    Point c;
    double deg, hw, hh, r;
  } cases[] = {{{10, 20}, 0, 5, 3, 1},        {{60, 50}, 30, 20, 10, 0},
               {{0, 0}, -47, 12, 12, 40},     {{3000, 2500}, 17, 300, 200, 150},
               {{400, 300}, 89.6, 250, 240, 240}, {{50, 50}, 10, 8, 0.5, 0.2}};
  for (const Case& k : cases) {
    const double t = k.deg * PI / 180;
    const Point u{std::cos(t), std::sin(t)}, v{-std::sin(t), std::cos(t)};
    const Candidate cand = _rrect_shape(k.c, u, v, k.hw, k.hh, k.r);
    const Polyline flat = _flatten(cand.sub.start, cand.sub.segs, 24);
    const RRectFloor floor(k.c, u, v, k.hw, k.hh, k.r, flat);
    Polyline qs = {k.c, k.c + 3 * (k.hw + k.hh) * u + 7.0 * v};
    // Points off the outline along its normal by a few small amounts either way.
    for (size_t i = 0; i < cand.dense.size(); i += std::max<size_t>(1, cand.dense.size() / 90)) {
      const Point a = cand.dense[i], b = cand.dense[(i + 1) % cand.dense.size()];
      const Point d = b - a;
      const double len = std::hypot(d.x, d.y);
      if (len == 0) continue;
      const Point n{-d.y / len, d.x / len};
      for (double off : {-1.5, -0.3, -0.01, 0.0, 0.02, 0.4, 2.0}) qs.push_back(a + 0.37 * d + off * n);
    }
    for (const Point& q : qs) {
      double dense = INFINITY, loop = INFINITY;
      for (const Point& p : cand.dense) dense = std::min(dense, std::hypot(q.x - p.x, q.y - p.y));
      for (const Point& p : flat) loop = std::min(loop, std::hypot(q.x - p.x, q.y - p.y));
      const double f = floor(q);
      ASSERT_LE(f, dense) << k.deg << " " << q.x << "," << q.y;
      ASSERT_LE(f, loop) << k.deg << " " << q.x << "," << q.y;
      ASSERT_GE(f, dense - 0.3) << k.deg << " " << q.x << "," << q.y;
    }
  }
  // Sizes no rectangle has, or values that are no numbers, give no floor.
  const Candidate c = _rrect_shape({0, 0}, {1, 0}, {0, 1}, 5, 3, 1);
  const Polyline flat = _flatten(c.sub.start, c.sub.segs, 24);
  EXPECT_EQ(RRectFloor({0, 0}, {1, 0}, {0, 1}, -5, 3, 1, flat)({100, 100}), 0.0);
  EXPECT_EQ(RRectFloor({0, 0}, {1, 0}, {0, 1}, 5, 3, NAN, flat)({100, 100}), 0.0);
  EXPECT_GT(RRectFloor({0, 0}, {1, 0}, {0, 1}, 5, 3, 1, flat)({100, 100}), 100.0);
}

Polyline sampled_rect(double w, double h, double deg) {
  const double t = deg * PI / 180;
  const Point u{std::cos(t), std::sin(t)}, v{-std::sin(t), std::cos(t)}, c{60, 50};
  std::vector<Segment> segs;
  const Point corners[4] = {{w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}, {-w / 2, -h / 2}};
  for (const Point& k : corners) segs.push_back(Segment::line(c + k.x * u + k.y * v));
  return _resample(_flatten(segs.back().p, segs), 0.25);
}

TEST(RectFrame, MeasuresTurnedRectangles) {
  struct Case {
    double deg, theta, hw, hh;
  } cases[] = {{0, 0, 20, 10}, {30, 30, 20, 10}, {89.6, -0.4, 10, 20}};
  for (const Case& k : cases) {
    const Polyline p = sampled_rect(40, 20, k.deg);
    const auto fr = _rect_frame(p, std::vector<bool>(p.size(), true), 1.0);
    ASSERT_TRUE(fr) << k.deg;
    EXPECT_NEAR(std::atan2(fr->u.y, fr->u.x) * 180 / PI, k.theta, 0.05) << k.deg;
    EXPECT_NEAR(fr->hw, k.hw, 0.05) << k.deg;
    EXPECT_NEAR(fr->hh, k.hh, 0.05) << k.deg;
    EXPECT_NEAR(fr->c.x, 60, 0.05) << k.deg;
    EXPECT_NEAR(fr->c.y, 50, 0.05) << k.deg;
    EXPECT_NEAR(fr->v.x, -fr->u.y, 1e-15);
    EXPECT_NEAR(fr->v.y, fr->u.x, 1e-15);
  }
}

TEST(RectFrame, GivesUpOnCirclesAndTooFewPoints) {
  const std::vector<Point> circle = ellipse_points(30, 30, 20, 20, 0, 500);
  EXPECT_FALSE(_rect_frame(circle, std::vector<bool>(500, true), 1.0));
  const Polyline p = sampled_rect(40, 20, 0);
  std::vector<bool> seen(p.size(), false);
  for (size_t i = 0; i < 15; ++i) seen[i] = true;
  EXPECT_FALSE(_rect_frame(p, seen, 1.0));
  seen[15] = true;
  EXPECT_TRUE(_rect_frame(p, seen, 1.0));
  // All points on one place: a frame of zero size at that place; every trial angle costs
  // nothing (at the origin exactly so), and the first, smallest one wins both passes.
  const Polyline same(20, Point{0, 0});
  const auto z = _rect_frame(same, std::vector<bool>(20, true), 1.0);
  ASSERT_TRUE(z);
  EXPECT_EQ(z->hw, 0.0);
  EXPECT_EQ(z->hh, 0.0);
  EXPECT_NEAR(std::atan2(z->u.y, z->u.x) * 180 / PI, -2.2, 1e-9);
}

}  // namespace
