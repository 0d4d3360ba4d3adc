#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vexel_svg/pipeline/align.hpp"

using core::Point;
using core::Segment;
using core::Subpath;
using vexel_svg::tracer::align_edges;
using Shapes = std::vector<std::vector<Subpath>>;

namespace {

constexpr double DEG = M_PI / 180.0;

Segment L(double x, double y) { return Segment::line({x, y}); }
// One open line from a through the given points.
Subpath line(Point a, std::vector<Point> rest) {
  Subpath sp{a, {}};
  for (Point p : rest) sp.segs.push_back(Segment::line(p));
  return sp;
}

void expect_near(const Shapes& got, const Shapes& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t s = 0; s < got.size(); ++s) {
    ASSERT_EQ(got[s].size(), want[s].size()) << what;
    for (size_t l = 0; l < got[s].size(); ++l) {
      const Subpath &g = got[s][l], &w = want[s][l];
      EXPECT_NEAR(g.start.x, w.start.x, 1e-12) << what;
      EXPECT_NEAR(g.start.y, w.start.y, 1e-12) << what;
      ASSERT_EQ(g.segs.size(), w.segs.size()) << what;
      for (size_t k = 0; k < g.segs.size(); ++k) {
        EXPECT_EQ(g.segs[k].kind, w.segs[k].kind) << what;
        std::vector<std::pair<Point, Point>> pts{{g.segs[k].p, w.segs[k].p}};
        if (g.segs[k].is_cubic()) pts.insert(pts.end(), {{g.segs[k].c1, w.segs[k].c1}, {g.segs[k].c2, w.segs[k].c2}});
        for (auto [a, b] : pts) {
          EXPECT_NEAR(a.x, b.x, 1e-12) << what << " seg " << k;
          EXPECT_NEAR(a.y, b.y, 1e-12) << what << " seg " << k;
        }
      }
    }
  }
}

// The longer edge of the worked example: 20 long along y = 0, in its own shape.
const Subpath LONG = line({0, 0}, {{20, 0}});

}  // namespace

TEST(AlignEdges, PairsThatContinueEachOther) {
  const double c16 = 10 * std::cos(1.6 * DEG), s16 = 10 * std::sin(1.6 * DEG);
  const double c14 = 10 * std::cos(1.4 * DEG), s14 = 10 * std::sin(1.4 * DEG);
  struct Case {
    const char* what;
    Subpath shorter;
    double tol;
    bool moves;
  } cases[] = {
      {"0.5 aside, gap 3", line({23, 0.5}, {{33, 0.5}}), 1.0, true},
      {"running the opposite way", line({33, 0.5}, {{23, 0.5}}), 1.0, false},
      {"side by side, overlap 10", line({5, 0.5}, {{15, 0.5}}), 1.0, false},
      {"at 1.6 degrees", line({23, 0.5}, {{23 + c16, 0.5 + s16}}), 1.0, false},
      {"at 1.4 degrees", line({23, 0.2}, {{23 + c14, 0.2 + s14}}), 1.0, true},
      {"gap of exactly 8", line({28, 0.5}, {{38, 0.5}}), 1.0, true},
      {"gap just over 8", line({28.25, 0.5}, {{38.25, 0.5}}), 1.0, false},
      {"overlap of exactly 2", line({18, 0.5}, {{28, 0.5}}), 1.0, true},
      {"overlap of exactly 2 before the start", line({-8, 0.5}, {{2, 0.5}}), 1.0, true},
      {"overlap just over 2", line({17.75, 0.5}, {{27.75, 0.5}}), 1.0, false},
      {"aside by exactly tol", line({23, 0.5}, {{33, 0.5}}), 0.5, true},
      {"aside by more than tol", line({23, 0.5}, {{33, 0.5}}), 0.25, false},
      {"tol 0", line({23, 0.5}, {{33, 0.5}}), 0.0, false},
      {"tol below 0", line({23, 0.5}, {{33, 0.5}}), -1.0, false},
      {"already within 1e-6", line({23, 1e-7}, {{33, 1e-7}}), 1.0, false},
      {"too short to be an edge", line({23, 0.5}, {{28.5, 0.5}}), 1.0, false},
  };
  for (const Case& c : cases) {
    Shapes in{{LONG}, {c.shorter}};
    Shapes got = align_edges(in, c.tol);
    if (!c.moves) {
      EXPECT_EQ(got, in) << c.what;
      continue;
    }
    Subpath want = c.shorter;
    want.start.y = 0;
    want.segs[0].p.y = 0;
    expect_near(got, Shapes{{LONG}, {want}}, c.what);
    EXPECT_EQ(got[0][0], LONG) << c.what << ": the longest edge never moves";
  }
}

TEST(AlignEdges, EqualLengthsKeepTheFirstEdge) {
  Subpath a = line({0, 0}, {{10, 0}}), b = line({13, 0.5}, {{23, 0.5}});
  expect_near(align_edges({{a}, {b}}, 1.0), {{a}, {line({13, 0}, {{23, 0}})}}, "a first");
  expect_near(align_edges({{b}, {a}}, 1.0), {{b}, {line({0, 0.5}, {{10, 0.5}})}}, "b first");
}

