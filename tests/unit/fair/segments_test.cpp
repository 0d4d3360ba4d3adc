/*
 * Checks the steps between a core outline and the fairing passes: a start point and its segments
 * become FairSegments that each carry their own start, which are then measured for end directions,
 * sample points and distance from their chord, and finally turned back into plain segments.
 * Results are compared exactly, except for directions that involve a square root.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "vexel_svg/fair/fair.hpp"
#include "vexel_svg/fair/fair_detail.hpp"

using core::Point;
using core::Segment;
using namespace vexel_svg::fair;

namespace {

TEST(Segments, DropsLinesOfNoLengthButKeepsEveryCubic) {
  EXPECT_TRUE(_segments({0, 0}, {}).empty());
  const auto a = _segments({0, 0}, {Segment::line({0, 0}), Segment::line({10, 0})});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], FairSegment::line({0, 0}, {10, 0}));

  // A line 1e-10 long is dropped, and the next FairSegment starts at its end.
  const auto b = _segments({5, 5}, {Segment::line({5 + 1e-10, 5}), Segment::line({9, 5})});
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].start(), (Point{5 + 1e-10, 5}));

  // All four points coincide, yet the cubic stays in the list, so code that asks for its tangents
  // must be ready for both to be empty.
  const auto c = _segments({1, 1}, {Segment::cubic({1, 1}, {1, 1}, {1, 1})});
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].kind, 'C');
  const Tangents t = _tangents(c[0]);
  EXPECT_FALSE(t.a.has_value());
  EXPECT_FALSE(t.b.has_value());
}

TEST(Tangents, HandlesFallBackButNeverToTheChord) {
  // The first handle lies on the start, so the start direction comes from the second one: (5, 5)
  // scaled to length 1. The end direction runs from that handle to the end, (5, -5).
  const Tangents t = _tangents(FairSegment::cubic({0, 0}, {0, 0}, {5, 5}, {10, 0}));
  ASSERT_TRUE(t.a && t.b);
  EXPECT_NEAR(t.a->x, std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(t.a->y, std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(t.b->x, std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(t.b->y, -std::sqrt(0.5), 1e-15);

  // Both handles on the end: no end direction, though the chord has one.
  const Tangents e = _tangents(FairSegment::cubic({0, 0}, {10, 0}, {10, 0}, {10, 0}));
  EXPECT_TRUE(e.a.has_value());
  EXPECT_FALSE(e.b.has_value());

  const Tangents l = _tangents(FairSegment::line({1, 1}, {4, 5}));
  ASSERT_TRUE(l.a && l.b);
  EXPECT_EQ(*l.a, (Point{0.6, 0.8}));
  EXPECT_EQ(*l.b, *l.a);
}

TEST(Sample, RowCounts) {
  const FairSegment L = FairSegment::line({0, 0}, {3, 0});
  const FairSegment C = FairSegment::cubic({3, 0}, {4, 1}, {5, 1}, {6, 0});
  EXPECT_EQ(_sample(std::vector{L}).size(), 2u);
  const auto one = _sample(std::vector{C});
  ASSERT_EQ(one.size(), 17u);
  EXPECT_EQ(one.front(), C.start());
  EXPECT_EQ(one.back(), C.end());
  // The joint between neighbours is counted once: 2 + 17 - 1 = 18.
  EXPECT_EQ(_sample(std::vector{L, C}).size(), 18u);

  const auto B = _bez_points({Point{0.3, 0.7}, {4, 1}, {5, 1}, {6.1, 0.9}});
  ASSERT_EQ(B.size(), 17u);
  EXPECT_EQ(B.front(), (Point{0.3, 0.7}));
  EXPECT_EQ(B.back(), (Point{6.1, 0.9}));
}

TEST(LineDev, DeviationAndChord) {
  const auto inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(_line_dev(std::vector<Point>{{2, 2}}), (std::pair{inf, 0.0}));
  // The ends coincide, so there is no chord to measure from; an infinite deviation fails every
  // finite tolerance.
  EXPECT_EQ(_line_dev(std::vector<Point>{{2, 2}, {9, 1}, {2, 2}}), (std::pair{inf, 0.0}));
  EXPECT_EQ(_line_dev(std::vector<Point>{{0, 0}, {5, 2}, {10, 0}}), (std::pair{2.0, 10.0}));
  // The deviation has no sign, so a point 3 to the other side counts as 3.
  EXPECT_EQ(_line_dev(std::vector<Point>{{0, 0}, {5, -3}, {10, 0}}), (std::pair{3.0, 10.0}));
}

TEST(Plain, DropsTheStarts) {
  const std::vector<FairSegment> piece{FairSegment::line({0, 0}, {1, 0}),
                                       FairSegment::cubic({1, 0}, {2, 0}, {3, 1}, {3, 2})};
  EXPECT_EQ(_plain(piece),
            (std::vector<Segment>{Segment::line({1, 0}), Segment::cubic({2, 0}, {3, 1}, {3, 2})}));
}

}  // namespace
