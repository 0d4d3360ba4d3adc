#include <gtest/gtest.h>

#include "masks.hpp"
#include "vexel_svg/strokes/strokes.hpp"

using core::Mask;
using namespace vexel_svg::strokes;
using strokes_test::box;
using strokes_test::count;
using strokes_test::from_rows;
using strokes_test::to_rows;

namespace {

// ---- thinning ----

struct BarCase {
  int rows, cols;   // a bar filling rows x cols, inside a one-pixel unset frame
  int keep_row;     // the row (of the bar) that the skeleton lies on
  int first, last;  // its first and last column (of the bar), inclusive
};

TEST(Thin, BarsThinToTheirMiddleRowMinusTheEnds) {
  const BarCase cases[] = {
      {3, 12, 1, 1, 9},   // first column and last two removed
      {5, 20, 2, 2, 16},  // first two and last three removed
      {4, 12, 1, -1, -1}, // 8 pixels of the second row; columns checked by count only
  };
  for (const BarCase& c : cases) {
    const Mask m = box(c.rows + 2, c.cols + 2, 1, c.rows + 1, 1, c.cols + 1);
    const Mask s = thin(m);
    long on_row = 0;
    for (int x = 0; x < s.width(); ++x) on_row += s(c.keep_row + 1, x);
    EXPECT_EQ(count(s), on_row) << c.rows << "x" << c.cols;
    if (c.first >= 0) {
      EXPECT_EQ(on_row, c.last - c.first + 1) << c.rows << "x" << c.cols;
      for (int x = c.first; x <= c.last; ++x) EXPECT_TRUE(s(c.keep_row + 1, x + 1));
    } else {
      EXPECT_EQ(on_row, 8);
    }
    // The same bar touching the array's edge thins the same way.
    const Mask full = box(c.rows, c.cols, 0, c.rows, 0, c.cols);
    const Mask sf = thin(full);
    for (int y = 0; y < c.rows; ++y)
      for (int x = 0; x < c.cols; ++x) EXPECT_EQ(sf(y, x), s(y + 1, x + 1));
  }
}

TEST(Thin, SmallShapes) {
  // 2x2 vanishes, 3x3 keeps its centre, a single pixel stays, one-pixel lines stay.
  EXPECT_EQ(count(thin(box(4, 4, 1, 3, 1, 3))), 0);
  EXPECT_EQ(to_rows(thin(box(3, 3, 0, 3, 0, 3))), (std::vector<std::string>{"...", ".#.", "..."}));
  for (const auto& rows : std::vector<std::vector<std::string>>{
           {".....", "..#..", "....."},
           {"......", ".####.", "......"},
           {".#.", ".#.", ".#.", ".#."},
           {"#...", ".#..", "..#.", "...#"},
       })
    EXPECT_EQ(to_rows(thin(from_rows(rows))), rows);
  EXPECT_EQ(thin(Mask(0, 0)).size(), 0u);
  EXPECT_EQ(count(thin(Mask(3, 4))), 0);
}

// ---- branches ----

Branch B(std::initializer_list<Pixel> px) { return Branch(px); }

TEST(Branches, EmptyAndAllNodeSkeletonsGiveNothing) {
  EXPECT_TRUE(branches(Mask(0, 0)).empty());
  EXPECT_TRUE(branches(Mask(4, 4)).empty());
  EXPECT_TRUE(branches(from_rows({"...", ".#.", "..."})).empty());
  EXPECT_TRUE(branches(from_rows({"##."})).empty());
  EXPECT_TRUE(branches(from_rows({"#.", ".#"})).empty());
}

TEST(Branches, LinesRunFromTheirFirstEndInRowMajorOrder) {
  EXPECT_EQ(branches(from_rows({".####."})), (std::vector<Branch>{B({{0, 1}, {0, 2}, {0, 3}, {0, 4}})}));
  EXPECT_EQ(branches(from_rows({"..#", ".#.", "#.."})),
            (std::vector<Branch>{B({{0, 2}, {1, 1}, {2, 0}})}));
  // Staircase: each pixel shares an edge with the next; the corners are no junctions.
  const auto st = branches(from_rows({"##..", ".##.", "..##"}));
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0], B({{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 3}}));
}

TEST(Branches, TShapeGivesThreeBranchesInWalkOrder) {
  const auto br = branches(from_rows({
      "#####",
      "..#..",
      "..#..",
      "..#..",
  }));
  ASSERT_EQ(br.size(), 3u);
  EXPECT_EQ(br[0], B({{0, 0}, {0, 1}, {0, 2}}));
  EXPECT_EQ(br[1], B({{0, 2}, {0, 3}, {0, 4}}));
  EXPECT_EQ(br[2], B({{0, 2}, {1, 2}, {2, 2}, {3, 2}}));
}

TEST(Branches, RingsCloseOnTheirFirstPixelAfterTheNodeBranches) {
  const auto br = branches(from_rows({
      ".#......",
      "#.#.....",
      ".#...##.",
      ".....#.#",
      "......#.",
      "........",
  }));
  // Two node-free rings, in row-major order of their first pixels. In the first, the
  // diagonal walk from (0,1) takes (1,0) before (1,2) (N8 order).
  ASSERT_EQ(br.size(), 2u);
  EXPECT_EQ(br[0], B({{0, 1}, {1, 0}, {2, 1}, {1, 2}, {0, 1}}));
  EXPECT_EQ(br[1].front(), (Pixel{2, 5}));
  EXPECT_EQ(br[1].back(), (Pixel{2, 5}));
  EXPECT_EQ(br[1].size(), 6u);
}

TEST(Branches, RingHangingFromAJunctionIsOneBranchThroughIt) {
  // Junction J = (3, 3): a stem below and a diamond ring above.
  const auto br = branches(from_rows({
      "...#...",
      "..#.#..",
      "...#...",
      "...#...",
  }));
  // (2,3) has neighbours (1,2), (1,4), (3,3): a junction; (3,3) is a line end. They form one
  // node group, and the ring leaves (2,3) and comes back to it.
  ASSERT_EQ(br.size(), 1u);
  EXPECT_EQ(br[0], B({{2, 3}, {1, 2}, {0, 3}, {1, 4}, {2, 3}}));
}

TEST(Branches, LOfThreePixelsGivesOneTwoPointBranch) {
  // Two ends touching at a corner (one node group) and the pixel between them.
  const auto br = branches(from_rows({"#.", "##"}));
  ASSERT_EQ(br.size(), 1u);
  EXPECT_EQ(br[0], B({{0, 0}, {1, 0}}));
}

TEST(Branches, EveryNonNodePixelLiesInExactlyOneBranch) {
  // Thinned blob of crossing bars: whatever the skeleton, the partition property holds.
  Mask m(30, 30);
  for (int i = 3; i < 27; ++i)
    for (int d = -2; d <= 2; ++d) {
      m(15 + d, i) = 1;
      m(i, 10 + d) = 1;
      m(i, std::min(29, i + d)) = 1;
    }
  const Mask s = thin(m);
  Mask hits(30, 30);
  long inner = 0;
  for (const Branch& b : branches(s)) {
    ASSERT_GE(b.size(), 2u);
    for (size_t i = 1; i + 1 < b.size(); ++i) {
      EXPECT_EQ(hits(b[i][0], b[i][1]), 0);
      hits(b[i][0], b[i][1]) = 1;
      ++inner;
    }
  }
  EXPECT_GT(inner, 20);
}

}  // namespace
