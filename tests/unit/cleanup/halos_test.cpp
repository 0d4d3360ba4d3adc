/*
 * Checks that remove_halos gives a thin off-colour strip, labelled as paper, to the shapes beside
 * it, and leaves it alone when a condition fails. scene() supplies the labels and picture() the
 * colours, which disagree on purpose in the strip. Each test varies the strip's colour, the
 * untraced pixels or the limits, then compares the labels with the input.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup/halos.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

namespace {

const std::array<float, 3> kPaper{220, 220, 220}, kRed{200, 50, 50}, kBlue{50, 50, 200};

// Paper (ink 0) all round, a red shape (ink 1) above a blue one (ink 2), and between them a
// paper-labelled fringe two rows high (rows 10 and 11, columns 3..16).
core::Labels scene() {
  std::vector<std::string> rows(20, std::string(20, '0'));
  for (int y = 3; y < 10; ++y) rows[y].replace(3, 14, std::string(14, '1'));
  for (int y = 12; y < 17; ++y) rows[y].replace(3, 14, std::string(14, '2'));
  return labels(rows, 3);
}

core::Image picture(const core::Labels& l, std::array<float, 3> fringe) {
  core::Image rgb = paint(l, {kPaper, kRed, kBlue});
  // Only the picture changes: the strip keeps label 0 and joins the surrounding paper at both
  // ends, so its colour is what sets it apart.
  for (int y = 10; y < 12; ++y)
    for (int x = 3; x < 17; ++x) set_rgb(rgb, y, x, fringe);
  return rgb;
}

}  // namespace

TEST(RemoveHalos, GateAndEarlyExitsReturnTheSameImage) {
  struct Case {
    const char* name;
    int n_ink;
    double max_thick;
    bool untraced_border;
  };
  const Case cases[] = {
      {"off", 3, 0.0, false},
      {"two inks", 2, 2.0, false},
      {"border all untraced", 3, 2.0, true},
      {"below one pixel nothing is thin enough", 3, 0.5, false},
  };
  for (const Case& c : cases) {
    core::Labels l = scene();
    if (c.untraced_border) {
      for (int x = 0; x < 20; ++x) l(0, x) = l(19, x) = 3;
      for (int y = 0; y < 20; ++y) l(y, 0) = l(y, 19) = 3;
    }
    const core::Labels copy = l;
    const core::Image rgb = picture(l, {100, 100, 100});
    const core::Labels out = remove_halos(std::move(l), rgb, c.n_ink, c.max_thick);
    EXPECT_EQ(out, copy) << c.name;
  }
}

TEST(RemoveHalos, FringeIsHandedToTheShapesOnEitherSide) {
  struct Case {
    const char* name;
    std::array<float, 3> fringe;
    bool removed;
  };
  const Case cases[] = {
      {"grey fringe", {100, 100, 100}, true},
      {"paper-coloured gap", {222, 222, 222}, false},
      {"lighter than both shapes", {255, 255, 255}, false},
  };
  for (const Case& c : cases) {
    const core::Labels l = scene();
    const auto out = text(remove_halos(l, picture(l, c.fringe), 3, 2.0));
    if (c.removed) {
      // Columns 5 to 14 are compared, leaving out two at each end of the strip, where it meets
      // open paper.
      EXPECT_EQ(out[10].substr(5, 10), std::string(10, '1')) << c.name;
      EXPECT_EQ(out[11].substr(5, 10), std::string(10, '2')) << c.name;
    } else {
      EXPECT_EQ(out, text(l)) << c.name;
    }
    EXPECT_EQ(out[0], std::string(20, '0')) << c.name;
  }
}

TEST(RemoveHalos, FringeTouchingAnUntracedPixelStays) {
  core::Labels l = scene();
  // This pixel is in the lowest red row, directly above the strip. paint() has no colour for label
  // 3 and makes it black.
  l(9, 8) = 3;
  const auto out = text(remove_halos(l, picture(l, {100, 100, 100}), 3, 2.0), 3);
  EXPECT_EQ(out, text(l, 3));
}

TEST(RemoveHalos, ShortFringeStays) {
  // With max_thick 4 the least extent is 16; the fringe runs 12 pixels.
  const core::Labels l = scene();
  // The same scene and grey lose the strip at max_thick 2, so the larger limit alone makes the
  // difference here.
  EXPECT_EQ(text(remove_halos(l, picture(l, {100, 100, 100}), 3, 4.0)), text(l));
}
