#include <gtest/gtest.h>

#include "core/random.hpp"
#include "core/threads.hpp"
#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/masks_detail.hpp"
#include "vexel_svg/tracer/cleanup/specks.hpp"
#include "vexel_svg/tracer/cleanup/specks_detail.hpp"
#include "../thread_budget.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

namespace {

using Rgb = std::array<float, 3>;

SpeckTargets one(Rgb px, std::vector<int32_t> inks, std::vector<int32_t> solid,
                 std::vector<int64_t> contact, std::vector<Rgb> ref) {
  return _speck_targets({px}, ref, inks, solid, contact);
}

}  // namespace

TEST(SpeckTargets, SingleLabelsAndMargin) {
  // Labels 1 (solid) and 2 (not solid) at known distances from the pixel (0, 0, 0).
  struct Case {
    const char* name;
    float d_solid, d_other;
    int want;
  };
  const Case cases[] = {
      {"10 against 5+12", 10, 5, 1},
      {"14 against 1+12", 14, 1, 2},
  };
  for (const Case& c : cases) {
    const std::vector<Rgb> ref = {{0, 0, 0}, {c.d_solid, 0, 0}, {0, c.d_other, 0}};
    const auto t = one({0, 0, 0}, {1, 2}, {1}, {0, 5, 0}, ref);
    EXPECT_EQ(t.pick[0], c.want) << c.name;
    EXPECT_FALSE(t.blend[0]) << c.name;
  }
  // One candidate: every pixel takes it.
  const auto t = _speck_targets({{1, 2, 3}, {200, 0, 0}}, {{0, 0, 0}, {9, 9, 9}}, {1}, {1}, {0, 4});
  EXPECT_EQ(t.pick, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(t.blend, (std::vector<uint8_t>{0, 0}));
  // Two non-solid labels equally far: the lower wins.
  const auto e = one({0, 0, 0}, {1, 2}, {}, {0, 0, 0}, {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}});
  EXPECT_EQ(e.pick[0], 1);
}

TEST(SpeckTargets, PairsAndBlends) {
  const std::vector<Rgb> ref = {{0, 0, 0}, {0, 0, 0}, {100, 100, 100}};
  struct Case {
    const char* name;
    Rgb px;
    std::vector<int64_t> contact;
    int pick;
    bool blend;
  };
  const Case cases[] = {
      {"midpoint goes to the second", {50, 50, 50}, {0, 10, 10}, 2, true},
      {"nearer the first", {30, 30, 30}, {0, 10, 10}, 1, true},
      {"one-sided contact is no blend", {30, 30, 30}, {0, 1, 9}, 1, false},
      {"a quarter exactly is broad", {30, 30, 30}, {0, 1, 3}, 1, true},
      {"beyond the far end", {120, 120, 120}, {0, 10, 10}, 2, false},
      // Off the grey line: the pair's segment is nearer than either end.
      {"off the line", {30, 50, 40}, {0, 5, 5}, 1, true},
  };
  for (const Case& c : cases) {
    const auto t = one(c.px, {1, 2}, {1, 2}, c.contact, ref);
    EXPECT_EQ(t.pick[0], c.pick) << c.name;
    EXPECT_EQ(static_cast<bool>(t.blend[0]), c.blend) << c.name;
  }
  // Two solid labels of the same colour form no pair.
  const auto same = one({3, 3, 3}, {1, 2}, {1, 2}, {0, 5, 5}, {{0, 0, 0}, {9, 9, 9}, {9, 9, 9}});
  EXPECT_EQ(same.pick[0], 1);
  EXPECT_FALSE(same.blend[0]);
}

TEST(SpeckTargets, PairsComeFromSolidLabelsOnly) {
  // Labels 1 and 2 both border the speck, but 2 only through other specks: no blend pair.
  const std::vector<Rgb> ref = {{0, 0, 0}, {0, 0, 0}, {100, 100, 100}};
  const auto t = one({50, 50, 50}, {1, 2}, {1}, {0, 10, 0}, ref);
  EXPECT_EQ(t.pick[0], 1);
  EXPECT_FALSE(t.blend[0]);
}

