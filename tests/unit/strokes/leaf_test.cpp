#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.hpp"
#include "vexel_svg/strokes/leaf.hpp"
#include "vexel_svg/strokes/leaf_detail.hpp"

using core::Point;
using namespace vexel_svg::strokes;

namespace {

double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Largest distance of the run's points from a densely sampled chain starting at p.front().
double chain_gap(const std::vector<Point>& p, const std::vector<CubicTo>& chain) {
  std::vector<double> t;
  for (int i = 0; i <= 400; ++i) t.push_back(i / 400.0);
  std::vector<Point> dense;
  Point cur = p.front();
  for (const CubicTo& c : chain) {
    auto s = core::bez({cur, c.c1, c.c2, c.end}, t);
    dense.insert(dense.end(), s.begin(), s.end());
    cur = c.end;
  }
  double worst = 0.0;
  for (Point q : p) {
    double best = 1e300;
    for (Point d : dense) best = std::min(best, dist(q, d));
    worst = std::max(worst, best);
  }
  return worst;
}

TEST(FitCubic, TwoPointsGiveThirdOfChordHandlesWhateverTheTolerance) {
  const std::vector<Point> p{{0, 0}, {3, 4}};
  for (double err : {-1.0, 0.0, 10.0})
    for (int depth : {0, 20}) {
      auto r = _fit_cubic(p, {1, 0}, {0, 1}, err, depth);
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0].c1, (Point{5.0 / 3.0, 0}));
      EXPECT_EQ(r[0].c2, (Point{3, 4 - 5.0 / 3.0}));
      EXPECT_EQ(r[0].end, p[1]);
    }
}

TEST(FitCubic, ZeroLengthRunsGiveTheDegenerateCubic) {
  for (size_t n : {1u, 3u, 6u}) {
    std::vector<Point> p(n, Point{2, 5});
    auto r = _fit_cubic(p, {1, 0}, {1, 0}, 0.5);
    ASSERT_EQ(r.size(), 1u) << n;
    EXPECT_EQ(r[0], (CubicTo{{2, 5}, {2, 5}, {2, 5}}));
  }
}

TEST(FitCubic, MalformedRunsAreErrorsNotOutOfBoundsReads) {
  EXPECT_THROW(_fit_cubic({}, {1, 0}, {1, 0}, 1.0), core::IndexError);
  EXPECT_THROW(_solve({}, {}, {1, 0}, {1, 0}), core::IndexError);
  EXPECT_THROW(_solve({{0, 0}, {1, 0}}, {0.0}, {1, 0}, {1, 0}), core::ValueError);
  EXPECT_THROW(_newton({}, {}, {0, 0}, {0, 0}, {1, 0}, {1, 0}), core::IndexError);
  EXPECT_THROW(_newton({{0, 0}}, {0.0, 1.0}, {0, 0}, {0, 0}, {1, 0}, {1, 0}), core::ValueError);
  EXPECT_THROW(_smooth({{0, 0}, {1, 0}}, -1), core::ValueError);
  const std::vector<Point> p{{0, 0}, {1, 5}, {2, 0}};
  EXPECT_EQ(_smooth(p, 0), p);
}

TEST(FitCubic, EvenPointsOnALineFitOneCubicWithThirdHandles) {
  std::vector<Point> p;
  for (int i = 0; i <= 6; ++i) p.push_back({2.0 * i, 1.0 * i});
  const double L = std::hypot(1.0, 0.5);
  const Point t{1 / L, 0.5 / L};
  auto r = _fit_cubic(p, t, t, 0.01);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NEAR(r[0].c1.x, 4.0, 1e-9);
  EXPECT_NEAR(r[0].c1.y, 2.0, 1e-9);
  EXPECT_NEAR(r[0].c2.x, 8.0, 1e-9);
  EXPECT_NEAR(r[0].c2.y, 4.0, 1e-9);
  EXPECT_EQ(r[0].end, p.back());
}

TEST(FitCubic, ClosedRunHasZeroHandlesAndSplitsAtTheFarthestPoint) {
  // A square walked from (0,0) back to (0,0): every cubic over the whole run is the point
  // (0,0), whose farthest point is the corner (4,4) at index 2.
  const std::vector<Point> p{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
  auto r = _fit_cubic(p, {1, 0}, {0, -1}, 0.1, 12);  // depth 12 may still split once
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[0].end.x, 4.0);
  EXPECT_EQ(r[0].end.y, 4.0);
  EXPECT_EQ(r.back().end, p.back());
  // depth 13 never splits: one cubic, degenerate at the start point
  auto one = _fit_cubic(p, {1, 0}, {0, -1}, 0.1, 13);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (CubicTo{{0, 0}, {0, 0}, {0, 0}}));
}

TEST(FitCubic, ThreePointsAreNeverSplit) {
  const std::vector<Point> p{{0, 0}, {5, 9}, {10, 0}};
  auto r = _fit_cubic(p, {1, 0}, {1, 0}, 0.001);
  EXPECT_EQ(r.size(), 1u);
}

