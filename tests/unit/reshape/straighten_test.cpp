#include <gtest/gtest.h>

#include "core/kdtree.hpp"
#include "shapes.hpp"
#include "vexel_svg/reshape/detail.hpp"

using namespace vexel_svg::reshape;
using namespace reshape_test;

namespace {

// One side from a to b as three cubics bowing out by up to `bow` (to the left of travel).
void bowed_side(std::vector<Segment>& segs, Point a, Point b, double bow) {
  const Point d = (b - a) / 3.0;
  const Point n = Point{d.y, -d.x} / std::hypot(d.x, d.y) * (bow * 4.0 / 3.0);
  for (int k = 0; k < 3; ++k) {
    const Point p0 = a + k * d, p3 = a + (k + 1) * d;
    segs.push_back(Segment::cubic(p0 + d / 3.0 + n, p0 + 2.0 * d / 3.0 + n, p3));
  }
}

Subpath bowed_rect(double w, double h, double bow) {
  Subpath s{{0, 0}, {}};
  const Point c[] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  for (int i = 0; i < 4; ++i) bowed_side(s.segs, c[i], c[(i + 1) % 4], bow);
  return s;
}

}  // namespace

TEST(Straighten, BowedSidesBecomeLinesFromTheFirstCorner) {
  const double px = 0.5;
  const Subpath in = _scaled(bowed_rect(200, 100, 0.5), px);
  const Subpath out = straighten({in}, px, 2)[0];
  EXPECT_EQ(kinds(out), "LLLL");
  EXPECT_EQ(out.start, in.start);
  EXPECT_EQ(out.segs[0].p, in.segs[2].p);
  EXPECT_EQ(out.segs[3].p, in.start);
  // The long-run step alone already gives the lines.
  const StraightRow row = STRAIGHT_LEVELS[2];
  EXPECT_EQ(kinds(_straight_long(in.start, in.segs, px, row.share, row.most, 4.5)), "LLLL");
  // Too deep a bow for level 1 leaves the curves.
  const Subpath deep = _scaled(bowed_rect(200, 100, 2.0), px);
  EXPECT_EQ(kinds(straighten({deep}, px, 1)[0]), std::string(12, 'C'));
}

TEST(Straighten, LongRunsJoinASplitSideAndStartAtACorner) {
  const StraightRow row = STRAIGHT_LEVELS[2];
  // A square of four lines starting at a corner: every span is one segment, nothing changes
  // and nothing is rotated.
  const Subpath sq = rect(0, 0, 50, 50);
  EXPECT_EQ(_straight_long(sq.start, sq.segs, 1, row.share, row.most, 4.5), sq);
  // Started in the middle of a side, that side is two lines: they become one, and the loop
  // starts at its first corner anchor.
  const Subpath mid = ring({{25, 0}, {50, 0}, {50, 50}, {0, 50}, {0, 0}});
  const Subpath out = _straight_long(mid.start, mid.segs, 1, row.share, row.most, 4.5);
  EXPECT_EQ(out.start, (Point{50, 0}));
  EXPECT_EQ(out.segs, (std::vector<Segment>{Segment::line({50, 50}), Segment::line({0, 50}),
                                            Segment::line({0, 0}), Segment::line({50, 0})}));
}

TEST(Straighten, PinsOffTheChordKeepAStretch) {
  const double px = 1.0;
  const Subpath in = bowed_rect(300, 300, 1.5);
  const StraightRow row = STRAIGHT_LEVELS[2];
  EXPECT_EQ(kinds(_straight_loop(in.start, in.segs, px, row.share, row.most)), "LLLL");
  // A pin on the bulge of the top side (1.5 off its chord) keeps that side curved.
  const std::vector<Point> on_bulge{dense(in.segs[0].p, {in.segs[1]})[12]};
  const core::KdTree tree(on_bulge);
  const Subpath pinned = _straight_loop(in.start, in.segs, px, row.share, row.most, &tree);
  EXPECT_EQ(kinds(pinned), "CCCLLL");
  // Pins far from the outline change nothing.
  const core::KdTree far(std::vector<Point>{{150, 150}});
  EXPECT_EQ(kinds(_straight_loop(in.start, in.segs, px, row.share, row.most, &far)), "LLLL");
}

TEST(Straighten, TurnedRectangleComesBackLevelAndClosed) {
  const double px = 0.5, t = pi / 180.0;
  std::vector<Point> c;
  for (const Point p : {Point{0, 0}, Point{300, 0}, Point{300, 150}, Point{0, 150}})
    c.push_back(
        Point{p.x * std::cos(t) - p.y * std::sin(t), p.x * std::sin(t) + p.y * std::cos(t)} * px);
  const Subpath out = straighten({ring(c)}, px, 2)[0];
  ASSERT_EQ(kinds(out), "LLLL");
  Point prev = out.start;
  int level = 0;
  for (const Segment& g : out.segs) {
    level += g.p.x == prev.x || g.p.y == prev.y;
    prev = g.p;
  }
  EXPECT_EQ(level, 4);
  EXPECT_EQ(out.segs.back().p, out.start);
}

