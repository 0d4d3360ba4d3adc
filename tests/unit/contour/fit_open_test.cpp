#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "vexel_svg/contour/curve.hpp"
#include "vexel_svg/contour/curve_detail.hpp"
#include "vexel_svg/contour/fit_open.hpp"
#include "vexel_svg/contour/fit_open_detail.hpp"

using core::Bez;
using core::Point;
using core::Polyline;
using namespace vexel_svg::contour;

namespace {

constexpr double pi = std::numbers::pi;

// n points on the circle of radius r about the origin from angle a0 to a1, both included.
Polyline arc_points(double r, double a0, double a1, int n) {
  Polyline P;
  for (int i = 0; i < n; ++i) {
    const double a = a0 + (a1 - a0) * i / (n - 1);
    P.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return P;
}

double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Largest distance of a point of P from the chain, measured against dense curve samples.
double chain_distance(const Polyline& P, const std::vector<Bez>& chain) {
  std::vector<double> t;
  for (int i = 0; i <= 400; ++i) t.push_back(i / 400.0);
  Polyline samples;
  for (const Bez& b : chain)
    for (Point q : core::bez(b, t)) samples.push_back(q);
  double worst = 0;
  for (Point p : P) {
    double best = 1e300;
    for (Point q : samples) best = std::min(best, dist(p, q));
    worst = std::max(worst, best);
  }
  return worst;
}

// Consecutive cubics meet on one point with handles on one line, on opposite sides.
void expect_smooth_joints(const std::vector<Bez>& chain) {
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    const Bez& a = chain[i];
    const Bez& b = chain[i + 1];
    EXPECT_EQ(a[3], b[0]) << "joint " << i;
    const Point ha = a[2] - a[3], hb = b[1] - b[0];
    const double la = std::hypot(ha.x, ha.y), lb = std::hypot(hb.x, hb.y);
    ASSERT_GT(la, 0);
    ASSERT_GT(lb, 0);
    EXPECT_NEAR(core::cross(ha, hb) / (la * lb), 0.0, 1e-9) << "joint " << i;
    EXPECT_LT(ha.x * hb.x + ha.y * hb.y, 0.0) << "joint " << i;
  }
}

}  // namespace

TEST(FitOpen, ShortRunsAndDepthLimitGetStraightHandles) {
  const Point t1{0, 1}, t2{1, 0};
  for (const Polyline& P : {Polyline{{0, 0}, {3, 4}}, Polyline{{0, 0}, {5, 5}, {3, 4}}}) {
    const auto chain = fit_open(P, t1, t2, 1e-9, 0.5, 2.0);
    ASSERT_EQ(chain.size(), 1u);
    const Bez want{P.front(), P.front() + (5.0 / 3.0) * t1, P.back() + (5.0 / 3.0) * t2, P.back()};
    EXPECT_EQ(chain[0], want);
  }
  // Past the depth limit a long, badly fitting run is not split any further.
  const Polyline wave = arc_points(10, 0, 3 * pi, 60);
  const auto chain = fit_open(wave, {0, 1}, {0, 1}, 1e-6, 0.1, 1.0, 25);
  ASSERT_EQ(chain.size(), 1u);
  const double h = dist(wave.front(), wave.back()) / 3.0;
  EXPECT_EQ(chain[0][1], (wave.front() + h * Point{0, 1}));
  EXPECT_EQ(chain[0][2], (wave.back() + h * Point{0, 1}));
}

TEST(FitOpen, CoincidentPointsGiveAPointCubic) {
  const Polyline P(6, Point{2, 3});
  const auto chain = fit_open(P, {1, 0}, {-1, 0}, 0.1, 0.0, 1.0);
  ASSERT_EQ(chain.size(), 1u);
  for (Point q : chain[0]) EXPECT_EQ(q, (Point{2, 3}));
}

TEST(FitOpen, CircleArcsWithinToleranceAndSmoothAtSplits) {
  // Outline-like sampling: about one point per pixel of arc.
  struct Case {
    double radius, turn;
    int points;
    double err, max_turn;
    bool split;
  };
  const Case cases[] = {{20, pi / 2, 32, 0.05, 0.0, false},
                        {20, pi / 2, 32, 0.05, pi / 4, true},   // split by the turning limit
                        {60, pi / 2, 95, 0.05, pi / 8, true},
                        {20, 1.5 * pi, 95, 0.1, 0.0, true}};   // split by the tolerance
  for (const Case& c : cases) {
    const Polyline P = arc_points(c.radius, 0, c.turn, c.points);
    const Point t1{0, 1}, t2{std::sin(c.turn), -std::cos(c.turn)};
    const auto chain = fit_open(P, t1, t2, c.err, c.max_turn, 2.0);
    EXPECT_EQ(chain.size() > 1, c.split) << c.turn << " " << c.err;
    EXPECT_EQ(chain.front()[0], P.front());
    EXPECT_EQ(chain.back()[3], P.back());
    EXPECT_LE(chain_distance(P, chain), c.err) << c.turn << " " << c.err;
    expect_smooth_joints(chain);
  }
}

TEST(FitOpen, TurningLimitSplitsAtHalfTurn) {
  // A half circle turning pi, fitted with at most a quarter turn per cubic.
  const Polyline P = arc_points(20, 0, pi, 61);
  const auto chain = fit_open(P, {0, 1}, {0, 1}, 0.5, pi / 2, 2.0);
  ASSERT_GE(chain.size(), 2u);
  EXPECT_EQ(chain[0][3], P[_half_turn_index(P)]);
  for (const Bez& b : chain) EXPECT_LE(_turn(b), pi / 2 * 1.05);
  expect_smooth_joints(chain);
  // Without a limit the same half circle fits as one cubic at a loose tolerance.
  EXPECT_EQ(fit_open(P, {0, 1}, {0, 1}, 5.0, 0.0, 2.0).size(), 1u);
}

