#include <gtest/gtest.h>

#include <cmath>

#include "lines_shapes.hpp"
#include "vexel_svg/contour/assemble.hpp"
#include "vexel_svg/contour/assemble_detail.hpp"

namespace vc = vexel_svg::contour;
using core::Point;
using core::Segment;

namespace {
constexpr double kPi = 3.141592653589793;

core::Polyline straight(Point a, Point b, int n) {
  core::Polyline P;
  for (int i = 0; i < n; ++i) P.push_back(a + (b - a) * (static_cast<double>(i) / (n - 1)));
  return P;
}

}  // namespace

TEST(LinesCurve, ShortOrTinyGapsAreOneLine) {
  const Point e{3, 4};
  // Three points, even with both tangents given; or a length under 1.0.
  EXPECT_EQ(vc::_curve({{0, 0}, {1, 1}, {2, 2}}, {0, 0}, e, Point{1, 0}, Point{0, 1}, 0.5, 0, 3, 0.1),
            (std::vector<Segment>{Segment::line(e)}));
  EXPECT_EQ(vc::_curve({{0, 0}, {0.1, 0.2}, {0.2, 0.1}, {0.3, 0.3}, {0.4, 0}}, {0, 0}, {0.5, 0}, Point{1, 0},
                       Point{1, 0}, 0.5, 0, 3, 0.1),
            (std::vector<Segment>{Segment::line({0.5, 0})}));
  // No points at all, or a single point: straight to the end.
  EXPECT_EQ(vc::_curve({}, {0, 0}, e, std::nullopt, std::nullopt, 0.5, 0, 3, 0.1),
            (std::vector<Segment>{Segment::line(e)}));
  EXPECT_EQ(vc::_curve({{9, 9}}, {0, 0}, e, std::nullopt, std::nullopt, 0.5, 0, 3, 0.1),
            (std::vector<Segment>{Segment::line(e)}));
  // Both ends free and straight within err: one line.
  const auto P = straight({0, 0}, {10, 0}, 11);
  EXPECT_EQ(vc::_curve(P, {0, 0}, {10, 0}, std::nullopt, std::nullopt, 0.5, 0, 3, 0.1),
            (std::vector<Segment>{Segment::line({10, 0})}));
  // Free tangents that cannot be estimated (all points equal): one line.
  EXPECT_EQ(vc::_curve(core::Polyline(6, Point{2, 2}), {2, 2}, {2, 2}, std::nullopt, std::nullopt, 0.5, 0, 3, 0.1),
            (std::vector<Segment>{Segment::line({2, 2})}));
}

TEST(LinesAssemble, PiecesWithoutRuns) {
  const auto P = straight({0, 0}, {20, 10}, 12);
  for (const bool closed : {false, true}) {
    const auto sp = vc::_assemble(P, {}, closed, 0.5, 0, 3, 0.1, 0.5);
    EXPECT_EQ(sp.start, P.front());
    EXPECT_EQ(sp.segs, (std::vector<Segment>{Segment::line(P.back())}));
  }
}

TEST(LinesAssemble, OpenPieceRunsAtTheEnds) {
  // A run from index 0 to the last point: the leading gap is one point, no trailing curve.
  core::Polyline P = straight({0, 0.1}, {20, 0.1}, 21);
  const vc::LineRun r{0, 20, {0, 0}, {20, 0}, {1, 0}};
  const auto sp = vc::_assemble(P, {r}, false, 0.5, 0, 3, 0.1, 0.0);
  EXPECT_EQ(sp.start, P.front());
  EXPECT_EQ(sp.segs, (std::vector<Segment>{Segment::line({0, 0}), Segment::line({20, 0})}));
  // A run in the middle of a straight piece: straight gaps on both sides (3 points or fewer).
  const vc::LineRun mid{2, 18, {2, 0.1}, {18, 0.1}, {1, 0}};
  const auto sp2 = vc::_assemble(P, {mid}, false, 0.5, 0, 3, 0.1, 0.0);
  EXPECT_EQ(sp2.segs, (std::vector<Segment>{Segment::line({2, 0.1}), Segment::line({18, 0.1}),
                                            Segment::line({20, 0.1})}));
}