TEST(LevelLines, ChainsTolerancesAndHandles) {
  const Subpath chain = _level_lines({0, 0}, {Segment::line({100, 1}), Segment::line({200, 2})}, 1);
  EXPECT_EQ(chain.start, (Point{0, 0.5}));
  EXPECT_EQ(chain.segs[0].p, (Point{100, 1.25}));
  EXPECT_EQ(chain.segs[1].p, (Point{200, 1.25}));

  const struct {
    std::optional<double> tol;
    bool levelled;
  } cases[] = {{0.9, false}, {1.0, true}, {std::nullopt, true}};
  for (const auto& c : cases) {
    const Subpath s = _level_lines({0, 0}, {Segment::line({100, 2})}, 1, c.tol);
    EXPECT_EQ(s.start.y == s.segs[0].p.y, c.levelled);
  }
  // Steeper than 2 degrees either way, or level already: untouched.
  for (const Point end : {Point{100, 3.5}, Point{100, 0}, Point{0, 100}})
    EXPECT_EQ(_level_lines({0, 0}, {Segment::line(end)}, 1).segs[0].p, end);
  // A cubic next to a levelled line keeps the offset of its handle from its end point.
  const Subpath hs = _level_lines(
      {0, 0}, {Segment::line({100, 2}), Segment::cubic({110, 2}, {120, 10}, {120, 20})}, 1);
  EXPECT_EQ(hs.segs[1].c1, (Point{110, 1}));
  EXPECT_EQ(hs.segs[1].c2, (Point{120, 10}));
  // An open subpath's first levelling moves the start but not the last end.
  const Subpath open = _level_lines(
      {0, 0}, {Segment::line({100, 2}), Segment::line({50, 80}), Segment::line({0, 1e-5})}, 1);
  EXPECT_EQ(open.start, (Point{0, 1}));
  EXPECT_EQ(open.segs[2].p, (Point{0, 1e-5}));
  EXPECT_TRUE(_level_lines({1, 1}, {}, 1).segs.empty());
}

TEST(Straighten, DegenerateLoopsPassUnchanged) {
  const Subpath dot{
      {0, 0},
      {Segment::line({0, 0}), Segment::line({0, 0}), Segment::line({0, 0}), Segment::line({0, 0})}};
  EXPECT_EQ(straighten({dot}, 0.5, 2)[0], dot);
  EXPECT_EQ(smooth({dot}, 0.5, 2)[0], dot);
  EXPECT_FALSE(fit_shape({dot}, 0.5, 2).loops);
  // Open loops and loops of two segments are left to the levelling alone.
  const Subpath open{{0, 0},
                     {Segment::line({100, 0}), Segment::line({100, 50}), Segment::line({0, 50})}};
  EXPECT_EQ(straighten({open}, 1, 2)[0], open);
  EXPECT_TRUE(straighten({}, 1, 2).empty());
}

// The loop's ring read once for both steps when the long runs leave the loop as it is: the
// same loops as the steps one after another give, whether the long runs change the loop or not,
// with and without pins, for loops of lines, of cubics and too short for corners.
TEST(Straighten, OneRingForBothStepsGivesTheStepsInTurn) {
  std::vector<Subpath> zig;
  for (const int n : {60, 900}) {
    std::vector<Point> pts;
    for (int i = 0; i < n; ++i) {
      const double t = 2 * pi * i / n, r = 150 + (i % 2 ? 3 : -3);
      pts.push_back({r * std::cos(t), r * std::sin(t)});
    }
    zig.push_back(ring(pts));
  }
  const Subpath loops[] = {bowed_rect(200, 100, 0.5), _scaled(bowed_rect(200, 100, 0.5), 0.5),
                           rect(0, 0, 40, 30), circle({10, 10}, 50), zig[0], zig[1],
                           ring({{0, 0}, {1, 0}, {0, 1}})};
  const core::KdTree pins(Polyline{{0, 0}, {100, 0}, {400, 200}});
  for (const Subpath& s : loops) {
    for (const double px : {0.5, 1.0}) {
      for (const Pins p : {Pins(nullptr), Pins(&pins)}) {
        for (const int level : {1, 2, 3}) {
          const StraightRow row = STRAIGHT_LEVELS[level];
          const Subpath a = _straight_long(s.start, s.segs, px, row.share, row.most,
                                           DENT_MAX[level], p);
          const Subpath b = _straight_loop(a.start, a.segs, px, row.share, row.most, p);
          EXPECT_EQ(straighten({s}, px, level, p)[0], _level_lines(b.start, b.segs, px,
                                                                   row.most * px))
              << s.segs.size() << " segments, px " << px << ", level " << level;
        }
      }
    }
  }
}
