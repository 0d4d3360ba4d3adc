#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../thread_budget.hpp"
#include "core/threads.hpp"
#include "fair_shapes.hpp"
#include "vexel_svg/fair/fair.hpp"
#include "vexel_svg/fair/fair_detail.hpp"

using core::Point;
using core::Segment;
using core::Subpath;
using namespace vexel_svg::fair;
using fair_test::ellipse_points;
using fair_test::pi;
using fair_test::signed_area;

namespace {

std::string kinds(const Subpath& s) {
  std::string k;
  for (const Segment& g : s.segs) k += g.kind;
  return k;
}

double radius_spread(const Subpath& s, Point c) {
  double lo = 1e300, hi = 0;
  for (const Segment& g : s.segs) {
    const double r = std::hypot(g.p.x - c.x, g.p.y - c.y);
    lo = std::min(lo, r), hi = std::max(hi, r);
  }
  return hi - lo;
}

// A rounded box with half sizes a, b and radius rr about c, sampled along its outline.
std::vector<Point> rounded_box_points(Point c, double a, double b, double rr, int per_arc,
                                      double step) {
  const Subpath loop = _box_loop(a, b, rr);
  std::vector<Point> P;
  Point cur = loop.start;
  for (const Segment& g : loop.segs) {
    if (g.kind == 'L') {
      const Point d = g.p - cur;
      const int n = std::max(1, static_cast<int>(std::hypot(d.x, d.y) / step));
      for (int k = 0; k < n; ++k) P.push_back(c + cur + (static_cast<double>(k) / n) * d);
    } else {
      // Exact quarter circles rather than the cubic, so the box fit's truth is exact.
      const Point p0 = cur, p3 = g.p;
      // The corner centre is the point both ends are rr away from, towards the box centre.
      const Point m{std::abs(p0.x) < std::abs(p3.x) ? p0.x : p3.x,
                    std::abs(p0.y) < std::abs(p3.y) ? p0.y : p3.y};
      const double t0 = std::atan2(p0.y - m.y, p0.x - m.x);
      double t1 = std::atan2(p3.y - m.y, p3.x - m.x);
      if (t1 < t0) t1 += 2 * pi;
      for (int k = 0; k < per_arc; ++k) {
        const double t = t0 + (t1 - t0) * k / per_arc;
        P.push_back(c + m + rr * Point{std::cos(t), std::sin(t)});
      }
    }
    cur = g.p;
  }
  return P;
}

TEST(BoxLoop, SegmentsAndClosure) {
  const Subpath box = _box_loop(10, 4, 1);
  EXPECT_EQ(kinds(box), "LCLCLCLC");
  EXPECT_EQ(box.start, (Point{-9, -4}));
  EXPECT_EQ(box.segs[0], Segment::line({9, -4}));
  EXPECT_EQ(box.segs[1], Segment::cubic({9 + KAPPA, -4}, {10, -3 - KAPPA}, {10, -3}));
  EXPECT_EQ(box.segs[2], Segment::line({10, 3}));
  EXPECT_EQ(box.segs.back().p, box.start);
  EXPECT_GT(signed_area(box), 0);

  EXPECT_EQ(kinds(_box_loop(10, 4, 4)), "LCCLCC");
  const Subpath circle = _box_loop(5, 5, 5);
  EXPECT_EQ(kinds(circle), "CCCC");
  EXPECT_EQ(circle.start, (Point{0, -5}));
  EXPECT_EQ(circle.segs.back().p, circle.start);
  // Straight parts of 2e-9 or less are left out.
  EXPECT_EQ(kinds(_box_loop(5 + 5e-10, 5, 5)), "CCCC");
  EXPECT_EQ(kinds(_box_loop(5 + 1e-8, 5, 5)), "LCCLCC");
  // No radius: zero-size corner curves after full-length sides.
  const Subpath sharp = _box_loop(3, 2, 0);
  EXPECT_EQ(kinds(sharp), "LCLCLCLC");
  EXPECT_EQ(sharp.segs[1], Segment::cubic({3, -2}, {3, -2}, {3, -2}));
}

TEST(EllipseLoop, StartsOnTheFirstAxisAndTurnsPositive) {
  const Subpath e = _ellipse_loop(5, 3);
  EXPECT_EQ(kinds(e), "CCCC");
  EXPECT_EQ(e.start, (Point{5, 0}));
  EXPECT_EQ(e.segs[0], Segment::cubic({5, 3 * KAPPA}, {5 * KAPPA, 3}, {0, 3}));
  EXPECT_EQ(e.segs.back().p, e.start);
  EXPECT_GT(signed_area(e), 0);
}

TEST(Frame, AxisSnapsWithinOneAndAHalfDegrees) {
  struct Case {
    double deg;
    bool snapped;
    Point axis;
  };
  for (const Case& c : {Case{1.4, true, {1, 0}}, Case{1.5, true, {1, 0}}, Case{1.6, false, {}},
                        Case{-1.4, true, {1, 0}}, Case{88.6, true, {0, 1}},
                        Case{91.4, true, {0, 1}}, Case{30, false, {}}}) {
    const double r = c.deg * pi / 180;
    const auto P = ellipse_points({7, -3}, 40, 10, r, 64);
    const Frame f = _frame(P);
    EXPECT_NEAR(f.c.x, 7, 1e-9);
    EXPECT_NEAR(f.c.y, -3, 1e-9);
    if (c.snapped) {
      EXPECT_EQ(f.u, c.axis) << c.deg;
    } else {
      // The measured axis, up to its sign.
      EXPECT_NEAR(std::abs(f.u.x * std::cos(r) + f.u.y * std::sin(r)), 1.0, 1e-9) << c.deg;
    }
  }
}

TEST(FitBox, FindsTheCornerRadius) {
  // Radius 0.48 of the shorter half size is one of the candidates.
  const BoxFit b = _fit_box(rounded_box_points({0, 0}, 30, 10, 4.8, 24, 0.5));
  EXPECT_NEAR(b.a, 30, 1e-6);
  EXPECT_NEAR(b.b, 10, 1e-6);
  EXPECT_NEAR(b.rr, 4.8, 1e-9);
  EXPECT_LT(b.e, 1e-9);
  const auto d = _box_dist(std::vector<Point>{{0, 0}, {5, 3}, {6, 0}}, 5, 3, 0);
  EXPECT_EQ(d, (std::vector<double>{-3, 0, 1}));
}

TEST(FitEllipse, ExactAxesAndRefusal) {
  const auto q = ellipse_points({0, 0}, 8, 3, 0, 40);
  const auto e = _fit_ellipse(q);
  ASSERT_TRUE(e.has_value());
  EXPECT_NEAR(e->a, 8, 1e-9);
  EXPECT_NEAR(e->b, 3, 1e-9);
  EXPECT_LT(e->e, 1e-9);
  // Points on a hyperbola x^2 - y^2 = 1 give a negative coefficient.
  std::vector<Point> h;
  for (double t = -2; t <= 2; t += 0.25) h.push_back({std::cosh(t), std::sinh(t)});
  EXPECT_FALSE(_fit_ellipse(h).has_value());
  // Coordinates whose squares overflow fit no ellipse.
  EXPECT_FALSE(_fit_ellipse(ellipse_points({0, 0}, 8e200, 3e200, 0, 40)).has_value());
}

TEST(Primitive, CircleFromTwelvePoints) {
  const auto P = ellipse_points({20, 30}, 10, 10, 0.3, 12);
  const auto s = primitive(P, 1.0);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(kinds(*s), "CCCC");
  EXPECT_LT(radius_spread(*s, {20, 30}), 1e-9);
  EXPECT_NEAR(std::hypot(s->start.x - 20, s->start.y - 30), 10, 1e-6);
  EXPECT_EQ(s->segs.back().p, s->start);
  // Eleven points are too few, however exact.
  EXPECT_FALSE(primitive(std::vector<Point>(P.begin(), P.end() - 1), 1.0).has_value());
}

TEST(Primitive, DegenerateInputs) {
  EXPECT_FALSE(primitive(std::vector<Point>(20, Point{3, 3}), 1.0).has_value());
  std::vector<Point> line;
  for (int k = 0; k < 20; ++k) line.push_back({k * 1.0, 2.0 * k});
  EXPECT_FALSE(primitive(line, 1.0).has_value());
  // With tol 0 only an exact fit passes; sampled circles carry rounding errors.
  EXPECT_FALSE(primitive(ellipse_points({0, 0}, 10, 10, 0.1, 64), 0.0).has_value());
}

TEST(Primitive, EllipseKeepsItsAxesAndStartsOnTheLongOne) {
  for (const bool cw : {true, false}) {
    const auto P = ellipse_points({50, 40}, 40, 20, 0.5, 200, cw);
    const auto s = primitive(P, 1.0);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(kinds(*s), "CCCC");
    // The start is one end of the long axis; the second anchor one end of the short one.
    EXPECT_NEAR(std::hypot(s->start.x - 50, s->start.y - 40), 40, 1e-6);
    EXPECT_NEAR(std::hypot(s->segs[0].p.x - 50, s->segs[0].p.y - 40), 20, 1e-6);
    // Clockwise on screen whatever the input's direction, ending on its start.
    EXPECT_GT(signed_area(*s), 0);
    EXPECT_EQ(s->segs.back().p, s->start);
  }
}

TEST(Primitive, SharpRectangleIsRefused) {
  std::vector<Point> P;
  for (int k = 0; k < 40; ++k) P.push_back({k * 1.0, 0});
  for (int k = 0; k < 20; ++k) P.push_back({40, k * 1.0});
  for (int k = 0; k < 40; ++k) P.push_back({40 - k * 1.0, 20});
  for (int k = 0; k < 20; ++k) P.push_back({0, 20 - k * 1.0});
  EXPECT_FALSE(primitive(P, 5.0).has_value());
}

TEST(Primitive, CapsuleAndRoundedBox) {
  // A capsule: half sizes 30 and 10, corner radius exactly the shorter half size.
  const auto cap = primitive(rounded_box_points({100, 50}, 30, 10, 10, 24, 0.5), 1.0);
  ASSERT_TRUE(cap.has_value());
  EXPECT_EQ(kinds(*cap), "LCCLCC");
  EXPECT_EQ(cap->segs.back().p, cap->start);
  EXPECT_GT(signed_area(*cap), 0);
  // A rounded box with a radius of 0.4 of its shorter half size keeps all eight parts.
  const auto box = primitive(rounded_box_points({0, 0}, 30, 20, 8, 24, 0.5), 1.0);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(kinds(*box), "LCLCLCLC");
  EXPECT_GT(signed_area(*box), 0);
}

}  // namespace