TEST(RemoveSpecks, GateLeavesEveryLabel) {
  for (double noise : {1.0, 0.5, 0.0, -3.0}) {
    core::Labels l = labels({"0001", "0000"});
    const core::Labels out = remove_specks(std::move(l), 2, noise);
    EXPECT_EQ(text(out), (std::vector<std::string>{"0001", "0000"}));
  }
}

TEST(RemoveSpecks, ComponentsBelowTheNoiseSizeAreSpecks) {
  // Ink A = 1 inside ink B = 0: one-, two- and three-pixel components with noise 2.5.
  const std::vector<std::string> in = {"00000000000", "01000110000", "00000000000",
                                       "00000001110", "00000000000"};
  const std::vector<std::string> want = {"00000000000", "00000000000", "00000000000",
                                         "00000001110", "00000000000"};
  const core::Labels l = labels(in);
  const core::Image rgb = paint(l, {{200, 200, 200}, {20, 20, 20}});
  EXPECT_EQ(text(remove_specks(l, 2, 2.5)), want) << "colour-blind";
  EXPECT_EQ(text(remove_specks(l, 2, 2.5, &rgb, 2)), want) << "colour-aware";
  // Exactly noise_px pixels is no speck.
  EXPECT_EQ(text(remove_specks(l, 2, 2.0, &rgb, 2))[1], "00000110000");
}

TEST(RemoveSpecks, ColourBlindRefillsEveryLabelFromOutsideAllSpecks) {
  // Two touching specks of labels 1 and 2 (2 is untraced here) both come from the ink 0 around.
  const core::Labels l = labels({"00000", "01200", "00000"});
  EXPECT_EQ(text(remove_specks(l, 3, 2.0)), (std::vector<std::string>{"00000", "00000", "00000"}));
}

TEST(RemoveSpecks, ColourAwarePicksByPictureColour) {
  // A two-pixel speck of ink 2 between ink 0 (left) and ink 1 (right); each speck pixel shows
  // the colour of one side, so each joins that side.
  core::Labels l = labels({"000111", "000111", "002211", "000111", "000111"});
  core::Image rgb = paint(l, {{250, 250, 250}, {10, 10, 200}, {128, 128, 128}});
  set_rgb(rgb, 2, 2, {10, 10, 200});
  set_rgb(rgb, 2, 3, {250, 250, 250});
  const auto out = text(remove_specks(l, 3, 3.0, &rgb, 3));
  EXPECT_EQ(out[2], "001011");
}

TEST(RemoveSpecks, UntracedTouchGoesToTheRefill) {
  // Label 2 is untraced (n_ink 2, n_labels 3): the speck of ink 1 touching it is refilled by
  // nearest pixel even though its colour matches ink 1 elsewhere.
  const core::Labels l = labels({"0000000", "0001200", "0000000", "1111111"});
  const core::Image rgb = paint(l, {{250, 250, 250}, {0, 0, 0}, {0, 0, 0}});
  const auto out = text(remove_specks(l, 3, 2.0, &rgb, 2));
  EXPECT_EQ(out[1], "0000000");
}

TEST(RemoveSpecks, DetailStaysWhenFarAndThick) {
  // A 3 x 3 dark speck of ink 1 inside a light ink 0.
  const core::Labels l = labels({"0000000", "0111000", "0111000", "0111000", "0000000",
                                 "0000000"});
  const core::Image rgb = paint(l, {{250, 250, 250}, {10, 10, 10}});
  struct Case {
    double keep_px, keep_thick, keep_de;
    bool stays;
  };
  const Case cases[] = {
      {0.0, 0.0, DETAIL_DE, false},   // keep_px 0: no speck stays
      {9.0, 1.0, DETAIL_DE, true},    // large, far and thick enough
      {10.0, 1.0, DETAIL_DE, false},  // too small
      {9.0, 4.0, DETAIL_DE, true},    // a full 3 x 3 block is 4 thick
      {9.0, 4.5, DETAIL_DE, false},   // not thick enough
      {9.0, 1.0, 200.0, false},       // not far enough
  };
  for (const Case& c : cases) {
    const auto out = text(remove_specks(l, 2, 10.0, &rgb, 2, c.keep_px, c.keep_thick, c.keep_de));
    EXPECT_EQ(out[2] == "0111000", c.stays) << c.keep_px << " " << c.keep_thick << " " << c.keep_de;
  }
}

