#include <gtest/gtest.h>

#include <cmath>

#include "lines_shapes.hpp"
#include "vexel_svg/contour/parallel.hpp"
#include "vexel_svg/contour/parallel_detail.hpp"

namespace vc = vexel_svg::contour;
using core::Point;

namespace {
constexpr double kPi = 3.141592653589793;
double rad(double d) { return d * kPi / 180.0; }
Point dir(double deg) { return {std::cos(rad(deg)), std::sin(rad(deg))}; }

// A record from midpoint `m`, direction angle `deg` and length `len`.
vc::LineRecord rec(Point m, double deg, double len, int i0 = 0, int i1 = 1) {
  vc::LineRecord r;
  r.i0 = i0;
  r.i1 = i1;
  r.u = dir(deg);
  r.a = m - r.u * (len / 2);
  r.b = m + r.u * (len / 2);
  return r;
}
}  // namespace

TEST(LinesMakeParallel, LongerRunLeadsWhenLengthsDiffer) {
  // 10 vs 5: A's direction; 5 vs 10: the reverse of B's.
  vc::LineRecord A = rec({0, 0}, 30, 10), B = rec({0, 5}, 30 + 180 + 5, 5);
  vc::make_parallel(A, B);
  lines_test::expect_near(A.u, dir(30));
  lines_test::expect_near(B.u, dir(210));
  lines_test::expect_near((B.a + B.b) / 2.0, {0, 5});
  EXPECT_NEAR(std::hypot(B.b.x - B.a.x, B.b.y - B.a.y), 5.0, 1e-9);

  A = rec({0, 0}, 30, 5);
  B = rec({0, 5}, 215, 10);
  vc::make_parallel(A, B);
  lines_test::expect_near(A.u, dir(35));
  lines_test::expect_near(B.u, dir(215));
  lines_test::expect_near((A.a + A.b) / 2.0, {0, 0});
}

TEST(LinesMakeParallel, SimilarLengthsMeetHalfwayAndSnapToAxes) {
  vc::LineRecord A = rec({0, 0}, 0, 10), B = rec({3, 8}, 184, 7);
  vc::make_parallel(A, B);
  lines_test::expect_near(A.u, dir(2));
  lines_test::expect_near(B.u, dir(182));
  lines_test::expect_near(A.b - A.a, dir(2) * 10.0);

  A = rec({0, 0}, 0.5, 10);
  B = rec({3, 8}, 180.6, 9);
  vc::make_parallel(A, B);
  EXPECT_EQ(A.u, (Point{1, 0}));
  EXPECT_EQ(B.u, (Point{-1, 0}));
  EXPECT_EQ(A.a.y, A.b.y);
  EXPECT_EQ(B.a.y, B.b.y);
}

TEST(LinesMakeParallel, NothingChangesWithoutDirectionOrBeyondTheShift) {
  // Same direction, similar length: the mean of A.u and -B.u has no length.
  const vc::LineRecord A0 = rec({0, 0}, 20, 10, 3, 9), B0 = rec({5, 5}, 20, 9, 12, 20);
  vc::LineRecord A = A0, B = B0;
  vc::make_parallel(A, B);
  EXPECT_EQ(A.a, A0.a);
  EXPECT_EQ(B.u, B0.u);

  // Half-length 50 turned by 1 degree shifts its ends by 50 sin 1 = 0.873.
  for (const auto& [max_shift, changes] : {std::pair{0.8, false}, std::pair{0.9, true}, std::pair{0.0, true}}) {
    A = rec({0, 0}, 0, 100, 1, 2);
    B = rec({0, 10}, 180, 30, 5, 6);  // 30 < 0.6 * 100: A's direction, after a 1 degree turn of A
    A.u = dir(1);
    A.a = Point{0, 0} - A.u * 50.0;
    A.b = Point{0, 0} + A.u * 50.0;
    // The common direction is A.u = 1 degree, snapped to (1, 0): A turns by 1 degree.
    const vc::LineRecord before = A;
    vc::make_parallel(A, B, max_shift);
    EXPECT_EQ(!(A.a == before.a), changes) << max_shift;
    EXPECT_EQ(A.i0, 1);
    EXPECT_EQ(B.i1, 6);
  }
  // A zero-length run keeps its point and takes the direction.
  A = rec({0, 0}, 0, 10);
  B = rec({2, 2}, 200, 0);
  vc::make_parallel(A, B);
  EXPECT_EQ(B.a, B.b);
  lines_test::expect_near(B.a, {2, 2});
  lines_test::expect_near(B.u, {-1, 0});
}

TEST(LinesGapPoints, SlicesAndWrapsOnceOverTheClosingPoint) {
  core::Polyline piece;
  for (int k = 0; k < 20; ++k) piece.push_back({static_cast<double>(k), 0});
  piece.push_back(piece[0]);  // 21 rows, row 20 repeats row 0
  auto xs = [](const core::Polyline& P) {
    std::vector<double> v;
    for (const auto& p : P) v.push_back(p.x);
    return v;
  };
  vc::LineRecord A, B;
  A.i1 = 7;
  B.i0 = 10;
  EXPECT_EQ(xs(vc::_gap_points(piece, A, B, false)), (std::vector<double>{7, 8, 9, 10}));
  B.i0 = 7;
  EXPECT_EQ(xs(vc::_gap_points(piece, A, B, false)).size(), 1u);
  B.i0 = 6;
  EXPECT_TRUE(vc::_gap_points(piece, A, B, false).empty());
  A.i1 = 17;
  B.i0 = 3;
  EXPECT_EQ(xs(vc::_gap_points(piece, A, B, true)), (std::vector<double>{17, 18, 19, 0, 1, 2, 3}));
  B.i0 = 0;
  EXPECT_EQ(xs(vc::_gap_points(piece, A, B, true)), (std::vector<double>{17, 18, 19, 0}));
}
