#include <gtest/gtest.h>

#include <cmath>

#include "vexel_svg/contour/clean.hpp"
#include "vexel_svg/contour/clean_detail.hpp"

namespace vc = vexel_svg::contour;
using core::Point;
using core::Segment;

namespace {
Segment L(double x, double y) { return Segment::line({x, y}); }
Segment C(Point a, Point b, Point e) { return Segment::cubic(a, b, e); }

}  // namespace

TEST(LinesMergeShortRuns, EarlyExitsAndPlainRuns) {
  // Two segments, however short; all short: unchanged.
  const std::vector<Segment> two = {L(0.1, 0), L(0.2, 0)};
  EXPECT_EQ(vc::_merge_short_runs({0, 0}, two, 1.0, 0.3, true).segs, two);
  const std::vector<Segment> tiny = {L(0.1, 0), L(0.1, 0.1), L(0, 0)};
  EXPECT_EQ(vc::_merge_short_runs({0, 0}, tiny, 1.0, 0.3, true).segs, tiny);

  struct Case {
    std::vector<Segment> segs;
    std::vector<Segment> want;
  };
  const Case cases[] = {
      // Three short collinear segments between long ones: one line.
      {{L(10, 0), L(10.5, 0.01), L(11, 0), L(11.5, 0), L(20, 0)}, {L(10, 0), L(11.5, 0), L(20, 0)}},
      // Junction beyond tol: kept.
      {{L(10, 0), L(10.5, 0.5), L(11, 0), L(20, 0)}, {L(10, 0), L(10.5, 0.5), L(11, 0), L(20, 0)}},
      // Junction exactly at tol (0.25): merged.
      {{L(10, 0), L(10.5, 0.25), L(11, 0), L(20, 0)}, {L(10, 0), L(11, 0), L(20, 0)}},
      // A single short segment: kept.
      {{L(10, 0), L(10.5, 0), L(20, 0)}, {L(10, 0), L(10.5, 0), L(20, 0)}},
      // A short run that returns to its start: kept.
      {{L(10, 0), L(10.5, 0), L(10, 0), L(20, 0)}, {L(10, 0), L(10.5, 0), L(10, 0), L(20, 0)}},
      // A short cubic inside a qualifying run goes with it.
      {{L(10, 0), C({10, 3}, {11, 3}, {10.5, 0}), L(11, 0), L(20, 0)}, {L(10, 0), L(11, 0), L(20, 0)}},
  };
  for (const auto& k : cases) {
    const auto sp = vc::_merge_short_runs({0, 0}, k.segs, 1.0, 0.25, true);
    EXPECT_EQ(sp.start, (Point{0, 0}));
    EXPECT_EQ(sp.segs, k.want);
  }
}

TEST(LinesMergeShortRuns, RingRotatesTheWrappingRunButAnOpenChainDoesNot) {
  // Ring from (0,0): two short segments, long sides, and a short last one, all along y = 0 near
  // the start.
  const std::vector<Segment> ring = {L(0.4, 0), L(0.8, 0), L(10, 0), L(10, 10), L(-0.4, 10), L(-0.4, 0), L(0, 0)};
  const auto sp = vc::_merge_short_runs({0, 0}, ring, 1.0, 0.3, true);
  EXPECT_EQ(sp.start, (Point{-0.4, 0}));  // the former start of the last segment
  ASSERT_EQ(sp.segs.size(), 5u);
  EXPECT_EQ(sp.segs.front(), L(0.8, 0));
  EXPECT_EQ(sp.segs.back(), L(-0.4, 0));
  // The last segment short but the first not: no rotation.
  const std::vector<Segment> ring2 = {L(10, 0), L(10, 10), L(0, 10), L(0, 0.5), L(0, 0)};
  EXPECT_EQ(vc::_merge_short_runs({0, 0}, ring2, 1.0, 0.3, true).start, (Point{0, 0}));
  // The same segments as an open chain keep their start and end.
  const auto open = vc::_merge_short_runs({0, 0}, ring, 1.0, 0.3, false);
  EXPECT_EQ(open.start, (Point{0, 0}));
  EXPECT_EQ(open.segs.front(), L(0.8, 0));
  EXPECT_EQ(open.segs.back().p, (Point{0, 0}));
}

TEST(LinesCleanSegments, NothingToDo) {
  const std::vector<Segment> sq = {L(10, 0), L(10, 10), L(0, 10), L(0, 0)};
  EXPECT_EQ(vc::clean_segments({0, 0}, sq, 0.0, true).segs, sq);
  const std::vector<Segment> one = {L(0.1, 0)};
  EXPECT_EQ(vc::clean_segments({0, 0}, one, 5.0, true).segs, one);
  const std::vector<Segment> two = {L(0.1, 0), L(0, 0)};
  EXPECT_EQ(vc::clean_segments({0, 0}, two, 5.0, true).segs, two);
  // A short segment between two lines that run back on each other goes; then two are left.
  const auto three = vc::clean_segments({0, 0}, {L(100, 0), L(100.5, 0), L(0, 0)}, 2.0, true);
  EXPECT_EQ(three.segs, (std::vector<Segment>{L(100, 0), L(0, 0)}));
}

