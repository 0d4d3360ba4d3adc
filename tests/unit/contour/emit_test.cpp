/*
 * Checks when a run of points or a single cubic counts as straight, and how a chain of cubics
 * becomes path segments. Straight cubics come out as lines and the others keep their handles.
 * Coinciding ends are treated in opposite ways: such a run is not straight, while such a cubic is
 * a line.
 */
#include <gtest/gtest.h>

#include "vexel_svg/contour/emit.hpp"
#include "vexel_svg/contour/emit_detail.hpp"

using core::Bez;
using core::Point;
using core::Polyline;
using namespace vexel_svg::contour;

TEST(IsStraight, ToleranceIsInclusiveAndMeasuredToTheLine) {
  const Polyline bow{{0, 0}, {5, 0.3}, {10, 0}};
  EXPECT_TRUE(_is_straight(bow, 0.3));
  EXPECT_FALSE(_is_straight(bow, 0.29));
  // Points past the chord's ends but on its line are on it.
  EXPECT_TRUE(_is_straight(Polyline{{0, 0}, {-2, 0}, {10, 0}, {12, 0}}, 0.0));
}

TEST(IsStraight, CoincidingEndsAreNeverStraight) {
  // Without a chord there is no line to measure from, so even a tolerance of 100 does not help.
  EXPECT_FALSE(_is_straight(Polyline{{1, 1}, {3, 1}, {1, 1}}, 100.0));
  EXPECT_FALSE(_is_straight(Polyline{{1, 1}}, 100.0));
  EXPECT_FALSE(_is_straight(Polyline{}, 100.0));
}

TEST(BezIsLine, HandleDistanceAndProjectionLimits) {
  struct Case {
    Bez b;
    double eps;
    bool line;
  };
  // The chord is 10 long, so handles may project from -0.5 to 10.5 along it; those at 11 and -1
  // fail although they lie exactly on its line.
  const Case cases[] = {
      {{Point{0, 0}, {3, 0}, {7, 0}, {10, 0}}, 0.1, true},
      {{Point{0, 0}, {-0.5, 0}, {7, 0}, {10, 0}}, 0.1, true},   // exactly -5 %
      {{Point{0, 0}, {3, 0}, {10.5, 0}, {10, 0}}, 0.1, true},   // exactly 105 %
      {{Point{0, 0}, {3, 0}, {11, 0}, {10, 0}}, 0.1, false},    // overshoots the end
      {{Point{0, 0}, {-1, 0}, {7, 0}, {10, 0}}, 0.1, false},    // overshoots the start
      {{Point{0, 0}, {5, 0.2}, {7, 0}, {10, 0}}, 0.2, true},
      {{Point{0, 0}, {5, 0.2}, {7, 0}, {10, 0}}, 0.19, false},
      {{Point{0, 0}, {3, 0}, {5, -0.2}, {10, 0}}, 0.19, false},  // second handle tested too
      {{Point{1, 1}, {5, 9}, {-3, 4}, {1, 1}}, 0.0, true},       // ends coincide
  };
  for (const Case& c : cases)
    EXPECT_EQ(_bez_is_line(c.b, c.eps), c.line) << c.b[1].x << "," << c.b[1].y << " " << c.b[2].x;
}

TEST(Emit, OneSegmentPerCubicInOrder) {
  // A segment holds no start point, so each cubic must begin where the previous one ends. The
  // second has both handles on its chord and becomes a line.
  const std::vector<Bez> chain{{Point{0, 0}, {0, 5}, {5, 10}, {10, 10}},
                               {Point{10, 10}, {13, 10}, {17, 10}, {20, 10}},
                               {Point{20, 10}, {25, 10}, {30, 5}, {30, 0}},
                               {Point{30, 0}, {40, 8}, {20, -8}, {30, 0}}};
  const auto segs = _emit(chain, 0.1);
  ASSERT_EQ(segs.size(), 4u);
  EXPECT_EQ(segs[0], core::Segment::cubic({0, 5}, {5, 10}, {10, 10}));
  EXPECT_EQ(segs[1], core::Segment::line({20, 10}));
  EXPECT_EQ(segs[2], core::Segment::cubic({25, 10}, {30, 5}, {30, 0}));
  EXPECT_EQ(segs[3], core::Segment::line({30, 0}));  // closed cubic becomes a line to its end
  EXPECT_TRUE(_emit({}, 0.1).empty());
}
