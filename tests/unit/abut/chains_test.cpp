// Cutting region-id images into border chains.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "abut_fixtures.hpp"
#include "vexel_svg/abut/abut.hpp"

namespace {

using abut_test::pts;
using abut_test::rid_of;
using vexel_svg::abut::BorderChain;
using vexel_svg::abut::crack_chains;
using vexel_svg::abut::OUT;

// A grid without rows and one without columns both have no pixels, so either dimension being zero
// must give an empty list and not an empty chain.
TEST(CrackChains, EmptyImageHasNoChains) {
  EXPECT_TRUE(crack_chains(core::Grid<int64_t>(0, 5)).empty());
  EXPECT_TRUE(crack_chains(core::Grid<int64_t>(4, 0)).empty());
}

TEST(CrackChains, SingleLabelIsOneClockwiseLoopAlongTheEdge) {
  const auto one = crack_chains(rid_of({{5}}));
  ASSERT_EQ(one.size(), 1u);
  // Points are (x, y) pixel corners with y pointing down, so a clockwise walk keeps the region on
  // its right and OUT on its left. A closed chain does not repeat its first point.
  EXPECT_EQ(one[0], (BorderChain{pts({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), OUT, 5, true}));

  core::Grid<int64_t> g(3, 4, 1, 7);
  const auto c = crack_chains(g);
  ASSERT_EQ(c.size(), 1u);
  core::Polyline want;
  // Every crack vertex is kept, even on straight runs: 5 + 3 + 4 + 2 = 14 points, the perimeter of
  // a 4 by 3 picture. The last range stops at y = 1 because (0, 0) is already the start.
  for (int x = 0; x <= 4; ++x) want.push_back({double(x), 0});
  for (int y = 1; y <= 3; ++y) want.push_back({4, double(y)});
  for (int x = 3; x >= 0; --x) want.push_back({double(x), 3});
  for (int y = 2; y >= 1; --y) want.push_back({0, double(y)});
  EXPECT_EQ(c[0], (BorderChain{want, OUT, 7, true}));
  EXPECT_GT(abut_test::area(c[0].P), 0);  // clockwise on screen
}

TEST(CrackChains, IslandGivesEdgeLoopThenIslandLoop) {
  const auto c = crack_chains(rid_of({{1, 1, 1, 1}, {1, 1, 2, 1}, {1, 1, 1, 1}}));
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].left, OUT);
  EXPECT_EQ(c[0].right, 1);
  EXPECT_TRUE(c[0].closed);
  EXPECT_EQ(c[1], (BorderChain{pts({{2, 1}, {3, 1}, {3, 2}, {2, 2}}), 1, 2, true}));
}

TEST(CrackChains, TwoHalvesGiveThreeChainsFromTheTopJunction) {
  // a = 0 in columns 0..1, b = 1 in columns 2..4, two rows: junctions at (2, 0) and (2, 2).
  const auto c = crack_chains(rid_of({{0, 0, 1, 1, 1}, {0, 0, 1, 1, 1}}));
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0], (BorderChain{pts({{2, 0}, {3, 0}, {4, 0}, {5, 0}, {5, 1}, {5, 2}, {4, 2}, {3, 2}, {2, 2}}),
                               OUT, 1, false}));
  // Going west along the top puts the picture on the left, so OUT changes sides compared with the
  // first chain.
  EXPECT_EQ(c[1], (BorderChain{pts({{2, 0}, {1, 0}, {0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}}), 0, OUT, false}));
  EXPECT_EQ(c[2], (BorderChain{pts({{2, 0}, {2, 1}, {2, 2}}), 1, 0, false}));
}

TEST(CrackChains, CheckerboardGivesEightOpenChains) {
  const auto c = crack_chains(rid_of({{0, 1}, {1, 0}}));
  ASSERT_EQ(c.size(), 8u);
  // Two labels are enough for a junction where four cracks meet. Each of the four inner cracks is
  // a chain with one end at (1, 1), and the other four chains run round the outer corners between
  // edge midpoints.
  int at_centre = 0;
  for (const auto& ch : c) {
    EXPECT_FALSE(ch.closed);
    EXPECT_NE(ch.left, ch.right);
    at_centre += (ch.P.front() == core::Point{1, 1}) + (ch.P.back() == core::Point{1, 1});
  }
  EXPECT_EQ(at_centre, 4);
}

