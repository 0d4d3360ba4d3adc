/*
 * Checks on merge_near_inks using one-row pictures, where only the labels, pixel counts and
 * colours matter and not shape. Each test builds labels with strip, paints them from a small
 * colour table, and compares the returned labels with a second strip that spells out the expected
 * runs. Thresholds come from ink_distance, so they are expressed in the same Lab distance as
 * max_de instead of being hard-coded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/near.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

namespace {

// One row of pixels: `runs` of (label, count) side by side.
core::Labels strip(const std::vector<std::pair<int, int>>& runs) {
  int n = 0;
  // The counts are summed first because the row's width must be known before it is filled; x then
  // runs on across the runs, so they lie end to end without gaps.
  for (const auto& r : runs) n += r.second;
  core::Labels l(1, n);
  int x = 0;
  for (const auto& [v, c] : runs)
    for (int i = 0; i < c; ++i) l(0, x++) = v;
  return l;
}

double ink_distance(std::array<float, 3> a, std::array<float, 3> b) {
  return cleanup_detail::lab_distance(srgb_to_lab(a), srgb_to_lab(b));
}

}  // namespace

TEST(MergeNearInks, GateAndNothingToMergeReturnTheSameImage) {
  const std::vector<std::array<float, 3>> ink{{100, 100, 100}, {102, 102, 102}, {10, 200, 10}};
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> runs;
    int n_ink;
    double max_de;
  };
  // The first three cases use greys 100 and 102, so it is the threshold or the ink count that
  // stops the merge; the last two leave no close pair with pixels.
  const Case cases[] = {
      {"off", {{0, 5}, {1, 5}}, 3, 0.0},
      {"negative", {{0, 5}, {1, 5}}, 3, -2.0},
      {"one ink", {{0, 5}, {1, 5}}, 1, 5.0},
      {"only one ink has pixels", {{0, 10}}, 3, 5.0},
      {"all far apart", {{0, 5}, {2, 5}}, 3, 5.0},
  };
  for (const Case& c : cases) {
    core::Labels l = strip(c.runs);
    const core::Image rgb = paint(l, ink);
    // The labels are moved into the call below, so the comparison needs its own copy.
    const core::Labels copy = l;
    const core::Labels out = merge_near_inks(std::move(l), rgb, c.n_ink, c.max_de);
    EXPECT_EQ(out, copy) << c.name;
  }
}

TEST(MergeNearInks, TheInkWithMorePixelsSurvives) {
  const std::vector<std::array<float, 3>> ink{{100, 100, 100}, {103, 103, 103}};
  struct Case {
    int n0, n1, survivor;
  };
  // The tie at 400 each goes to the lower ink, 0.
  for (const Case c : {Case{300, 500, 1}, Case{500, 300, 0}, Case{400, 400, 0}}) {
    // Label 2 equals n_ink, so it is outside the inks and its three pixels must stay.
    const core::Labels l = strip({{0, c.n0}, {1, c.n1}, {2, 3}});
    const core::Image rgb = paint(l, ink);
    const core::Labels out = merge_near_inks(l, rgb, 2, 5.0);
    EXPECT_EQ(out, strip({{c.survivor, c.n0 + c.n1}, {2, 3}})) << c.n0 << " vs " << c.n1;
  }
}

TEST(MergeNearInks, TheMergeDistanceIsStrict) {
  const std::vector<std::array<float, 3>> ink{{100, 100, 100}, {110, 104, 100}};
  const double d = ink_distance(ink[0], ink[1]);
  const core::Labels l = strip({{0, 6}, {1, 4}});
  const core::Image rgb = paint(l, ink);
  EXPECT_EQ(merge_near_inks(l, rgb, 2, d), l);
  // The next double above d is enough to merge; ink 0 survives with 6 pixels against 4.
  EXPECT_EQ(merge_near_inks(l, rgb, 2, std::nextafter(d, 100.0)), strip({{0, 10}}));
}

TEST(MergeNearInks, ChainsFollowToTheFinalInkAndUntracedStays) {
  // Inks 3 and 5 are nearly equal and merge first (5 keeps, it is larger); the joint colour then
  // lies within reach of ink 1, which absorbs 5 and with it the former pixels of 3.
  std::vector<std::array<float, 3>> ink{{250, 0, 0}, {100, 100, 100}, {0, 250, 0},
                                        {108, 108, 108}, {0, 0, 250}, {107, 107, 107}};
  // Guards the premise that 3 and 5 are the closer pair, since the expected order of merges
  // depends on it.
  ASSERT_LT(ink_distance(ink[3], ink[5]), ink_distance(ink[1], ink[5]));
  const core::Labels l = strip({{0, 5}, {1, 400}, {2, 5}, {3, 10}, {4, 5}, {5, 100}, {6, 7}});
  const core::Image rgb = paint(l, ink);
  const core::Labels out = merge_near_inks(l, rgb, 6, 4.0);
  EXPECT_EQ(out, strip({{0, 5}, {1, 400}, {2, 5}, {1, 10}, {4, 5}, {1, 100}, {6, 7}}));
}

TEST(MergeNearInks, MergedColoursAreMeasuredAfresh) {
  // A and B merge; C lies within reach of their joint colour but of neither alone.
  const std::array<float, 3> A{100, 100, 100}, B{110, 110, 110}, C{105, 105, 112}, mid{105, 105, 105};
  const double ab = ink_distance(A, B), mc = ink_distance(mid, C);
  const double far = std::min(ink_distance(A, C), ink_distance(B, C));
  // The margin puts both needed distances strictly below the limit, while the assertion keeps C
  // out of reach of A and B alone.
  const double max_de = std::max(ab, mc) + 0.01;
  ASSERT_LT(max_de, far);
  // Equal counts of A and B average to exactly mid. Their joint 20 pixels outnumber C's 15, so ink
  // 0 takes all 35.
  const core::Labels l = strip({{0, 10}, {1, 10}, {2, 15}});
  const core::Image rgb = paint(l, {A, B, C});
  EXPECT_EQ(merge_near_inks(l, rgb, 3, max_de), strip({{0, 35}}));
}