TEST(LinesCleanSegments, CutCornerBecomesTheIntersection) {
  // Square of side 100 whose corner at (100, 0) is cut by a line of length 1.
  const double d = 1.0 / std::sqrt(2.0);
  const std::vector<Segment> segs = {L(100 - d, 0), L(100, d), L(100, 100), L(0, 100), L(0, 0)};
  const auto sp = vc::clean_segments({0, 0}, segs, 2.0, true);
  ASSERT_EQ(sp.segs.size(), 4u);
  EXPECT_NEAR(sp.segs[0].p.x, 100.0, 1e-9);
  EXPECT_NEAR(sp.segs[0].p.y, 0.0, 1e-9);
  EXPECT_EQ(sp.segs[1], L(100, 100));
  EXPECT_EQ(sp.start, (Point{0, 0}));
}

TEST(LinesCleanSegments, ShallowBendDropsTheShortLine) {
  // Lines about 5.7 degrees apart: no corner; the short line goes and the next line starts at the
  // end of the one before.
  const std::vector<Segment> segs = {L(50, 0), L(51, 0.05), L(100, 5), L(100, 100), L(0, 100), L(0, 0)};
  const auto sp = vc::clean_segments({0, 0}, segs, 2.0, true);
  ASSERT_EQ(sp.segs.size(), 5u);
  EXPECT_EQ(sp.segs[0], L(50, 0));
  EXPECT_EQ(sp.segs[1], L(100, 5));
}

TEST(LinesCleanSegments, CubicIsStretchedWithinTheBudget) {
  // A cubic followed by short lines bending away: its end and second handle move together until
  // the accumulated movement would exceed the minimum.
  const std::vector<Segment> segs = {C({30, -20}, {70, -20}, {100, 0}), L(101.5, 0.8), L(102.5, 2.6),
                                     L(100, 100), L(0, 100), L(0, 0)};
  const auto sp = vc::clean_segments({0, 0}, segs, 2.0, true);
  ASSERT_GE(sp.segs.size(), 4u);
  const Segment& c = sp.segs[0];
  ASSERT_TRUE(c.is_cubic());
  EXPECT_EQ(c.p, (Point{101.5, 0.8}));
  EXPECT_EQ(c.c1, (Point{30, -20}));
  EXPECT_EQ(c.c2, (Point{71.5, -19.2}));
  // |(1.5, 0.8)| = 1.7; one more stretch by |(1, 1.8)| = 2.06 would exceed 2.0: it stays.
  EXPECT_EQ(sp.segs[1], L(102.5, 2.6));
}

TEST(LinesCleanSegments, RingKeepsEndingOnItsStart) {
  // Short first segment: the last one is stretched and the start follows it.
  const std::vector<Segment> segs = {L(0.8, 0.6), C({30, -20}, {70, -20}, {100, 0}), L(100, 100),
                                     C({60, 120}, {30, 120}, {0, 100}), C({-10, 60}, {-10, 30}, {0, 0})};
  const auto sp = vc::clean_segments({0, 0}, segs, 2.0, true);
  EXPECT_EQ(sp.segs.size(), 4u);
  EXPECT_EQ(sp.start, (Point{0.8, 0.6}));
  EXPECT_EQ(sp.segs.back().p, sp.start);
  // Short last segment: its predecessor is stretched onto the start.
  const std::vector<Segment> segs2 = {L(100, 0), L(100, 100), C({60, 120}, {0, 60}, {0.5, 1.2}), L(0, 0)};
  const auto sp2 = vc::clean_segments({0, 0}, segs2, 2.0, true);
  ASSERT_EQ(sp2.segs.size(), 3u);
  EXPECT_EQ(sp2.segs.back().p, (Point{0, 0}));
  EXPECT_EQ(sp2.start, (Point{0, 0}));
}

TEST(LinesCleanSegments, MinimumIsCappedByTheOutlineLength) {
  // A 12 x 12 square (length 48) with one side split 9.5 + 2.5: with min_len 5 the effective
  // minimum is 2.0, so the 2.5 piece stays; on a 100 x 100 square it goes.
  const std::vector<Segment> small = {L(9.5, 0), L(12, 0), L(12, 12), L(0, 12), L(0, 0)};
  EXPECT_EQ(vc::clean_segments({0, 0}, small, 5.0, true).segs.size(), 5u);
  const std::vector<Segment> big = {L(97.5, 0), L(100, 0), L(100, 100), L(0, 100), L(0, 0)};
  EXPECT_EQ(vc::clean_segments({0, 0}, big, 5.0, true).segs.size(), 4u);
}

TEST(LinesCleanSegments, OpenChainKeepsBothEndPoints) {
  // Short first, inner and last segments; a ring would absorb the first into the last.
  const std::vector<Segment> chain = {L(0.5, 0.5), L(40, 0.5), L(40.3, 1.5), L(80, 10), C({90, 20}, {95, 25}, {100, 30}),
                                      L(100.6, 30.4)};
  const auto sp = vc::clean_segments({0, 0}, chain, 2.0, false);
  EXPECT_EQ(sp.start, (Point{0, 0}));
  EXPECT_EQ(sp.segs.back().p, (Point{100.6, 30.4}));
  EXPECT_LT(sp.segs.size(), chain.size());
  const auto ring = vc::clean_segments({0, 0}, chain, 2.0, true);
  EXPECT_NE(ring.start, (Point{0, 0}));  // what the open mode protects against
}
