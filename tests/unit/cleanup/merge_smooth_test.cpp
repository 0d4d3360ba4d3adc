#include <gtest/gtest.h>

#include <utility>

#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup/smooth.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

namespace {

core::Labels two_areas_with_a_line() {
  std::vector<std::string> rows(16, std::string(16, '0'));
  for (int y = 8; y < 16; ++y) rows[y] = std::string(16, '1');
  rows[8] = std::string(16, '2');  // a one-pixel line between the two areas
  return labels(rows);
}

}  // namespace

TEST(SmoothLabels, GateLeavesEveryLabel) {
  struct Case {
    int n_labels;
    double sigma;
  };
  for (const Case c : {Case{3, 0.05}, Case{3, 0.0}, Case{3, -1.0}, Case{1, 3.0}, Case{0, 3.0}}) {
    core::Labels l = two_areas_with_a_line();
    const core::Labels out = smooth_labels(std::move(l), c.n_labels, c.sigma);
    EXPECT_EQ(out, two_areas_with_a_line());
  }
}

TEST(SmoothLabels, SmallSigmaOrOneLabelKeepsTheLabels) {
  for (double sigma : {0.06, 0.1, 0.3}) {
    core::Labels l = two_areas_with_a_line();
    const core::Labels out = smooth_labels(std::move(l), 3, sigma);
    EXPECT_EQ(out, two_areas_with_a_line()) << sigma;
  }
  const core::Labels one = filled(6, 7, 2);
  EXPECT_EQ(smooth_labels(one, 3, 2.0), one);
}

TEST(SmoothLabels, ThinLineGoesToItsNeighboursAndEdgesStay) {
  const core::Labels out = smooth_labels(two_areas_with_a_line(), 3, 3.0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      ASSERT_NE(out(y, x), 2) << y << "," << x;
      // The nearest border repeats the edge, so the areas are not eaten at the picture's edge.
      if (y <= 6) {
        EXPECT_EQ(out(y, x), 0);
      }
      if (y >= 10) {
        EXPECT_EQ(out(y, x), 1);
      }
    }
}

TEST(SmoothLabels, TheUntracedLabelTakesPartWhenCounted) {
  // Untraced (2 = n_ink) on the left, ink 0 on the right, one speck of ink 0 in the untraced part.
  core::Labels l = filled(9, 9, 2);
  for (int y = 0; y < 9; ++y)
    for (int x = 5; x < 9; ++x) l(y, x) = 0;
  l(4, 2) = 0;
  // Counted, the untraced label competes: the speck goes, the border stays where it was.
  core::Labels expect = l;
  expect(4, 2) = 2;
  EXPECT_EQ(smooth_labels(l, 3, 1.5), expect);
  // Not counted, the only present label claims every pixel.
  EXPECT_EQ(smooth_labels(l, 2, 1.5), filled(9, 9, 0));
}
