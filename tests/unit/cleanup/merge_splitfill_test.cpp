#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/splitfill.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

namespace {

// Vertical bands of the given labels and widths, `h` rows.
core::Labels bands(const std::vector<std::pair<char, int>>& widths, int h = 8) {
  std::string row;
  for (const auto& [c, w] : widths) row += std::string(w, c);
  return labels(std::vector<std::string>(h, row), 9);
}

const std::vector<std::array<float, 3>> kGreys{{100, 100, 100}, {106, 106, 106}, {112, 112, 112}};

double grey_de(float a, float b) {
  return cleanup_detail::lab_distance(srgb_to_lab(a, a, a), srgb_to_lab(b, b, b));
}

}  // namespace

TEST(JoinSplitFills, EarlyExitsLeaveEveryLabel) {
  const core::Labels two = bands({{'0', 10}, {'1', 10}});
  const double d = grey_de(100, 106);
  struct Case {
    const char* name;
    core::Labels lbl;
    int n_ink;
    double max_de;
  };
  const Case cases[] = {
      {"off", two, 3, 0.0},
      {"negative", two, 3, -1.0},
      {"one ink", two, 1, 10.0},
      {"one patch", bands({{'1', 20}}), 3, 10.0},
      {"at exactly max_de", two, 3, d},
      {"only untraced between", bands({{'0', 10}, {'.', 1}, {'1', 10}}), 3, 10.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(join_split_fills(c.lbl, paint(c.lbl, kGreys), c.n_ink, c.max_de, 0.0), c.lbl)
        << c.name;
  }
  EXPECT_EQ(join_split_fills(two, paint(two, kGreys), 3, std::nextafter(d, 9.0), 0.0),
            bands({{'0', 20}}));
}

TEST(JoinSplitFills, ChainsTakeTheInkOfTheLargestPatch) {
  const double ab = grey_de(100, 106), bc = grey_de(106, 112), ac = grey_de(100, 112);
  const double max_de = std::max(ab, bc) + 0.01;
  ASSERT_GT(ac, max_de);
  const core::Labels l = bands({{'0', 10}, {'1', 5}, {'2', 20}});
  EXPECT_EQ(join_split_fills(l, paint(l, kGreys), 3, max_de, 0.0), bands({{'2', 35}}));
  // Equal sizes: the lower ink gives its ink.
  const core::Labels eq = bands({{'2', 10}, {'1', 10}});
  EXPECT_EQ(join_split_fills(eq, paint(eq, kGreys), 3, max_de, 0.0), bands({{'1', 20}}));
  // Two patches of one ink around another: one ink throughout, that of the largest member.
  const core::Labels abc = bands({{'1', 6}, {'2', 10}, {'1', 5}});
  EXPECT_EQ(join_split_fills(abc, paint(abc, kGreys), 3, max_de, 0.0), bands({{'2', 21}}));
}

TEST(JoinSplitFills, CornerContactDoesNotJoin) {
  const core::Labels l = labels({"00..", "00..", "..11", "..11"}, 2);
  const core::Image rgb = paint(l, kGreys);
  EXPECT_EQ(join_split_fills(l, rgb, 2, 50.0, 0.0), l);
}

TEST(JoinSplitFills, PatchesAreMeasuredInsideAwayFromTheirBorder) {
  // Two bands of equal grey 100 each carry a 1-pixel fringe of a far colour along their shared
  // border. Measured over all pixels they differ; measured inside (sigma 0.3: 3 x 3 squares, a
  // blur of one pixel that barely spreads) they agree and join.
  const core::Labels l = bands({{'0', 16}, {'1', 12}}, 12);
  core::Image rgb = paint(l, {{100, 100, 100}, {100, 100, 100}});
  for (int y = 0; y < 12; ++y) {
    set_rgb(rgb, y, 15, {250, 40, 40});
    set_rgb(rgb, y, 16, {40, 40, 250});
  }
  EXPECT_EQ(join_split_fills(l, rgb, 2, 3.0, 0.3), bands({{'0', 28}}, 12));
  // Without the blur every pixel is interior, so the fringe pulls the two means apart.
  EXPECT_EQ(join_split_fills(l, rgb, 2, 3.0, 0.0), l);
}
