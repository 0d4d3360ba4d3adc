/*
 * Checks that moving one vertex by a delta carries along the handles attached to it and leaves the
 * rest of the subpath alone. Vertex 0 is the start and vertex v the end of segment v - 1, so m
 * segments give the indices 0 to m. If the last end meets the start, the two are one vertex and
 * move together.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/errors.hpp"
#include "vexel_svg/fair/fair.hpp"

using core::Point;
using core::Segment;
using core::Subpath;
using namespace vexel_svg::fair;

namespace {

// Both parts are exact in binary, so sums with whole coordinates carry no rounding and can be
// compared with EXPECT_EQ.
const Point d{0.5, -0.25};

// A closed loop: cubic, line, cubic back to the start.
Subpath closed_cubics() {
  return {{0, 0},
          {Segment::cubic({1, 1}, {2, 1}, {3, 0}), Segment::line({3, 3}),
           Segment::cubic({2, 4}, {1, 4}, {0, 0})}};
}

TEST(MoveVertex, StartOfClosedLoopMovesBothEndsAndHandles) {
  for (int v : {0, 3}) {  // vertex 0 and vertex m name the same point
    Subpath s = closed_cubics();
    _move_vertex(s, v, d);
    EXPECT_EQ(s.start, d);
    EXPECT_EQ(s.segs[0].c1, (Point{1.5, 0.75}));
    EXPECT_EQ(s.segs[0].c2, (Point{2, 1}));
    // This handle belongs to vertex 2, at the other end of the closing cubic, so it stays.
    EXPECT_EQ(s.segs[2].c1, (Point{2, 4}));
    EXPECT_EQ(s.segs[2].c2, (Point{1.5, 3.75}));
    EXPECT_EQ(s.segs[2].p, d);
    EXPECT_EQ(s.segs[1], closed_cubics().segs[1]);
  }
}

TEST(MoveVertex, OpenSubpathEndsMoveAlone) {
  Subpath open = closed_cubics();
  // An end one unit away from the start opens the loop, which makes 0 and 3 separate vertices.
  open.segs[2].p = {0, 1};
  Subpath a = open;
  _move_vertex(a, 0, d);
  EXPECT_EQ(a.start, d);
  EXPECT_EQ(a.segs[0].c1, (Point{1.5, 0.75}));
  EXPECT_EQ(a.segs[2], open.segs[2]);

  Subpath b = open;
  _move_vertex(b, 3, d);
  EXPECT_EQ(b.start, open.start);
  EXPECT_EQ(b.segs[0], open.segs[0]);
  EXPECT_EQ(b.segs[2].p, (Point{0.5, 0.75}));
  EXPECT_EQ(b.segs[2].c2, (Point{1.5, 3.75}));
  EXPECT_EQ(b.segs[2].c1, (Point{2, 4}));
}

TEST(MoveVertex, InnerVertices) {
  // Between two lines: only the shared end point.
  Subpath poly{{0, 0}, {Segment::line({4, 0}), Segment::line({4, 4}), Segment::line({0, 0})}};
  Subpath p = poly;
  _move_vertex(p, 1, d);
  EXPECT_EQ(p.segs[0].p, (Point{4.5, -0.25}));
  EXPECT_EQ(p.start, poly.start);
  EXPECT_EQ(p.segs[1], poly.segs[1]);

  // Between two cubics: end and c2 of the one before, c1 of the one after.
  Subpath c{{0, 0}, {Segment::cubic({1, 1}, {2, 1}, {3, 0}), Segment::cubic({4, -1}, {5, -1}, {6, 0})}};
  _move_vertex(c, 1, d);
  EXPECT_EQ(c.segs[0].c1, (Point{1, 1}));
  EXPECT_EQ(c.segs[0].c2, (Point{2.5, 0.75}));
  EXPECT_EQ(c.segs[0].p, (Point{3.5, -0.25}));
  EXPECT_EQ(c.segs[1].c1, (Point{4.5, -1.25}));
  EXPECT_EQ(c.segs[1].c2, (Point{5, -1}));
}

TEST(MoveVertex, SingleClosedCubicTranslates) {
  // The only segment is both first and last, so its c1, c2 and end all move, each exactly once; an
  // end moved twice would land on (2, 0.5).
  Subpath s{{1, 1}, {Segment::cubic({5, 0}, {5, 5}, {1, 1})}};
  _move_vertex(s, 0, d);
  EXPECT_EQ(s, (Subpath{{1.5, 0.75}, {Segment::cubic({5.5, -0.25}, {5.5, 4.75}, {1.5, 0.75})}}));
}

TEST(MoveVertex, ClosingToleranceIsRelativeToTheStart) {
  // At 1000 an end 0.005 away still closes; at 0 the end must lie within 1e-6.
  Subpath far{{1000, 1000}, {Segment::line({1010, 1000}), Segment::line({1000.005, 1000})}};
  // The end is shifted by the delta, not snapped onto the start, so the gap of 0.005 survives:
  // 1000.005 + 0.5 = 1000.505.
  _move_vertex(far, 0, d);
  EXPECT_NEAR(far.segs[1].p.x, 1000.505, 1e-9);
  EXPECT_EQ(far.segs[1].p.y, 999.75);
  Subpath near{{0, 0}, {Segment::line({10, 0}), Segment::line({2e-6, 0})}};
  _move_vertex(near, 0, d);
  EXPECT_EQ(near.segs[1].p, (Point{2e-6, 0}));
  // An end exactly 1e-6 away still closes the loop, so the limit itself is included.
  Subpath within{{0, 0}, {Segment::line({10, 0}), Segment::line({1e-6, 0})}};
  _move_vertex(within, 0, d);
  EXPECT_EQ(within.segs[1].p, (Point{1e-6 + 0.5, -0.25}));
}

TEST(MoveVertex, ZeroDeltaAndBadIndex) {
  Subpath s = closed_cubics();
  for (int v = 0; v <= 3; ++v) _move_vertex(s, v, {0, 0});
  EXPECT_EQ(s, closed_cubics());
  // Three segments allow 0 to 3, so 4 is the first index past the end.
  EXPECT_THROW(_move_vertex(s, 4, d), core::IndexError);
  EXPECT_THROW(_move_vertex(s, -1, d), core::IndexError);
}

}  // namespace
