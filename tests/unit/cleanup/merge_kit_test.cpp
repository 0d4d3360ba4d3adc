#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup_kit2.hpp"

using namespace vexel_svg::tracer::cleanup_detail;
using namespace cleanup_test;

TEST(MergeKit, FindHalvesThePath) {
  std::vector<int> parent{1, 2, 3, 4, 4};
  EXPECT_EQ(find(parent, 4), 4);
  EXPECT_EQ(parent, (std::vector<int>{1, 2, 3, 4, 4}));
  EXPECT_EQ(find(parent, 0), 4);
  EXPECT_EQ(parent, (std::vector<int>{2, 2, 4, 4, 4}));
}

TEST(MergeKit, OddWindow) {
  const std::pair<double, int> cases[] = {{2.0, 3}, {2.5, 3}, {3.0, 3}, {3.5, 5}, {4.0, 5},
                                          {4.5, 5}, {5.0, 5}, {5.5, 7}, {6.0, 7}, {0.0, 3}};
  for (const auto& [w, want] : cases) EXPECT_EQ(odd_window(w), want) << w;
}

TEST(MergeKit, InkComponentsNumberInkByInk) {
  // Ink 1 has two parts, ink 0 one that touches itself only at a corner; '.' is untraced.
  const core::Labels l = labels({"1.0.", "1..0", "..11"}, 2);
  const InkComponents ic = ink_components(l, 2);
  EXPECT_EQ(ic.n, 3);
  EXPECT_EQ(ic.ink_of, (std::vector<int>{0, 0, 1, 1}));
  EXPECT_EQ(ic.counts, (std::vector<int64_t>{6, 2, 2, 2}));
  EXPECT_EQ(ic.comp, labels({"2010", "2001", "0033"}));
}