TEST(LinesAssemble, ClosedRoundedSquareGetsFourFilletArcs) {
  const auto [P, runs] = lines_test::rounded_square();
  const auto sp = vc::_assemble(P, runs, true, 0.5, 0, 3, 0.1, 0.01);
  ASSERT_EQ(sp.segs.size(), 8u);
  for (size_t k = 0; k < 8; ++k) EXPECT_EQ(sp.segs[k].kind, k % 2 == 0 ? 'L' : 'C') << k;
  lines_test::expect_near(sp.start, {-4, -14});
  EXPECT_EQ(sp.segs.back().p, sp.start);  // ends exactly on its start
  lines_test::expect_near(sp.segs[0].p, {4, -14});
  lines_test::expect_near(sp.segs[1].p, {14, -4});
  // The caller's runs are unchanged.
  EXPECT_EQ(runs[0].a, (Point{-4, -14}));
  // Without fillets the gaps are fitted curves between the runs' own ends.
  const auto plain = vc::_assemble(P, runs, true, 0.5, 0, 3, 0.1, 0.0);
  EXPECT_EQ(plain.start, runs[0].a);
  EXPECT_EQ(plain.segs.front(), Segment::line(runs[0].b));
  EXPECT_EQ(plain.segs.back().p, runs[0].a);
}

TEST(LinesAssemble, ClosedPieceWithOneRunPairsItWithItself) {
  auto [P, runs] = lines_test::rounded_square();
  const auto sp = vc::_assemble(P, {runs[0]}, true, 0.5, 0, 3, 0.1, 0.01);
  EXPECT_EQ(sp.start, runs[0].a);
  ASSERT_GE(sp.segs.size(), 2u);
  EXPECT_EQ(sp.segs[0], Segment::line(runs[0].b));
  EXPECT_EQ(sp.segs.back().p, runs[0].a);
}

TEST(LinesAssemble, NearlyOppositeRunsAreMadeParallelThenFilleted) {
  // An open U: along y = 0 toward +x, a half circle of radius 2 about (0, 2), back along y = 4.
  core::Polyline P;
  for (int k = 0; k <= 20; ++k) P.push_back({-20.0 + k, 0});
  for (int k = 1; k < 6; ++k) P.push_back({2 * std::sin(k * kPi / 6), 2 - 2 * std::cos(k * kPi / 6)});
  for (int k = 0; k <= 20; ++k) P.push_back({-1.0 * k, 4});
  const int last = static_cast<int>(P.size()) - 1;
  const vc::LineRun A{1, 20, {-19, 0}, {0, 0}, {1, 0}};
  // The return run as detected 2 degrees off, turned about its midpoint (-9.5, 4).
  const Point u{-std::cos(2 * kPi / 180), -std::sin(2 * kPi / 180)};
  const Point mid{-9.5, 4};
  const vc::LineRun B{26, last - 1, mid - u * 9.5, mid + u * 9.5, u};
  // The common direction snaps to (1, 0), so B turns by 2 degrees: its ends shift 9.5 sin 2 = 0.33.
  const auto sp = vc::_assemble(P, {A, B}, false, 0.3, 0.0, 3.0, 0.05, 0.4);
  // Leading line, run A, two quarter cubics of the U-turn, run B, trailing line.
  ASSERT_EQ(sp.segs.size(), 6u);
  EXPECT_TRUE(sp.segs[1].is_line());
  lines_test::expect_near(sp.segs[1].p, {0, 0});  // the tangent point, at the fitted centre's x
  EXPECT_TRUE(sp.segs[2].is_cubic() && sp.segs[3].is_cubic());
  lines_test::expect_near(sp.segs[3].p, {0, 4});
  EXPECT_EQ(sp.segs[4], Segment::line({-19, 4}));  // exactly parallel to A now
  EXPECT_EQ(sp.segs[5], Segment::line(P.back()));
  // A shift beyond the tolerance, or no arc tolerance at all, leaves the runs as detected.
  for (const double tol : {0.3, 0.0}) {
    const auto plain = vc::_assemble(P, {A, B}, false, 0.3, 0.0, 3.0, 0.05, tol);
    EXPECT_NE(std::find(plain.segs.begin(), plain.segs.end(), Segment::line(B.b)), plain.segs.end()) << tol;
  }
}