TEST(RemoveSpecks, SpeckCoveringTheWholeImageStays) {
  const core::Labels l = labels({"11", "11"});
  const core::Image rgb = paint(l, {{0, 0, 0}, {9, 9, 9}});
  EXPECT_EQ(text(remove_specks(l, 2, 10.0, &rgb, 2)), (std::vector<std::string>{"11", "11"}));
}

TEST(RemoveSpecks, BlendPixelsAreSplitByNearness) {
  // A two-pixel speck on the border of ink 0 (left) and ink 1 (right) showing the colour halfway
  // between them: both pixels pick ink 1 at the midpoint, but as blend pixels they are refilled
  // from their nearest neighbours, so the border runs through the speck's middle.
  const core::Labels l = labels({"000111", "000111", "002211", "000111", "000111"});
  core::Image rgb = paint(l, {{250, 250, 250}, {10, 10, 200}, {130, 130, 225}});
  const auto out = text(remove_specks(l, 3, 3.0, &rgb, 3));
  EXPECT_EQ(out[2], "000111");
}

TEST(RemoveSpecks, SmallerNeighbourSpeckIsColouredFirstAndIsNoSolidContact) {
  // A one-pixel speck of ink 2 touches a two-pixel speck of ink 3 inside ink 0; ink 1 lies far.
  // The one-pixel speck goes first (to ink 0); the two-pixel speck then sees ink 2's former
  // pixel, now ink 0, which is a speck pixel of this sweep and so no solid contact.
  const core::Labels l = labels({"00000", "02330", "00000", "11111"});
  core::Image rgb = paint(l, {{200, 200, 200}, {0, 0, 0}, {200, 200, 200}, {190, 190, 190}});
  const auto out = text(remove_specks(l, 4, 3.0, &rgb, 4));
  EXPECT_EQ(out[1], "00000");
}

TEST(RemoveSpecks, SpeckJoinedEarlierInTheSweepIsMeasuredAgain) {
  // A one-pixel speck of ink 2 showing ink 1's colour touches a two-pixel speck of ink 1 painted
  // like ink 0. The smaller goes first and becomes ink 1; the larger then touches its own ink and
  // waits; in the next sweep the three pixels of ink 1 are no speck (noise 3) and stay.
  const core::Labels l = labels({"000000", "021100", "000000", "000000", "111111"});
  core::Image rgb = paint(l, {{240, 240, 240}, {10, 10, 10}, {10, 10, 10}});
  set_rgb(rgb, 1, 2, {240, 240, 240});
  set_rgb(rgb, 1, 3, {240, 240, 240});
  EXPECT_EQ(text(remove_specks(l, 3, 3.0, &rgb, 3))[1], "011100");
}

TEST(RemoveSpecks, WithoutAnInkCountEveryLabelIsAnInk) {
  // Label 2 is untraced when n_ink is 2, so the speck of ink 1 next to it is refilled from its
  // nearest pixel (the label 2 on its left); without n_ink, label 2 is an ink and the speck is
  // matched by colour (it shows ink 0's colour).
  const core::Labels l = labels({"20000", "21000", "20000", "20000"});
  core::Image shown = paint(l, {{240, 240, 240}, {0, 0, 0}, {30, 30, 200}});
  set_rgb(shown, 1, 1, {240, 240, 240});
  EXPECT_EQ(text(remove_specks(l, 3, 2.0, &shown, 2))[1], "22000");
  EXPECT_EQ(text(remove_specks(l, 3, 2.0, &shown))[1], "20000");
}

