// Joining small pieces to the nearest big one, and reading order.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "fixtures.hpp"
#include "vexel_svg/split/split.hpp"
#include "vexel_svg/split/split_detail.hpp"

using namespace vexel_svg::split;
using splittest::idx_of;

namespace {

using Idx = std::vector<size_t>;

}  // namespace

TEST(JoinSmall, NothingToJoinLeavesTheBigPieces) {
  std::vector<Piece> items{{{0, 0, 1, 1}, {0}}, {{5, 5, 6, 6}, {1}}};
  EXPECT_EQ(_join_small(items, {}, {}), items);
  EXPECT_TRUE(_join_small({}, {}, {}).empty());
  EXPECT_THROW(_join_small({}, {Piece{{0, 0, 1, 1}, {0}}}, {{0, 0, 1, 1}}), core::ValueError);
}

TEST(JoinSmall, NearestBoxWinsAndTiesGoToTheFirst) {
  // Shape boxes: 0 and 1 are big, the rest small.
  const std::vector<Box> boxes{{0, 0, 10, 10},   {20, 0, 30, 10}, {4, 4, 6, 6},
                               {14, 4, 16, 6},   {5, 0, 25, 10},  {32, 0, 34, 2}};
  auto big = [&] {
    return std::vector<Piece>{{boxes[0], {0}}, {boxes[1], {1}}};
  };
  struct Case {
    size_t small;
    std::vector<Idx> want;
  } cases[] = {
      {2, {{0, 2}, {1}}},  // centre inside the first box
      {3, {{0, 3}, {1}}},  // centre (15, 5) 5 away from both: the first wins
      {5, {{0}, {1, 5}}},  // nearer to the second
  };
  for (const Case& c : cases)
    EXPECT_EQ(idx_of(_join_small(big(), {Piece{boxes[c.small], {c.small}}}, boxes)), c.want)
        << c.small;
  // A centre inside two overlapping big boxes goes to the first of them.
  const std::vector<Box> lap{{0, 0, 10, 10}, {5, 0, 20, 10}, {7, 4, 8, 6}};
  EXPECT_EQ(idx_of(_join_small({{lap[1], {1}}, {lap[0], {0}}}, {{lap[2], {2}}}, lap)),
            (std::vector<Idx>{{1, 2}, {0}}));
  // The receiving piece's box is recomputed from all its shapes.
  std::vector<Piece> out = _join_small(big(), {Piece{boxes[5], {5}}}, boxes);
  EXPECT_EQ(out[1].box, (Box{20, 0, 34, 10}));
}

TEST(JoinSmall, GrownPieceCompetesWithItsNewBox) {
  // Shape 2 lies right of big piece 0 and grows it; shape 3 then is nearer to the grown box
  // (distance 5) than to piece 1 (distance 8), though the original box was 22 away.
  const std::vector<Box> boxes{{0, 0, 10, 10}, {40, 0, 50, 10}, {10, 0, 27, 10}, {28, 4, 36, 6}};
  std::vector<Piece> out = _join_small({{boxes[0], {0}}, {boxes[1], {1}}},
                                       {{boxes[2], {2}}, {boxes[3], {3}}}, boxes);
  EXPECT_EQ(idx_of(out), (std::vector<Idx>{{0, 2, 3}, {1}}));
  EXPECT_EQ(out[0].box, (Box{0, 0, 36, 10}));
}

TEST(JoinSmall, ConcatenatesAndReadingOrderSorts) {
  std::vector<Box> boxes(8, Box{0, 0, 1, 1});
  boxes[2] = {2, 2, 3, 3};
  std::vector<Piece> joined = _join_small({{{0, 0, 1, 1}, {4, 7}}}, {{{2, 2, 3, 3}, {2}}}, boxes);
  EXPECT_EQ(joined[0].idx, (Idx{4, 7, 2}));
  EXPECT_EQ(_reading_order(joined)[0].idx, (Idx{2, 4, 7}));
}

TEST(ReadingOrder, RowsTopToBottomLeftToRight) {
  EXPECT_TRUE(_reading_order({}).empty());
  EXPECT_EQ(idx_of(_reading_order({{{0, 0, 1, 1}, {3, 1, 2}}})), (std::vector<Idx>{{1, 2, 3}}));

  struct Case {
    const char* what;
    std::vector<Piece> in;
    std::vector<Idx> want;
  } cases[] = {
      {"side by side", {{{50, 0, 60, 10}, {0}}, {{0, 0, 10, 10}, {1}}}, {{1}, {0}}},
      {"middle on the band's bottom joins",
       {{{50, 0, 60, 10}, {0}}, {{0, 5, 10, 15}, {1}}}, {{1}, {0}}},
      {"middle just below starts a new row",
       {{{50, 0, 60, 10}, {0}}, {{0, 5.01, 10, 15.01}, {1}}}, {{0}, {1}}},
      {"a tall member lowers the band",
       {{{0, 0, 10, 10}, {0}}, {{20, 2, 30, 16}, {1}}, {{5, 12, 8, 14}, {2}}},
       {{0}, {2}, {1}}},
      {"equal left edges keep the order of tops",
       {{{0, 3, 10, 13}, {0}}, {{0, 0, 10, 10}, {1}}}, {{1}, {0}}},
      {"equal left edges and tops keep input order",
       {{{0, 0, 10, 10}, {0}}, {{0, 0, 10, 10}, {1}}}, {{0}, {1}}},
      {"two rows",
       {{{50, 100, 60, 110}, {0}}, {{0, 100, 10, 110}, {1}}, {{50, 0, 60, 10}, {2}},
        {{0, 0, 10, 10}, {3}}},
       {{3}, {2}, {1}, {0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(idx_of(_reading_order(c.in)), c.want) << c.what;
  // Boxes travel unchanged with their pieces.
  std::vector<Piece> in{{{50, 0, 60, 10}, {0}}, {{0, 0, 10, 10}, {1}}};
  EXPECT_EQ(_reading_order(in)[0].box, in[1].box);
}
