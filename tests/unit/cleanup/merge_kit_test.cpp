#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup/kit2.hpp"

using namespace vexel_svg::tracer::cleanup_detail;
using namespace cleanup_test;

TEST(MergeKit, OddWindow) {
  const std::pair<double, int> cases[] = {{2.0, 3}, {2.5, 3}, {3.0, 3}, {3.5, 5}, {4.0, 5},
                                          {4.5, 5}, {5.0, 5}, {5.5, 7}, {6.0, 7}, {0.0, 3}};
  for (const auto& [w, want] : cases) EXPECT_EQ(odd_window(w), want) << w;
}

TEST(MergeKit, LabelPartsNumberInkByInk) {
  // Ink 1 has two parts, ink 0 one that touches itself only at a corner; '.' is untraced.
  const core::Labels l = labels({"1.0.", "1..0", "..11"}, 2);
  const LabelParts ic = label_parts(l, 2, true);
  EXPECT_EQ(ic.comp.n, 3);
  EXPECT_EQ(ic.value, (std::vector<int32_t>{-1, 0, 1, 1}));
  EXPECT_EQ(ic.comp.counts, (std::vector<int64_t>{6, 2, 2, 2}));
  EXPECT_EQ(ic.comp.labels, labels({"2010", "2001", "0033"}));
}

TEST(MergeKit, InkLabMeasuresAgainOnlyAfterForgetting) {
  core::Labels l = labels({"0011", "0011"});
  const core::Image rgb = paint(l, {{100, 100, 100}, {200, 200, 200}});
  InkLab ink_lab(l, rgb, 3);
  const auto before = ink_lab(0);
  EXPECT_EQ(ink_lab(2), (std::array<double, 3>{0, 0, 0}));  // an ink without pixels
  for (int y = 0; y < 2; ++y) l(y, 2) = 0;                    // ink 0 gains a light column
  l(0, 0) = l(1, 0) = 2;                                      // ink 2 gains pixels
  EXPECT_EQ(ink_lab(0), before);
  EXPECT_EQ(ink_lab(2), (std::array<double, 3>{0, 0, 0}));
  ink_lab.forget(0);
  EXPECT_GT(ink_lab(0)[0], before[0]);  // measured on the labels as they stand now
  EXPECT_EQ(ink_lab(2), (std::array<double, 3>{0, 0, 0}));
}

TEST(MergeKit, InkLabOnBoxesAnswersAsOnTheWholePicture) {
  // Boxes that hold each ink's pixels (tight ones, and one grown past the ink) give the very
  // colours of the whole-picture measure; an ink without a box entry is (0, 0, 0).
  const core::Labels l = labels({"00112", "01122", "33122"});
  core::Image rgb(3, 5, 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<float>((i * 37) % 251) + 0.3f;
  std::vector<Box> boxes = label_boxes(l, 4);
  InkLab whole(l, rgb, 4), tight(l, rgb, boxes);
  const std::vector<Box> grown_boxes{Box{0, 0, 3, 5}, boxes[1], boxes[2], Box{1, 0, 3, 3}};
  InkLab grown(l, rgb, grown_boxes);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(tight(k), whole(k)) << k;
    EXPECT_EQ(grown(k), whole(k)) << k;
  }
  EXPECT_EQ(tight(4), (std::array<double, 3>{0, 0, 0}));
}
