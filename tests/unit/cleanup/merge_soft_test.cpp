#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "core/random.hpp"
#include "fixtures.hpp"
#include "../thread_budget.hpp"
#include "vexel_svg/tracer/input/window.hpp"
#include "vexel_svg/tracer/cleanup/soft.hpp"
#include "vexel_svg/tracer/cleanup/soft_detail.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

namespace {

void grey(core::Image& img, int y, int x, float v) { set_rgb(img, y, x, {v, v, v}); }

// Two bands side by side over a grey ramp 100 + 2x: ink 0 on columns 0..23, ink 1 on 24..39,
// ten rows. Mean colours 123 and 163 (step 40); the 3 x 3 range at the border is 4: share 0.1.
struct Ramp {
  core::Labels lbl = core::Labels(10, 40, 1, 0);
  core::Image rgb = core::Image(10, 40, 3);
  Ramp() {
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 40; ++x) {
        lbl(y, x) = x < 24 ? 0 : 1;
        grey(rgb, y, x, 100.0f + 2.0f * x);
      }
  }
};

core::Labels run(const Ramp& r, int n_ink, double soft, double max_de = SOFT_MERGE_DE,
                 double min_border = 8.0) {
  return merge_soft_borders(r.lbl, r.rgb, n_ink, 2.0, soft, max_de, min_border);
}

}  // namespace

TEST(MergeSoftBorders, TheSmallerSideOfASoftBorderTakesTheOtherInk) {
  const Ramp r;
  const core::Labels out = run(r, 2, 0.5);
  EXPECT_EQ(out, filled(10, 40, 0));
}

TEST(MergeSoftBorders, EarlyExitsLeaveEveryLabel) {
  const Ramp r;
  struct Case {
    const char* name;
    int n_ink;
    double soft, min_border;
  };
  const Case cases[] = {
      {"off", 2, 0.0, 8.0},
      {"negative", 2, -0.5, 8.0},
      {"one ink", 1, 0.5, 8.0},
      {"share equal to soft is crisp", 2, 0.1, 8.0},
      {"border one sample too short", 2, 0.5, 11.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(r, c.n_ink, c.soft, SOFT_MERGE_DE, c.min_border), r.lbl) << c.name;
  }
  // A border of exactly min_border samples counts; a share just above soft is soft.
  EXPECT_EQ(run(r, 2, 0.5, SOFT_MERGE_DE, 10.0), filled(10, 40, 0));
  EXPECT_EQ(run(r, 2, std::nextafter(0.1, 1.0)), filled(10, 40, 0));
  // One component only.
  Ramp one;
  one.lbl = filled(10, 40, 1);
  EXPECT_EQ(run(one, 2, 0.5), one.lbl);
}

TEST(MergeSoftBorders, ColourDistanceIsStrict) {
  const Ramp r;
  // Far apart colours never join; the distance of the two means is about 15 here.
  EXPECT_EQ(run(r, 2, 0.5, 5.0), r.lbl);
  EXPECT_EQ(run(r, 2, 0.5, 30.0), filled(10, 40, 0));
}

TEST(MergeSoftBorders, FlatColoursMeetAtACrispBorder) {
  const core::Labels l = labels({"0000011111", "0000011111", "0000011111", "0000011111"});
  const core::Image rgb = paint(l, {{120, 120, 120}, {130, 130, 130}});
  EXPECT_EQ(merge_soft_borders(l, rgb, 2, 2.0, 0.5, 25.0, 2.0), l);
}

TEST(MergeSoftBorders, ACrispBorderForbidsJoiningItsTwoGroups) {
  // Ink 2 (C) runs along the top; below it ink 0 (A, columns 0..23) and ink 1 (B, 24..39) share
  // the grey ramp (A-B share 0.1). C continues the ramp above B (B-C share about 0.2) but is
  // light grey 196 above A (A-C crisp). A and B join; B-C would put A and C in one group.
  core::Labels l(30, 40);
  core::Image rgb(30, 40, 3);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool top = y < 10;
      l(y, x) = top ? 2 : (x < 24 ? 0 : 1);
      grey(rgb, y, x, top && x < 24 ? 196.0f : 100.0f + 2.0f * x);
    }
  core::Labels expect = l;
  for (auto& v : expect)
    if (v == 1) v = 0;
  EXPECT_EQ(merge_soft_borders(l, rgb, 3, 2.0, 0.5), expect);
}