TEST(FitCubic, SplitChainIsContinuousSmoothAndWithinTolerance) {
  // A quarter circle followed by a straight run: one cubic cannot follow it tightly.
  std::vector<Point> p;
  for (int i = 0; i <= 30; ++i) {
    double a = M_PI / 2 * i / 30.0;
    p.push_back({20 * std::cos(a), -20 * std::sin(a)});
  }
  for (int i = 1; i <= 20; ++i) p.push_back({-1.0 * i, -20.0});
  const double err = 0.05;
  auto r = _fit_cubic(p, {0, -1}, {-1, 0}, err);
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r.back().end, p.back());  // bit for bit
  for (size_t i = 0; i + 1 < r.size(); ++i) {
    // every inner end is a point of the run and the handles on both sides are collinear
    bool on_run = false;
    for (Point q : p) on_run |= q == r[i].end;
    EXPECT_TRUE(on_run);
    const Point a = r[i].end - r[i].c2, b = r[i + 1].c1 - r[i].end;
    if (std::hypot(a.x, a.y) > 1e-9 && std::hypot(b.x, b.y) > 1e-9) {
      EXPECT_NEAR(a.x * b.y - a.y * b.x, 0.0,
                  1e-9 * std::hypot(a.x, a.y) * std::hypot(b.x, b.y) + 1e-12);
    }
  }
  EXPECT_LE(chain_gap(p, r), err + 1e-9);
}

TEST(Solve, SingularAndOutOfRangeHandlesFallBackToThirdOfChord) {
  // Zero tangents make the system singular.
  const std::vector<Point> p{{0, 0}, {1, 1}, {3, 0}};
  auto [c1, c2] = _solve(p, {0.0, 0.5, 1.0}, {0, 0}, {0, 0});
  EXPECT_EQ(c1, (Point{0, 0}));
  EXPECT_EQ(c2, (Point{3, 0}));
  // Tangents pointing backwards give negative least-squares lengths: replaced by chord / 3.
  const std::vector<Point> q{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  auto [d1, d2] = _solve(q, {0.0, 1 / 3.0, 2 / 3.0, 1.0}, {-1, 0}, {-1, 0});
  EXPECT_DOUBLE_EQ(d1.x, -1.0);
  EXPECT_DOUBLE_EQ(d2.x, 4.0);
}

TEST(Newton, ParametersStayOrderedAndPinnedAtTheEnds) {
  // Points listed against the direction of the curve push the Newton steps backwards.
  const std::vector<Point> p{{0, 0}, {9, 0}, {1, 0}, {8, 0}, {10, 0}};
  auto u = _newton(p, {0.1, 0.2, 0.5, 0.6, 0.7}, {0, 0}, {10 / 3.0, 0}, {20 / 3.0, 0}, {10, 0});
  ASSERT_EQ(u.size(), 5u);
  EXPECT_EQ(u.front(), 0.0);
  EXPECT_EQ(u.back(), 1.0);
  for (size_t i = 1; i < u.size(); ++i) EXPECT_GE(u[i], u[i - 1]);
  EXPECT_NEAR(u[1], 0.9, 1e-9);  // the straight cubic has t = x / 10
  EXPECT_NEAR(u[2], 0.9, 1e-9);  // 0.1 by Newton, raised to its predecessor
}

TEST(Newton, VanishingDenominatorKeepsTheParameter) {
  // A cubic that is one point: d1 = d2 = 0 everywhere.
  const std::vector<Point> p{{0, 0}, {1, 1}, {2, 2}};
  auto u = _newton(p, {0.0, 0.4, 1.0}, {5, 5}, {5, 5}, {5, 5}, {5, 5});
  EXPECT_EQ(u[1], 0.4);
}

TEST(Smooth, ShortRunsStayAndLongRunsAverageOnlyTheMiddle) {
  const int k = 2;
  std::vector<Point> p;
  for (int i = 0; i < 2 * k + 2; ++i) p.push_back({double(i * i), double(-i)});
  EXPECT_EQ(_smooth(p, k), p);  // n = 2k + 2
  p.push_back({50, 3});         // n = 2k + 3
  auto q = _smooth(p, k);
  ASSERT_EQ(q.size(), p.size());
  for (int i = 0; i < k; ++i) {
    EXPECT_EQ(q[i], p[i]);
    EXPECT_EQ(q[q.size() - 1 - i], p[p.size() - 1 - i]);
  }
  for (int i = k; i < int(p.size()) - k; ++i) {
    double sx = 0, sy = 0;
    for (int j = i - k; j <= i + k; ++j) sx += p[j].x, sy += p[j].y;
    EXPECT_NEAR(q[i].x, sx / 5, 1e-12);
    EXPECT_NEAR(q[i].y, sy / 5, 1e-12);
  }
}

TEST(Smooth, EvenPointsOnALineStayPut) {
  std::vector<Point> p;
  for (int i = 0; i < 20; ++i) p.push_back({0.5 * i + 1, 3.0 - 0.25 * i});
  auto q = _smooth(p, 3);
  for (size_t i = 0; i < p.size(); ++i) {
    EXPECT_NEAR(q[i].x, p[i].x, 1e-12);
    EXPECT_NEAR(q[i].y, p[i].y, 1e-12);
  }
}

}  // namespace