TEST(CrackChains, ThreeByThreeWithCornerAndCentre) {
  const int64_t a = 0, b = 1, cc = 2;
  const auto c = crack_chains(rid_of({{cc, a, a}, {a, b, a}, {a, a, a}}));
  // The order is part of the expectation: starts go row by row, and from (1, 0) east comes before
  // west and south. The loop round the centre pixel passes the junction (1, 1), so it stays open
  // and lists that point at both ends.
  const std::vector<BorderChain> want = {
      {pts({{1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {3, 3}, {2, 3}, {1, 3}, {0, 3}, {0, 2}, {0, 1}}), OUT, a, false},
      {pts({{1, 0}, {0, 0}, {0, 1}}), cc, OUT, false},
      {pts({{1, 0}, {1, 1}}), a, cc, false},
      {pts({{0, 1}, {1, 1}}), cc, a, false},
      {pts({{1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}}), a, b, false},
  };
  EXPECT_EQ(c, want);
}

// Every crack of a random picture lies on exactly one chain, with the labels of its two sides.
TEST(CrackChains, EveryCrackOnceWithItsSides) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    const auto rid = abut_test::random_rid(17, 23, 4, seed);
    const int h = rid.height(), w = rid.width();
    auto label = [&](int y, int x) { return (y < 0 || x < 0 || y >= h || x >= w) ? OUT : rid(y, x); };
    // crack -> (left, right) for a walk in the positive direction (E or S).
    std::map<std::tuple<int, int, int, int>, int> seen;
    for (const auto& ch : crack_chains(rid)) {
      ASSERT_GE(ch.P.size(), ch.closed ? 4u : 2u);
      // A closed chain has one more step, from its last point back to its first; the modulo below
      // only wraps for that step.
      const std::size_t steps = ch.closed ? ch.P.size() : ch.P.size() - 1;
      for (std::size_t k = 0; k < steps; ++k) {
        const core::Point p = ch.P[k], q = ch.P[(k + 1) % ch.P.size()];
        ASSERT_EQ(std::abs(q.x - p.x) + std::abs(q.y - p.y), 1.0);
        const int x0 = int(std::min(p.x, q.x)), y0 = int(std::min(p.y, q.y));
        const bool horizontal = p.y == q.y;
        // Left pixel: half a pixel from the crack's midpoint in direction (dy, -dx).
        const double mx = (p.x + q.x) / 2, my = (p.y + q.y) / 2, dx = q.x - p.x, dy = q.y - p.y;
        // For the step (2, 0) to (3, 0), the midpoint is (2.5, 0) and dx = 1, so the left row is
        // floor(-0.5) = -1, outside, and the right row is 0. A plain cast would truncate -0.5 to 0
        // and pick the wrong pixel.
        const int lx = int(std::floor(mx + dy / 2)), ly = int(std::floor(my - dx / 2));
        const int rx = int(std::floor(mx - dy / 2)), ry = int(std::floor(my + dx / 2));
        EXPECT_EQ(label(ly, lx), ch.left);
        EXPECT_EQ(label(ry, rx), ch.right);
        // The flag is needed because a horizontal and a vertical crack can share the same
        // upper-left point.
        ++seen[{horizontal, y0, x0, 0}];
      }
    }
    int cracks = 0;
    for (int y = 0; y <= h; ++y)
      for (int x = 0; x < w; ++x)
        if (label(y - 1, x) != label(y, x)) {
          ++cracks;
          EXPECT_EQ((seen[{1, y, x, 0}]), 1);
        }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x <= w; ++x)
        if (label(y, x - 1) != label(y, x)) {
          ++cracks;
          EXPECT_EQ((seen[{0, y, x, 0}]), 1);
        }
    int total = 0;
    for (const auto& [k, v] : seen) total += v;
    // The loops above find each real crack once; equal totals then leave no room for steps between
    // pixels of the same label. Entries that operator[] adds for missing cracks are zero and do
    // not change the sum.
    EXPECT_EQ(total, cracks);
  }
}

}  // namespace
