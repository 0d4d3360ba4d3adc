#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "test_shapes.hpp"
#include "vexel_svg/contour/corner_select_detail.hpp"
#include "vexel_svg/contour/corners.hpp"
#include "vexel_svg/contour/sharpen.hpp"
#include "vexel_svg/contour/sharpen_detail.hpp"

using core::Point;
using core::Polyline;
using namespace vexel_svg::contour;

namespace {

using contour_test::circle;
using contour_test::pi;

// The square [0, side]^2 walked clockwise on screen from (0, 0), one point every `step`.
Polyline square(double side, double step) {
  Polyline P;
  const int m = static_cast<int>(std::lround(side / step));
  const Point start[4] = {{0, 0}, {side, 0}, {side, side}, {0, side}};
  const Point dir[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < m; ++i) P.push_back(start[k] + (side * i / m) * dir[k]);
  return P;
}

// The square [0, side]^2 with its corners rounded off (8 points per rounding; radius 0 keeps
// the corner sharp), sides sampled every 0.5, walked clockwise on screen from the end of the
// rounding at the top-left corner. Radii in the order top-right, bottom-right, bottom-left,
// top-left.
Polyline rounded_square(double side, std::array<double, 4> R) {
  Polyline P;
  const Point vertex[4] = {{side, 0}, {side, side}, {0, side}, {0, 0}};
  const Point dir[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  for (int k = 0; k < 4; ++k) {
    // The side from the rounding of the previous corner to the rounding of this one.
    const double r0 = R[(k + 3) % 4], r1 = R[k];
    const Point start = vertex[(k + 3) % 4] + r0 * dir[k];
    const double len = side - r0 - r1;
    const int m = static_cast<int>(std::lround(len / 0.5));
    for (int i = 0; i < m; ++i) P.push_back(start + (len * i / m) * dir[k]);
    if (r1 == 0) continue;
    const Point centre = vertex[k] - r1 * dir[k] + r1 * dir[(k + 1) % 4];
    for (int i = 0; i < 8; ++i) {
      const double a = -pi / 2 + k * pi / 2 + (pi / 2) * i / 8;
      P.push_back(centre + Point{r1 * std::cos(a), r1 * std::sin(a)});
    }
  }
  return P;
}
Polyline rounded_square(double side, double R) { return rounded_square(side, {R, R, R, R}); }

double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

TEST(FindCorners, Table) {
  struct Case {
    const char* name;
    Polyline P;
    double window, angle, conc;
    std::vector<int> want;
  };
  const Case cases[] = {
      {"square of 80", square(10, 0.5), 2, 1.0, 0.5, {0, 20, 40, 60}},
      {"shorter than six windows", square(10, 0.5), 7, 1.0, 0.5, {}},
      {"square of 8", square(10, 5), 2, 1.0, 0.5, {0, 2, 4, 6}},
      {"circle", circle(20, 100), 2, 0.3, 0.5, {}},
      {"seven points", Polyline{{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 10}, {5, 10}, {0, 10}},
       0.1, 0.1, 0.0, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_corners(c.P, c.window, c.angle, c.conc), c.want) << c.name;
}

TEST(FindCorners, SuppressionReachesExactlyReachPoints) {
  // Spacing 1 and window 2.5: reach = 2 points. Two right-angle steps of a staircase, `gap`
  // points apart, on an otherwise straight long outline.
  for (int gap : {2, 3}) {
    Polyline P;
    for (int i = 0; i <= 20; ++i) P.push_back({double(i), 0});
    for (int i = 1; i <= gap; ++i) P.push_back({20, double(i)});
    for (int i = 1; i <= 20; ++i) P.push_back({20 + double(i), double(gap)});
    for (int i = 1; i <= 30; ++i) P.push_back({40, gap + double(i)});
    for (int i = 1; i < 40; ++i) P.push_back({40 - double(i), gap + 30.0});
    for (int i = 0; i < 30 + gap; ++i) P.push_back({0, gap + 30.0 - i});
    const auto c = find_corners(P, 2.5, 1.0, 0.0);
    // Exactly `reach` points apart the weaker step corner is suppressed; one further it is not.
    EXPECT_EQ(std::count(c.begin(), c.end(), 20) + std::count(c.begin(), c.end(), 20 + gap),
              gap == 2 ? 1 : 2)
        << gap;
  }
}

TEST(Flank, StrayPointsOnlyNextToTheCorner) {
  // Corner at index 0; the forward side runs along y = 0 after `stray` points lifted by 1.
  auto outline = [](std::vector<int> lifted) {
    Polyline P{{0, 0}};
    for (int j = 1; j <= 12; ++j) {
      const bool up = std::find(lifted.begin(), lifted.end(), j) != lifted.end();
      P.push_back({double(j), up ? 1.0 : 0.0});
    }
    P.push_back({12, 12});
    P.push_back({0, 12});
    return P;
  };
  auto table = [](const Polyline& P) {
    std::vector<double> s{0};
    for (std::size_t i = 1; i <= P.size(); ++i) s.push_back(s.back() + dist(P[i % P.size()], P[i - 1]));
    return s;
  };
  const Polyline ok = outline({1, 2});
  const auto f = _flank(ok, table(ok), 0, +1, 100.0, 12, 0.5);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->k, 2);
  EXPECT_NEAR(f->u.x, 1.0, 1e-12);
  EXPECT_NEAR(f->u.y, 0.0, 1e-12);
  const Polyline bad = outline({1, 3});  // strays again after the straight run began
  EXPECT_FALSE(_flank(bad, table(bad), 0, +1, 100.0, 12, 0.5).has_value());
  // Too few points to walk.
  EXPECT_FALSE(_flank(ok, table(ok), 0, +1, 100.0, 5, 0.5).has_value());
}

TEST(SharpenCorners, RoundedSquareGetsItsSharpCorners) {
  const Polyline P = rounded_square(40, 1.0);
  const auto corners = find_corners(P, 4, 1.0, 0.5);
  ASSERT_EQ(corners.size(), 4u);
  const double tol = 0.2;
  const auto fix = sharpen_corners(P, corners, 4, 1.0, tol, 4);
  ASSERT_EQ(fix.size(), 4u);
  const Point sharp[4] = {{40, 0}, {40, 40}, {0, 40}, {0, 0}};
  const int n = static_cast<int>(P.size());
  for (int k = 0; k < 4; ++k) {
    const int c = corners[k];
    const CornerFix& f = fix.at(c);
    EXPECT_LT(dist(f.x, sharp[k]), 0.1) << c;
    // The points just outside the replaced run lie on the two sides.
    const Point a = P[(c - f.ka - 1 + n) % n], b = P[(c + f.kb + 1) % n];
    auto side_dist = [&](Point q) {
      return std::min({std::abs(q.x - 0), std::abs(q.x - 40), std::abs(q.y - 0), std::abs(q.y - 40)});
    };
    EXPECT_LE(side_dist(a), tol) << c;
    EXPECT_LE(side_dist(b), tol) << c;
  }
}

TEST(SharpenCorners, Refusals) {
  const Polyline P = rounded_square(40, 1.0);
  const auto corners = find_corners(P, 4, 1.0, 0.5);
  EXPECT_TRUE(sharpen_corners(P, corners, 4, 1.0, 0.2, 0.0).empty());   // no radius
  EXPECT_TRUE(sharpen_corners(P, {}, 4, 1.0, 0.2, 4).empty());          // no corners
  EXPECT_TRUE(sharpen_corners(Polyline(P.begin(), P.begin() + 7), {0}, 4, 1.0, 0.2, 4).empty());
  EXPECT_TRUE(sharpen_corners(Polyline(9, Point{1, 1}), {0}, 4, 1.0, 0.2, 4).empty());
  // The sharp corner lies about 0.4 from the rounded one: too far for a radius of 0.3.
  EXPECT_TRUE(sharpen_corners(P, corners, 4, 1.0, 0.2, 0.3).empty());
  // A circle has no straight flanks.
  EXPECT_TRUE(sharpen_corners(circle(6, 60), {0, 30}, 2, 1.0, 0.2, 4).empty());
  // Neighbouring corners fewer than 8 index steps away leave too short a flank.
  const Polyline sq = square(40, 0.5);
  EXPECT_EQ(sharpen_corners(sq, {0, 80, 160, 240}, 4, 1.0, 0.2, 4).size(), 4u);
  EXPECT_EQ(sharpen_corners(sq, {0, 7, 80, 160, 240}, 4, 1.0, 0.2, 4).count(0), 0u);
}

TEST(CornersAndFixes, WithoutAngleOrSharpening) {
  const Polyline P = rounded_square(40, 1.0);
  EXPECT_EQ(_corners_and_fixes(P, 4, 0.0, 0.5, 0.2, 4), CornerChoice{});
  const CornerChoice plain = _corners_and_fixes(P, 4, 1.0, 0.5, 0.2, 0.0);
  EXPECT_EQ(plain.corners, find_corners(P, 4, 1.0, 0.5));
  EXPECT_TRUE(plain.fixes.empty());
}

TEST(CornersAndFixes, SoftCornersKeptOnlyWhenFixed) {
  // Rounded at 2.5, the corners are too soft for the strict concentration but soft candidates
  // that sharpening rebuilds.
  const Polyline P = rounded_square(40, 2.5);
  ASSERT_TRUE(find_corners(P, 4, 1.0, 0.5).empty());
  const auto soft = find_corners(P, 4, 1.0, 0.5 * SHARPEN_CONC);
  ASSERT_EQ(soft.size(), 4u);
  const CornerChoice got = _corners_and_fixes(P, 4, 1.0, 0.5, 0.5, 4);
  EXPECT_EQ(got.corners, soft);
  EXPECT_EQ(got.fixes.size(), 4u);
  // With a radius too small to rebuild them, the soft corners are all dropped.
  EXPECT_EQ(_corners_and_fixes(P, 4, 1.0, 0.5, 0.5, 0.05), CornerChoice{});
}

TEST(CornersAndFixes, StrictCornerStaysWithoutFix) {
  // A lens of two circular arcs: sharp tips, but curved flanks that cannot be sharpened.
  Polyline P;
  const double r = 5, h = 3;  // arcs of radius 5 through (+-4, 0)
  for (int i = 0; i < 40; ++i) {
    const double a = std::asin(4 / r) * (1 - 2.0 * i / 40);
    P.push_back({-r * std::sin(a) * -1, h - r * std::cos(a)});
  }
  for (int i = 0; i < 40; ++i) {
    const double a = std::asin(4 / r) * (1 - 2.0 * i / 40);
    P.push_back({-r * std::sin(a), -h + r * std::cos(a)});
  }
  const auto strict = find_corners(P, 3.0, 1.0, 0.5);
  ASSERT_FALSE(strict.empty());
  const CornerChoice got = _corners_and_fixes(P, 3.0, 1.0, 0.5, 0.2, 4);
  EXPECT_EQ(got.corners, strict);
  EXPECT_TRUE(got.fixes.empty());
}

TEST(CornersAndFixes, StrictAndSoftCornersTogether) {
  // Top-left sharp (a strict corner at index 0), the others rounded at 2.5 (soft candidates).
  const Polyline P = rounded_square(40, {2.5, 2.5, 2.5, 0.0});
  const auto strict = find_corners(P, 4, 1.0, 0.5);
  ASSERT_EQ(strict, std::vector<int>{0});
  const CornerChoice got = _corners_and_fixes(P, 4, 1.0, 0.5, 0.5, 4);
  ASSERT_EQ(got.corners.size(), 4u);
  EXPECT_EQ(got.corners[0], 0);
  EXPECT_EQ(got.fixes.size(), 4u);
  // The sharp corner is rebuilt on itself.
  EXPECT_LT(dist(got.fixes.at(0).x, P[0]), 1e-9);
  EXPECT_EQ(got.fixes.at(0).ka, 0);
  EXPECT_EQ(got.fixes.at(0).kb, 0);
}