// The box's corner radii tried side by side, each error found without a list of distances,
// and the ellipse's deviations measured in parts: the very errors of one plain pass of the
// library's hypot over _box_dist's formula, for loops of a few points to a million, points on
// the box's sides (where one side of the distance is zero), points that are no number, on one
// thread and on many.
TEST(Primitive, FitErrorsAreThoseOfOnePlainPass) {
  test_threads::RestoreBudget restore;
  const auto plain_box_error = [](const std::vector<core::Point>& q, double a, double b, double rr) {
    double m = 0.0;
    for (const core::Point& p : q) {
      const double dx = std::abs(p.x) - (a - rr), dy = std::abs(p.y) - (b - rr);
      const double e = std::abs(std::hypot(std::max(dx, 0.0), std::max(dy, 0.0)) +
                                std::min(std::max(dx, dy), 0.0) - rr);
      if (e > m || std::isnan(e)) m = e;
    }
    return m;
  };
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::pair<std::string, std::vector<core::Point>>> loops;
  for (const std::size_t n : {12u, 700u, 40000u, 1000000u}) {
    std::vector<core::Point> round, boxy;
    for (std::size_t i = 0; i < n; ++i) {
      const double t = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
      round.push_back({(30 + u(rng)) * std::cos(t), (18 + u(rng)) * std::sin(t)});
      // A box's sides exactly, some points inside, one corner rounded off.
      const double s = 2.0 * static_cast<double>(i) / static_cast<double>(n) - 1.0;
      boxy.push_back(i % 4 == 0 ? core::Point{20.0, 10.0 * s}
                     : i % 4 == 1 ? core::Point{-20.0 * s, 10.0}
                     : i % 4 == 2 ? core::Point{19.0 * s, -9.5}
                                  : core::Point{20.0 * std::cos(t), 10.0 * std::sin(t)});
    }
    loops.push_back({"round " + std::to_string(n), round});
    loops.push_back({"boxy " + std::to_string(n), boxy});
  }
  loops.push_back({"nan", loops[2].second});
  loops.back().second[100].x = NAN;
  for (const auto& [name, q] : loops) {
    for (const int threads : {1, 8}) {
      core::set_thread_budget(threads);
      const vexel_svg::fair::BoxFit box = vexel_svg::fair::_fit_box(q);
      const double side = std::min(box.a, box.b);
      double best = 0.0, best_rr = 0.0;
      for (int i = 0; i < 24; ++i) {
        const double rr = (i == 23 ? 1.0 : i * ((1.0 - 0.08) / 23) + 0.08) * side;
        const double e = plain_box_error(q, box.a, box.b, rr);
        if (i == 0 || e < best) best = e, best_rr = rr;
      }
      const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
      EXPECT_TRUE(same(box.e, best)) << name;
      EXPECT_TRUE(same(box.rr, best_rr)) << name;
      const auto ell = vexel_svg::fair::_fit_ellipse(q);
      if (!ell) continue;
      double m = 0.0;
      for (const core::Point& p : q) {
        const double t = std::atan2(p.y / ell->b, p.x / ell->a);
        const double e = std::abs(std::hypot(p.x, p.y) -
                                  std::hypot(ell->a * std::cos(t), ell->b * std::sin(t)));
        if (e > m || std::isnan(e)) m = e;
      }
      EXPECT_TRUE(same(ell->e, m)) << name << " ellipse";
    }
  }
}
