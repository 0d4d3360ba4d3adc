#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "core/random.hpp"
#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/dots.hpp"
#include "vexel_svg/tracer/cleanup/dots_detail.hpp"
#include "vexel_svg/tracer/cleanup/ink_stats.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

namespace {

// Ink 0 paper, inks 1 and 2 two near greys, ink 3 a far red.
const std::vector<std::array<float, 3>> kInks{
    {250, 250, 250}, {100, 100, 100}, {104, 104, 104}, {200, 30, 30}};

double de12() {
  return cleanup_detail::lab_distance(srgb_to_lab(kInks[1]), srgb_to_lab(kInks[2]));
}

// Paper with a 3 x 3 spot of ink 1 at rows 4..6, columns 4..6, whose top middle pixel is ink 2
// (on the spot's rim, so ink 1 does not enclose it).
core::Labels spot_scene() {
  return labels({"0000000000", "0000000000", "0000000000", "0000000000", "0000121000",
                 "0000111000", "0000111000", "0000000000", "0000000000", "0000000333"},
                4);
}

core::Labels run(const core::Labels& l, int n_ink, double max_area, double max_de) {
  return join_dot_inks(l, paint(l, kInks), n_ink, max_area, max_de);
}

}  // namespace

TEST(JoinDotInks, GateLeavesEveryLabel) {
  for (const auto& [n_ink, area] : {std::pair{4, 0.0}, std::pair{4, -3.0}, std::pair{2, 50.0}}) {
    EXPECT_EQ(run(spot_scene(), n_ink, area, DOT_DE), spot_scene()) << n_ink << " " << area;
  }
}

TEST(JoinDotInks, ASpotOfCloseInksTakesOneInk) {
  core::Labels joined = spot_scene();
  joined(4, 5) = 1;
  struct Case {
    const char* name;
    double max_area, max_de;
    bool joins;
  };
  const Case cases[] = {
      {"area exactly the spot", 9.0, DOT_DE, true},
      {"area one short", 8.0, DOT_DE, false},
      {"inks at exactly max_de", 50.0, de12(), false},
      {"inks just closer", 50.0, std::nextafter(de12(), 99.0), true},
  };
  for (const Case& c : cases) {
    const core::Labels out = run(spot_scene(), 4, c.max_area, c.max_de);
    EXPECT_EQ(text(out, 4), text(c.joins ? joined : spot_scene(), 4)) << c.name;
  }
}

TEST(JoinDotInks, SpotsThatAreNotDots) {
  // Reaching the picture's edge: never enclosed.
  core::Labels edge = spot_scene();
  for (int y = 4; y < 7; ++y) {
    edge(y, 0) = 1;
    edge(y, 1) = 1;
    edge(y, 2) = 1;
    edge(y, 3) = 1;
  }
  EXPECT_EQ(run(edge, 4, 50.0, DOT_DE), edge);
  // Holding an untraced pixel.
  core::Labels untraced = spot_scene();
  untraced(6, 6) = 4;
  EXPECT_EQ(run(untraced, 4, 50.0, DOT_DE), untraced);
}

TEST(JoinDotInks, DiagonalClosureEnclosesASpot) {
  // Ink 0 closes the spot 1 1 2 only through corners; the red ink 3 lies all round.
  const core::Labels l = labels({"3333333", "3300033", "3011203", "3300033", "3333333"}, 4);
  core::Labels want = l;
  want(2, 4) = 1;
  EXPECT_EQ(run(l, 4, 50.0, DOT_DE), want);
}

TEST(JoinDotInks, ADotInsideADotOfAnotherInkIsWrittenLast) {
  // The centre (ink 2, grey 120) is a dot of ink 1 and part of the spot that ink 0 encloses;
  // the two measured colours lie DOT_SAME or more apart, so they form two groups: the spot takes
  // ink 1, then the centre's own group writes ink 2 back.
  std::vector<std::array<float, 3>> inks = kInks;
  inks[2] = {120, 120, 120};
  core::Labels l = spot_scene();
  l(4, 5) = 1;
  l(5, 5) = 2;
  const core::Image rgb = paint(l, inks);
  EXPECT_EQ(text(join_dot_inks(l, rgb, 4, 50.0), 4), text(l, 4));
}

TEST(JoinDotInks, DotsOfNearlyOneColourShareAnInk) {
  // Three one-ink dots: two of ink 1 and one of ink 2 (the greys lie well within DOT_SAME); the
  // group's mean lies nearer ink 1, so the ink-2 dot becomes ink 1.
  const core::Labels l =
      labels({"000000000000", "011000220000", "011000220000", "000000000000", "000011000000",
              "000011000333"},
             4);
  core::Labels want = l;
  want(1, 6) = want(1, 7) = want(2, 6) = want(2, 7) = 1;
  EXPECT_EQ(run(l, 4, 50.0, DOT_DE), want);
}

TEST(JoinDotInks, HolesFromRunsMatchHolesFromMasks) {
  // Random blocks and specks of a few inks (untraced -1 among them), every ink's holes in its
  // own box and in a box widened to the picture: diagonal closures, holes against the box's
  // rim, rows of the box without the ink and one-pixel pictures all come up.
  core::Random rng(23);
  auto check = [](const core::Labels& l, int n, const char* what) {
    const std::vector<std::vector<RowRun>> runs = cleanup_detail::ink_runs(l, n);
    const std::vector<core::Box> boxes = cleanup_detail::label_boxes(l, n);
    const core::Box whole{0, 0, l.height(), l.width()};
    for (int s = 0; s < n; ++s)
      for (const core::Box& bb : {boxes[s], boxes[s].empty() ? boxes[s] : whole})
        ASSERT_EQ(_ink_holes(runs[s], bb), _ink_holes_by_mask(l, s, bb))
            << what << " ink " << s << " " << testing::PrintToString(text(l));
  };
  for (int trial = 0; trial < 300; ++trial) {
    const int h = 1 + static_cast<int>(rng.below(trial < 20 ? 3 : 30));
    const int w = 1 + static_cast<int>(rng.below(trial < 20 ? 3 : 30));
    const int n = 2 + static_cast<int>(rng.below(3));
    core::Labels l = random_blocks(rng, h, w, 8, h / 2 + 1, w / 2 + 1, n, h * w / 6);
    for (auto& v : l)
      if (rng.below(20) == 0) v = -1;
    check(l, n, "random");
  }
  // An ink drawn as a ring with gaps of one pixel at a corner, an edge and a diagonal.
  check(labels({"1111111", "1000101", "1011101", "1000001", "1111011", "0000000"}, 2), 2, "ring");
  check(labels({"0"}, 1), 1, "one pixel");
}