TEST(RefillListed, MatchesTheWholePictureRefill) {
  core::Random rng(11);
  // Random labels (few values, so equally near pixels of different labels are common) and masks
  // of solid or holed blots, from single pixels to blots on the border, spanning the picture or
  // covering it, few enough to be settled window by window or so many that the whole picture is.
  for (auto [h, w] : {std::pair{1, 1}, {1, 12}, {12, 1}, {7, 9}, {30, 41}, {64, 64}, {90, 70}})
    for (int blots : {0, 1, 2, 4, 12, 60})
      for (int reach : {1, 3, 9, 70})
        for (int holes : {0, 3}) {
          core::Labels lbl(h, w);
          for (auto& v : lbl) v = static_cast<int32_t>(rng.below(4));
          core::Mask un(h, w, 1, 0);
          for (int b = 0; b < blots; ++b) {
            const int y0 = static_cast<int>(rng.below(h)), x0 = static_cast<int>(rng.below(w));
            const int y1 = std::min(h, y0 + 1 + static_cast<int>(rng.below(reach)));
            const int x1 = std::min(w, x0 + 1 + static_cast<int>(rng.below(reach)));
            for (int y = y0; y < y1; ++y)
              for (int x = x0; x < x1; ++x)
                if (rng.below(10) >= static_cast<uint64_t>(holes)) un(y, x) = 1;
          }
          std::vector<std::size_t> listed;
          // Listed out of raster order, as the passes list them.
          for (std::size_t p = un.size(); p-- > 0;)
            if (un[p]) listed.push_back(p);
          SCOPED_TRACE(::testing::Message() << h << "x" << w << " blots=" << blots
                                            << " reach=" << reach << " holes=" << holes);
          const core::Labels want = _refill(lbl, un);
          core::Labels got = lbl;
          const core::Mask given = un;
          _refill_listed(got, un, listed);
          EXPECT_EQ(text(got), text(want));
          EXPECT_TRUE(std::equal(un.begin(), un.end(), given.begin()));
        }
}

TEST(SmallPartsNear, MatchTheSmallPartsOfOneLabellingWhenEverySmallPartHoldsASeed) {
  // A picture, its small parts' pixels as seeds, and a second picture that differs from it only
  // at some seeds (as a sweep changes only speck pixels): every small part of the second picture
  // holds a seed, so walking from the seeds must find exactly the parts that labelling finds.
  using namespace cleanup_detail;
  core::Random rng(3);
  auto small_parts = [](const core::Labels& lbl, int n_labels, double noise) {
    const LabelParts parts = label_parts(lbl, n_labels);
    std::vector<std::vector<std::size_t>> px(parts.comp.n + 1);
    for (std::size_t p = 0; p < lbl.size(); ++p) px[parts.comp.labels[p]].push_back(p);
    std::vector<SmallPart> out;
    for (int k = 0; k < n_labels; ++k)
      for (int c = 1; c <= parts.comp.n; ++c)
        if (parts.value[c] == k && static_cast<double>(parts.comp.counts[c]) < noise) {
          const Box& b = parts.comp.boxes[c];
          out.push_back(SmallPart{k, px[c], b.y0, b.x0, b.y1, b.x1});
        }
    return out;
  };
  for (auto [h, w] : {std::pair{1, 15}, {9, 8}, {25, 33}, {48, 40}})
    for (int n_labels : {1, 2, 3, 5})
      for (double noise : {2.0, 3.5, 6.0, 20.0})
        for (int changed : {0, 2, 6}) {
          core::Labels lbl(h, w);
          // Values n_labels and -1 belong to no component.
          for (auto& v : lbl) v = static_cast<int32_t>(rng.below(n_labels + 2)) - 1;
          std::vector<std::size_t> seeds;
          for (const SmallPart& part : small_parts(lbl, n_labels, noise))
            seeds.insert(seeds.end(), part.pixels.begin(), part.pixels.end());
          for (std::size_t p : seeds)
            if (static_cast<int>(rng.below(10)) < changed)
              lbl[p] = static_cast<int32_t>(rng.below(n_labels + 2)) - 1;
          SCOPED_TRACE(::testing::Message() << h << "x" << w << " labels=" << n_labels
                                            << " noise=" << noise << " changed=" << changed);
          core::Mask mark(h, w, 1, 0);
          const std::vector<SmallPart> got = _small_parts_near(lbl, n_labels, noise, seeds, mark);
          const std::vector<SmallPart> want = small_parts(lbl, n_labels, noise);
          ASSERT_EQ(got.size(), want.size());
          for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].label, want[i].label);
            EXPECT_EQ(got[i].pixels, want[i].pixels);
            EXPECT_EQ((Box{got[i].y0, got[i].x0, got[i].y1, got[i].x1}),
                      (Box{want[i].y0, want[i].x0, want[i].y1, want[i].x1}));
          }
          EXPECT_EQ(std::count(mark.begin(), mark.end(), 0), static_cast<long>(mark.size()));
        }
}

