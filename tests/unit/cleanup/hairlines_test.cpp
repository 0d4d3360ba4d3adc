#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup/hairlines.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

namespace {

const std::array<float, 3> kRed{200, 60, 60}, kBlue{60, 60, 200}, kDarkRed{180, 60, 60};

// Six rows of `top`, `thick` rows of ink 2, six rows of `bottom`, 20 columns.
core::Labels between(int thick, char top = '0', char bottom = '1') {
  std::vector<std::string> rows(6, std::string(20, top));
  for (int i = 0; i < thick; ++i) rows.push_back(std::string(20, '2'));
  for (int i = 0; i < 6; ++i) rows.push_back(std::string(20, bottom));
  return labels(rows, 3);
}

}  // namespace

TEST(RemoveHairlines, GateAndNothingFoundReturnTheSameImage) {
  struct Case {
    const char* name;
    int n_ink;
    double max_thick;
    std::array<float, 3> line;
  };
  const Case cases[] = {
      {"off", 3, 0.0, kDarkRed},
      {"negative", 3, -2.0, kDarkRed},
      {"one ink", 1, 2.0, kDarkRed},
      {"nothing passes", 3, 2.0, {20, 90, 20}},
  };
  for (const Case& c : cases) {
    core::Labels l = between(2);
    const core::Image rgb = paint(l, {kRed, kBlue, c.line});
    const core::Labels out = remove_hairlines(std::move(l), rgb, c.n_ink, c.max_thick);
    EXPECT_EQ(text(out), text(between(2))) << c.name;
  }
}

TEST(RemoveHairlines, LineBetweenTwoInksIsSplitBetweenThem) {
  struct Case {
    const char* name;
    int thick;
    std::array<float, 3> line;
    bool removed;
  };
  const Case cases[] = {
      {"two pixels, near ink 0", 2, kDarkRed, true},
      {"one pixel", 1, kDarkRed, true},
      {"three pixels is too thick", 3, kDarkRed, false},
      {"far from both inks", 2, {20, 90, 20}, false},
      {"lighter than both inks", 2, {255, 200, 200}, false},
  };
  for (const Case& c : cases) {
    const core::Labels l = between(c.thick);
    const auto out = text(remove_hairlines(l, paint(l, {kRed, kBlue, c.line}), 3, 2.0));
    if (!c.removed) {
      EXPECT_EQ(out, text(l)) << c.name;
      continue;
    }
    EXPECT_EQ(out[6], std::string(20, '0')) << c.name;
    if (c.thick == 2) {
      EXPECT_EQ(out[7], std::string(20, '1')) << c.name;
    }
    EXPECT_EQ(out[5], std::string(20, '0')) << c.name;
  }
}

TEST(RemoveHairlines, NeedsTwoSidesAndNoUntracedNeighbour) {
  // Ink 0 on both sides: the second ring ink holds nothing.
  {
    const core::Labels l = between(2, '0', '0');
    EXPECT_EQ(text(remove_hairlines(l, paint(l, {kRed, kBlue, kDarkRed}), 3, 2.0)), text(l));
  }
  // One untraced pixel on the ring keeps the line.
  {
    core::Labels l = between(2);
    l(8, 10) = 3;
    EXPECT_EQ(text(remove_hairlines(l, paint(l, {kRed, kBlue, kDarkRed}), 3, 2.0), 3),
              text(l, 3));
  }
}

TEST(RemoveHairlines, SinglePictureOfOneInkIsUnchanged) {
  const core::Labels l = labels({"000", "000"});
  EXPECT_EQ(remove_hairlines(l, paint(l, {kRed}), 2, 2.0), l);
}
