#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fair_shapes.hpp"
#include "vexel_svg/fair/fair.hpp"
#include "vexel_svg/fair/fair_detail.hpp"

using core::Point;
using core::Segment;
using namespace vexel_svg::fair;
using fair_test::arc;
using fair_test::pi;

namespace {

// Lines along y = 0 from x = 0, each `len` long, with the interior points lifted by `lift`.
std::vector<FairSegment> wavy(int n, double len, double lift, Point from = {0, 0}) {
  std::vector<FairSegment> f;
  Point cur = from;
  for (int k = 1; k <= n; ++k) {
    const Point nxt{from.x + k * len, from.y + (k == n ? 0.0 : (k % 2 ? lift : 0.0))};
    f.push_back(FairSegment::line(cur, nxt));
    cur = nxt;
  }
  return f;
}

TEST(PieceOut, OneLineStaysWhateverTheTolerances) {
  const std::vector<FairSegment> piece{FairSegment::line({0, 0}, {50, 0})};
  for (double st : {0.0, 1.0, 5.0})
    for (double ct : {0.0, 1.0})
      EXPECT_EQ(_piece_out(piece, st, ct, 0.0, 0.02), _plain(piece));
}

TEST(PieceOut, StraightEnoughPieceBecomesOneLine) {
  // A cubic bulging 0.75 * 1.5 = 1.125 off a chord of 100: within 1.2 (0.012 * 100) and 1.5.
  const std::vector<FairSegment> flat{FairSegment::cubic({0, 0}, {30, 1.5}, {70, 1.5}, {100, 0})};
  EXPECT_EQ(_piece_out(flat, 1.5, 0.0, 0.0, 0.02), (std::vector{Segment::line({100, 0})}));
  // The same with a bulge of 1.5 (over 1.2) or no straightening stays a cubic.
  const std::vector<FairSegment> bent{FairSegment::cubic({0, 0}, {30, 2}, {70, 2}, {100, 0})};
  EXPECT_EQ(_piece_out(bent, 1.5, 0.0, 0.0, 0.02), _plain(bent));
  EXPECT_EQ(_piece_out(flat, 0.0, 0.0, 0.0, 0.02), _plain(flat));
  // Chord 200: the limit is straight_tol itself (1.5 < 2.4).
  const std::vector<FairSegment> wide{FairSegment::cubic({0, 0}, {60, 2.6}, {140, 2.6}, {200, 0})};
  EXPECT_EQ(_piece_out(wide, 1.5, 0.0, 0.0, 0.02), _plain(wide));  // bulge 1.95 > 1.5
}

TEST(PieceOut, RefitsManyCubicsOfOneArc) {
  const auto piece = arc({0, 0}, 10, 0, pi / 2, 8);
  const auto out = _piece_out(piece, 0.0, 0.5, 0.0, 0.04);
  ASSERT_FALSE(out.empty());
  EXPECT_LT(out.size(), 8u);
  EXPECT_EQ(out.back().p, piece.back().end());
  // Two cubics are never refitted.
  const auto two = arc({0, 0}, 50, 0, pi / 2, 2);
  EXPECT_EQ(_piece_out(two, 0.0, 0.5, 0.0, 0.04), _plain(two));
}

TEST(Refit, RefusesWhatItCannotImprove) {
  const auto piece = arc({0, 0}, 10, 0, pi / 2, 4);
  const auto P = _sample(piece);
  // A fit within tolerance with fewer cubics, ending on the piece's end, starting after it.
  const auto ok = _refit(piece, P, 0.5, 0.0, 0.04);
  ASSERT_TRUE(ok.has_value());
  EXPECT_LT(ok->size(), 4u);
  EXPECT_EQ(ok->back().p, piece.back().end());

  // The point sets are compared point to point, 17 per fitted cubic: one cubic over a long arc
  // leaves samples between its points farther than 1.25 * curve_tol away.
  const auto longer = arc({0, 0}, 50, 0, pi / 2, 4);
  EXPECT_FALSE(_refit(longer, _sample(longer), 0.5, 0.0, 0.04).has_value());

  // One cubic: the fitter always needs at least one, so never fewer.
  const auto one = arc({0, 0}, 50, 0, pi / 2, 1);
  EXPECT_FALSE(_refit(one, _sample(one), 0.5, 0.0, 0.04).has_value());

  // No start direction: nothing is fitted.
  auto flat_start = piece;
  flat_start[0].pts[1] = flat_start[0].pts[0];
  flat_start[0].pts[2] = flat_start[0].pts[0];
  EXPECT_FALSE(_refit(flat_start, _sample(flat_start), 0.5, 0.0, 0.04).has_value());

  // A tiny tolerance needs as many cubics as there are (or misses the samples).
  const auto wavy4 = std::vector<FairSegment>{
      FairSegment::cubic({0, 0}, {5, 10}, {10, 10}, {15, 0}),
      FairSegment::cubic({15, 0}, {20, -10}, {25, -10}, {30, 0}),
      FairSegment::cubic({30, 0}, {35, 10}, {40, 10}, {45, 0}),
      FairSegment::cubic({45, 0}, {50, -10}, {55, -10}, {60, 0})};
  EXPECT_FALSE(_refit(wavy4, _sample(wavy4), 0.01, 0.0, 0.04).has_value());
}

TEST(StraightRuns, LongestAcceptableRunWins) {
  // 10 lines of 10 along y = 0 with lifts of 0.3: one run, one line.
  const auto piece = wavy(10, 10, 0.3);
  EXPECT_EQ(_straight_runs(piece, 1.0), (std::vector{Segment::line({100, 0})}));
  // Too short for RUN_MIN * straight_tol (20 * 1.5 = 30 > 25): nothing changes.
  const auto shortp = wavy(5, 5, 0.05);
  EXPECT_EQ(_straight_runs(shortp, 1.5), _plain(shortp));
}

TEST(StraightRuns, RunMustJoinItsNeighbours) {
  // A line going up and right, then a straight run along y = 0 of 10 segments, then a cubic.
  std::vector<FairSegment> piece{FairSegment::line({-10, -4}, {0, 0})};
  for (const auto& s : wavy(10, 10, 0.2)) piece.push_back(s);
  piece.push_back(FairSegment::cubic({100, 0}, {110, 0}, {120, 5}, {130, 20}));
  // The incoming line turns by 21.8 degrees (> 10) onto the run: the run is not accepted from
  // index 0 (it would include that line's bend), nor from 1 (bad join), so it starts at 2.
  const auto out = _straight_runs(piece, 0.5);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[0], Segment::line({0, 0}));
  EXPECT_EQ(out[1], Segment::line({10, 0.2}));
  EXPECT_EQ(out[2], Segment::line({100, 0}));
  EXPECT_EQ(out.back(), _plain(std::vector{piece.back()}).front());
}

}  // namespace