TEST(MergeSoftBorders, UntracedPixelsNeverChangeNorJoin) {
  Ramp r;
  for (int y = 0; y < 10; ++y) r.lbl(y, 24) = 2;  // an untraced column between the bands
  EXPECT_EQ(run(r, 2, 0.5), r.lbl);
}

TEST(MergeSoftBorders, AnEvenBorderUsesTheUpperMiddleValue) {
  // Brighten one pixel beside the border on rows 6..9: the 3 x 3 range there (and on row 5,
  // which sees row 6) doubles to 8. Ten samples, five of 4 and five of 8: the upper middle value
  // 8 gives share 8 / 40.1 (about 0.2), crisp at soft 0.17; the mean of the two middle values
  // (6) would give about 0.15 and join.
  Ramp r;
  for (int y = 6; y < 10; ++y) grey(r.rgb, y, 24, 152.0f);
  EXPECT_EQ(run(r, 2, 0.17), r.lbl);
  EXPECT_EQ(run(r, 2, 0.21), filled(10, 40, 0));
}

TEST(MergeSoftBorders, SameLabelsOnAnyNumberOfThreads) {
  // A busy picture: four inks in 2 x 2 blocks at random over a grey ramp, each ink a little
  // lighter, so that most borders are soft and many components join. Their colours and the
  // records of their borders are worked out in stretches side by side; the labels must not
  // depend on how many threads did that.
  const test_threads::RestoreBudget restore;
  core::Random rng(17);
  const int h = 300, w = 300;
  core::Labels lbl(h, w, 1, 0);
  core::Image rgb(h, w, 3);
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2) {
      const int k = static_cast<int>(rng.uniform() * 4);
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) lbl(y + dy, x + dx) = k;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      grey(rgb, y, x, 60.0f + 0.4f * static_cast<float>(x) + 2.0f * static_cast<float>(lbl(y, x)) +
                          static_cast<float>(rng.uniform()));
  core::Labels first;
  for (int budget : {1, 3, 8}) {
    core::set_thread_budget(budget);
    const core::Labels out = merge_soft_borders(lbl, rgb, 4, 2.0, 0.5, SOFT_MERGE_DE, 2.0);
    if (first.empty()) {
      first = out;
      EXPECT_NE(first, lbl) << "nothing joined";
    } else {
      EXPECT_EQ(out, first) << budget << " threads";
    }
  }
}

TEST(LocalRangeAt, MatchesTheWholePictureFilter) {
  // Pictures narrower and wider than a tile and not a whole number of tiles, windows up to wider
  // than the picture, pixels on every edge and corner, repeated and out of raster order; on the
  // largest, enough pixels to be taken in stretches side by side, on one thread and on four.
  core::Random rng(7);
  const test_threads::RestoreBudget restore;
  for (int threads : {1, 4})
    for (auto [h, w] : {std::pair{1, 1}, {2, 5}, {7, 3}, {33, 31}, {70, 97}, {300, 410}})
      for (int s : {3, 5, 9, 15}) {
        core::set_thread_budget(threads);
        core::Image rgb(h, w, 3);
        for (auto& v : rgb) v = static_cast<float>(rng.below(256));
        const core::Grid<float> want = detail::local_range(rgb, s);
        std::vector<std::size_t> at;
        const int n_at = h * w > 100000 ? 150000 : 40;
        for (int i = 0; i < n_at; ++i) at.push_back(rng.below(rgb.height() * rgb.width()));
        for (std::size_t p :
             {std::size_t{0}, static_cast<std::size_t>(w - 1), static_cast<std::size_t>(h - 1) * w,
              static_cast<std::size_t>(h) * w - 1})
          at.push_back(p);
        const std::vector<float> got = _local_range_at(rgb, s, at);
        ASSERT_EQ(got.size(), at.size());
        for (std::size_t i = 0; i < at.size(); ++i)
          EXPECT_EQ(got[i], want[at[i]]) << h << "x" << w << " s=" << s << " pixel " << at[i];
      }
}