TEST(AlignEdges, ShortNeighboursFollowTheLine) {
  Subpath b = line({23, 0.5}, {{33, 0.5}});
  struct Case {
    const char* what;
    Subpath with_stub;
    Subpath want;
  } cases[] = {
      {"stub after, far end 0.7 off", line({0, 0}, {{20, 0}, {25, 0.7}}), line({0, 0}, {{20, 0}, {25, 0}})},
      {"stub before, far end 0.7 off", line({-5, -0.7}, {{0, 0}, {20, 0}}), line({-5, 0}, {{0, 0}, {20, 0}})},
      {"stub of 12 or more", line({0, 0}, {{20, 0}, {32, 0.7}}), line({0, 0}, {{20, 0}, {32, 0.7}})},
      {"far end beyond tol", line({0, 0}, {{20, 0}, {24, 1.5}}), line({0, 0}, {{20, 0}, {24, 1.5}})},
  };
  for (const Case& c : cases)
    expect_near(align_edges({{c.with_stub}, {b}}, 1.0), {{c.want}, {line({23, 0}, {{33, 0}})}}, c.what);

  // A cubic neighbour stays, and so does a stub when no member moves at all: then the very
  // input comes back.
  Subpath curve{{0, 0}, {L(20, 0), Segment::cubic({21, 0}, {22, 0.3}, {23, 0.7})}};
  auto got = align_edges({{curve}, {b}}, 1.0);
  EXPECT_EQ(got[0][0], curve);
  Shapes still{{line({0, 0}, {{20, 0}, {25, 0.7}})}, {line({23, 0}, {{33, 0}})}};
  EXPECT_EQ(align_edges(still, 1.0), still);
}

TEST(AlignEdges, ClosedRingsMoveTheirSeamAsOnePoint) {
  // Shape 1 is a closed ring whose first segment is an edge that continues the long edge; its
  // last segment is a cubic that comes back to the start.
  Subpath ring{{23, 0.5}, {L(40, 0.5), L(40, 10), Segment::cubic({35, 12}, {23, 5}, {23, 0.5})}};
  Subpath want = ring;
  want.start = {23, 0};
  want.segs[0].p = {40, 0};
  want.segs[2].c2 = {23, 4.5};
  want.segs[2].p = {23, 0};
  Subpath longest = line({-20, 0}, {{20, 0}});
  expect_near(align_edges({{longest}, {ring}}, 1.0), {{longest}, {want}}, "seam");

  // The ring's first edge has no segment before it (no wrap across the seam): the short last
  // segment is not looked at, so its far end stays although it lies within tol of the line,
  // while the seam itself moves with the start.
  Subpath ring2{{23, 0.5}, {L(40, 0.5), L(40, 10), L(17, 0.9), L(23, 0.5)}};
  auto got = align_edges({{longest}, {ring2}}, 1.0);
  EXPECT_EQ(got[1][0].segs[2].p, (Point{17, 0.9}));
  EXPECT_NEAR(got[1][0].segs[3].p.y, 0.0, 1e-12);
  EXPECT_NEAR(got[1][0].start.y, 0.0, 1e-12);

  // The first and the last segment of a ring both belong to the group: the seam is their one
  // shared vertex and is moved once, not twice.
  Subpath ring3{{23, 0.5}, {L(40, 0.5), L(40, 10), L(10, 10), L(10, 0.5), L(23, 0.5)}};
  Subpath master = line({42, 0}, {{72, 0}});
  Subpath want3{{23, 0}, {L(40, 0), L(40, 10), L(10, 10), L(10, 0), L(23, 0)}};
  expect_near(align_edges({{master}, {ring3}}, 1.0), {{master}, {want3}}, "seam once");
}

TEST(AlignEdges, ConsecutiveEdgesOfOneSubpathShareTheirVertex) {
  // Three straight pieces of one line bending by about 1.15 degrees: the 30-long piece is the
  // master; the other two join (the second only through the first) and end on its line.
  Subpath p = line({0, 0}, {{30, 0}, {40, 0.2}, {50, 0.4}});
  expect_near(align_edges({{p}}, 1.0), {{line({0, 0}, {{30, 0}, {40, 0}, {50, 0}})}}, "chain");
  // Handles next to a moved vertex move with it; handles elsewhere stay.
  Subpath q{{0, 0}, {L(30, 0), L(40, 0.2), Segment::cubic({45, 0.2}, {50, 5}, {50, 10})}};
  auto got = align_edges({{q}}, 1.0)[0][0];
  EXPECT_NEAR(got.segs[1].p.y, 0.0, 1e-12);
  EXPECT_NEAR(got.segs[2].c1.y, 0.0, 1e-12);
  EXPECT_EQ(got.segs[2].c2, (Point{50, 5}));
  EXPECT_EQ(got.segs[2].p, (Point{50, 10}));
}

TEST(AlignEdges, PerpendicularGroupsBothMoveASharedCorner) {
  // The corner of shape 1 belongs to a horizontal and a vertical group; both moves, each
  // taken from the positions before any move, add up and put it on both master lines.
  Shapes in{{line({0, 0}, {{40, 0}}), line({50, 10}, {{50, 50}})},
            {line({43, 0.5}, {{49.6, 0.5}, {49.6, 7}})}};
  expect_near(align_edges(in, 1.0), {in[0], {line({43, 0}, {{50, 0}, {50, 7}})}}, "corner");
}

TEST(AlignEdges, NothingToAlign) {
  Shapes none;
  EXPECT_TRUE(align_edges(none, 1.0).empty());
  Shapes one_edge{{LONG, Subpath{{5, 5}, {}}}, {}, {line({23, 0.5}, {{25, 0.5}, {27, 0.5}})}};
  EXPECT_EQ(align_edges(one_edge, 1.0), one_edge);
  // The implied closing edge of a ring that stops short is no edge.
  Shapes implied{{line({0, 0}, {{20, 0}, {20, 5}})}, {line({33, 0.5}, {{33, 10}, {23, 0.5}})}};
  EXPECT_EQ(align_edges(implied, 1.0), implied);
}