TEST(RemoveSpecks, ManySpecksComeOutTheSameOnAnyNumberOfThreads) {
  // Enough specks in every sweep that their rings and colours are read side by side in
  // several ranges; neighbouring specks of one sweep, stray colours and an untraced label
  // (the last value, beyond the inks) make the turns depend on one another. The larger
  // pictures hold several thousand specks a sweep, so that the sweep's plan is split too; the
  // largest is over a million pixels, whose parts are counted in bands of rows on several
  // threads (one band on one), blocks and specks crossing the bands' borders.
  const test_threads::RestoreBudget restore;
  struct Case {
    int h, w, rects, speck_px, strays;
  };
  for (const Case& c : {Case{120, 140, 60, 3000, 2000}, Case{300, 340, 300, 24000, 12000},
                        Case{1100, 1000, 3000, 200000, 60000}}) {
    SCOPED_TRACE(std::to_string(c.h) + "x" + std::to_string(c.w));
    core::Random rng(31);
    const int n_ink = 5;
    const core::Labels l = random_blocks(rng, c.h, c.w, c.rects, 40, 50, n_ink + 1, c.speck_px);
    core::Image rgb = paint(l, {{250, 250, 250}, {10, 10, 200}, {128, 128, 128}, {200, 30, 30}, {20, 160, 40}, {0, 0, 0}});
    for (int n = 0; n < c.strays; ++n) {
      const float g = static_cast<float>(rng.below(256));
      set_rgb(rgb, static_cast<int>(rng.below(c.h)), static_cast<int>(rng.below(c.w)), {g, 255.0f - g, g / 2});
    }
    std::vector<std::vector<std::string>> outs;
    for (int threads : {1, 3, 8}) {
      core::set_thread_budget(threads);
      outs.push_back(text(remove_specks(l, n_ink + 1, 6.0, &rgb, n_ink, 3.0, 1.0, 20.0)));
    }
    EXPECT_NE(outs[0], text(l));
    EXPECT_EQ(outs[1], outs[0]);
    EXPECT_EQ(outs[2], outs[0]);
  }
}

TEST(RemoveSpecks, AnEarlierCallLeavesNothingForTheNext) {
  // The turns keep their work space from call to call: calls on pictures with other numbers
  // of inks, in between, must not change what a call gives.
  const test_threads::RestoreBudget restore;
  struct Picture {
    core::Labels lbl;
    core::Image rgb;
    int n_ink;
  };
  core::Random rng(7);
  std::vector<Picture> pics;
  for (int n_ink : {3, 11}) {
    core::Labels l = random_blocks(rng, 90, 110, 50, 30, 30, n_ink + 1, 2500);
    std::vector<std::array<float, 3>> colours;
    for (int k = 0; k <= n_ink; ++k)
      colours.push_back({static_cast<float>(rng.below(256)), static_cast<float>(rng.below(256)),
                         static_cast<float>(rng.below(256))});
    core::Image rgb = paint(l, colours);
    pics.push_back({std::move(l), std::move(rgb), n_ink});
  }
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    core::set_thread_budget(threads);
    auto run = [&](const Picture& p) {
      return text(remove_specks(p.lbl, p.n_ink + 1, 6.0, &p.rgb, p.n_ink, 3.0, 1.0, 20.0));
    };
    const std::vector<std::string> small = run(pics[0]), large = run(pics[1]);
    EXPECT_NE(small, text(pics[0].lbl));
    EXPECT_NE(large, text(pics[1].lbl));
    EXPECT_EQ(run(pics[0]), small);
    EXPECT_EQ(run(pics[1]), large);
    EXPECT_EQ(run(pics[0]), small);
  }
}