TEST(FitOpen, FourUnfittablePointsSplitAtIndexOne) {
  const Polyline P{{0, 0}, {1, 5}, {2, -5}, {3, 0}};
  const auto chain = fit_open(P, {1, 0}, {-1, 0}, 0.01, 0.0, 1.0);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0][3], P[1]);
  EXPECT_EQ(chain[1][3], P[3]);
}

TEST(FitOpenSteps, ReparamStaysOrderedAndPinned) {
  const Polyline P{{0, 0}, {1, 2}, {1.1, 2.1}, {0.9, 1.9}, {4, 0}};
  const Bez b{Point{0, 0}, {0, 4}, {4, 4}, {4, 0}};
  const auto u = _reparam(P, b, {0.0, 0.9, 0.1, 0.5, 1.0});
  ASSERT_EQ(u.size(), 5u);
  EXPECT_EQ(u.front(), 0.0);
  EXPECT_EQ(u.back(), 1.0);
  for (std::size_t i = 1; i < u.size(); ++i) EXPECT_LE(u[i - 1], u[i]);
}

TEST(FitOpenSteps, GenerateFallsBackToThirdOfChord) {
  // Parameters all at the ends: the system is singular.
  const Polyline P{{0, 0}, {0, 0}, {6, 0}, {6, 0}};
  const Bez b = _generate(P, {0, 0, 1, 1}, {0, 0}, {6, 0}, {1, 0}, {-1, 0});
  EXPECT_EQ(b[1], (Point{2, 0}));
  EXPECT_EQ(b[2], (Point{4, 0}));
}

TEST(FitOpenSteps, ConvexityAndInflection) {
  EXPECT_TRUE(_is_convex({{0, 0}, {1, 0}}));
  EXPECT_TRUE(_is_convex({{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
  EXPECT_TRUE(_is_convex(arc_points(5, 0, pi, 10)));
  EXPECT_FALSE(_is_convex({{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 0}, {5, 0}}));
  EXPECT_TRUE(_has_inflection({Point{0, 0}, {3, 3}, {3, -3}, {6, 0}}));
  EXPECT_FALSE(_has_inflection({Point{0, 0}, {0, 3}, {6, 3}, {6, 0}}));
  EXPECT_FALSE(_has_inflection({Point{0, 0}, {2, 0}, {4, 0}, {6, 0}}));  // straight: no curvature
}

TEST(FitOpenSteps, TangentAtStart) {
  const Polyline P{{0, 0}, {1, 0}, {2, 1}, {3, 3}, {3, 6}};
  const auto s = _arc(P);
  EXPECT_EQ(*_tangent_at_start(P, s, 0.0), (Point{1, 0}));
  // A span beyond half the run aims at the first point at or past half its length.
  const auto far = *_tangent_at_start(P, s, 100.0);
  const int k = static_cast<int>(std::lower_bound(s.begin(), s.end(), s.back() / 2) - s.begin());
  EXPECT_NEAR(far.x, P[k].x / std::hypot(P[k].x, P[k].y), 1e-12);
  const Polyline stuck{{1, 1}, {1, 1}, {2, 2}};
  EXPECT_FALSE(_tangent_at_start(stuck, _arc(stuck), 0.0).has_value());
}

TEST(FitOpen, ErrorEqualToTheToleranceIsAccepted) {
  const Polyline P = arc_points(20, 0, pi / 2, 20);
  const Point t1{0, 1}, t2{1, 0};
  const OpenFit single = _single(P, t1, t2);
  ASSERT_GT(single.e, 0);
  const auto exact = fit_open(P, t1, t2, single.e, 0.0, 2.0);
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0], single.bez);
  EXPECT_GT(fit_open(P, t1, t2, std::nextafter(single.e, 0.0), 0.0, 2.0).size(), 1u);
}

TEST(FitOpen, SBendOnAOneWayRunSplitsInTheMiddle) {
  // A gently bowed run, entered steeply from one side and left steeply to the other: the best
  // single cubic is S-shaped though the run turns one way only.
  Polyline P;
  for (int i = 0; i <= 20; ++i) P.push_back({0.5 * i, -0.02 * (0.5 * i) * (10 - 0.5 * i)});
  ASSERT_TRUE(_is_convex(P));
  const Point t1 = *_unit({1, 1}), t2 = *_unit({-1, -1});
  const OpenFit single = _single(P, t1, t2);
  ASSERT_TRUE(_has_inflection(single.bez));
  ASSERT_NE(single.split, static_cast<int>(P.size() / 2));  // the worst point lies elsewhere
  const auto chain = fit_open(P, t1, t2, single.e + 1.0, 0.0, 2.0);
  ASSERT_GE(chain.size(), 2u);
  const bool joint_in_middle = std::any_of(chain.begin(), chain.end(),
                                           [&](const Bez& b) { return b[3] == P[P.size() / 2]; });
  EXPECT_TRUE(joint_in_middle);
  expect_smooth_joints(chain);
  // Left the way it was entered, the cubic bends one way and one is enough.
  const Point t2u = *_unit({-1, 1});
  EXPECT_EQ(fit_open(P, t1, t2u, _single(P, t1, t2u).e, 0.0, 2.0).size(), 1u);
}
