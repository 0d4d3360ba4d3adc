#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "core/morphology.hpp"
#include "core/random.hpp"
#include "core/stats.hpp"
#include "core/threads.hpp"
#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/flicker.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/mask_ops.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"
#include "../thread_budget.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

namespace {

std::array<float, 3> grey(float g) { return {g, g, g}; }

double grey_de(float a, float b) {
  return cleanup_detail::lab_distance(srgb_to_lab(grey(a)), srgb_to_lab(grey(b)));
}

// A 2 x 2 patch of ink 0 (grey 124) inside ink 1 (grey 120).
core::Labels patch_scene() {
  return labels({"111111", "111111", "110011", "110011", "111111", "111111"}, 2);
}

}  // namespace

TEST(MergeFlicker, APatchJoinsTheInkAroundItWhenTheColoursAgree) {
  const core::Labels l = patch_scene();
  const core::Image rgb = paint(l, {grey(124), grey(120)});
  const double d = grey_de(124, 120);
  struct Case {
    const char* name;
    int n_ink;
    double max_de;
    bool joins;
  };
  const Case cases[] = {
      {"off", 2, 0.0, false},
      {"negative", 2, -1.0, false},
      {"one ink", 1, 10.0, false},
      {"at exactly max_de", 2, d, false},
      {"just closer", 2, std::nextafter(d, 99.0), true},
  };
  for (const Case& c : cases) {
    const core::Labels out = merge_flicker(l, rgb, c.n_ink, c.max_de, 1.0);
    EXPECT_EQ(out, c.joins ? filled(6, 6, 1) : l) << c.name;
  }
}

TEST(MergeFlicker, ANeighbourNeedsThirtyPercentOfTheRing) {
  // A 1 x 2 patch of ink 0 has a ring of 10 pixels; ink 2 (the patch's colour) holds 3 or 2 of
  // them, ink 1 (far) the rest.
  for (const bool three : {true, false}) {
    core::Labels l = labels({"111111", "112211", "110021", "111111", "111111"}, 3);
    if (!three) l(2, 4) = 1;
    const core::Image rgb = paint(l, {grey(120), grey(20), grey(120)});
    const core::Labels out = merge_flicker(l, rgb, 3, 5.0, 1.0);
    EXPECT_EQ(out(2, 2), three ? 2 : 0);
    EXPECT_EQ(out(2, 3), three ? 2 : 0);
  }
}

TEST(MergeFlicker, EqualDistancesTakeTheLowerInk) {
  core::Labels l = labels({"000001", "000011", "002211", "001111", "011111"}, 3);
  const core::Image rgb = paint(l, {grey(120), grey(120), grey(121)});
  const core::Labels out = merge_flicker(l, rgb, 3, 5.0, 1.0);
  EXPECT_EQ(out(2, 2), 0);
  EXPECT_EQ(out(2, 3), 0);
}

TEST(MergeFlicker, DiagonalNeighboursNeedAWideEnoughBand) {
  // The speck's corner neighbours are ink 2 (its colour), its edge neighbours ink 1 (far).
  const core::Labels l = labels({"11111", "12121", "11011", "12121", "11111"}, 3);
  const core::Image rgb = paint(l, {grey(120), grey(20), grey(120)});
  EXPECT_EQ(merge_flicker(l, rgb, 3, 5.0, 1.0)(2, 2), 0);  // the cross band holds no ink 2
  EXPECT_EQ(merge_flicker(l, rgb, 3, 5.0, 1.3)(2, 2), 2);  // r^2 + 0.5 >= 2 takes the corners in
}

TEST(MergeFlicker, SmallerPatchesGoFirstAndMoveOnlyOnce) {
  // A speck of ink 0 (104) inside a patch of ink 1 (103) inside ink 2 (100): the speck joins
  // ink 1; ink 1's patch then joins ink 2, and the former speck stays ink 1.
  std::vector<std::string> rows(9, std::string(9, '2'));
  for (int y = 2; y < 7; ++y) rows[y].replace(2, 5, "11111");
  rows[4][4] = '0';
  const core::Labels l = labels(rows, 3);
  const core::Image rgb = paint(l, {grey(104), grey(103), grey(100)});
  ASSERT_LT(grey_de(104, 103), 2.0);
  ASSERT_LT(grey_de(103, 100), 2.0);
  core::Labels want = filled(9, 9, 2);
  want(4, 4) = 1;
  EXPECT_EQ(text(merge_flicker(l, rgb, 3, 2.0, 1.0), 3), text(want, 3));
}

TEST(MergeFlicker, UntracedNeighboursNeverCount) {
  // Ink 0's patch touches only untraced pixels (2); ink 1 far away has the same colour.
  const core::Labels l = labels({".....1", ".00..1", ".00..1", "......"}, 2);
  const core::Image rgb = paint(l, {grey(120), grey(120)});
  EXPECT_EQ(merge_flicker(l, rgb, 2, 10.0, 1.0), l);
}

TEST(MergeFlicker, MatchesMasksOnEveryPatchBox) {
  // The pass stamps ring and band from the patch's edge (or dilates the box for a wide band);
  // the reference builds the patch, its ring and its band as masks on the patch's box.
  using namespace cleanup_detail;
  const test_threads::RestoreBudget restore;
  auto reference = [](core::Labels lbl, const core::Image& rgb, int n_ink, double max_de,
                      double band) {
    const int H = lbl.height(), W = lbl.width();
    const double r = std::min(std::max(1.0, band), static_cast<double>(H + W));
    const core::Mask dk = core::disk(r);
    const LabelParts ic = label_parts(lbl, n_ink, true);
    const std::vector<int64_t> size(ic.comp.counts.begin() + 1, ic.comp.counts.end());
    for (std::size_t o : core::argsort_stable(size)) {
      const int id = static_cast<int>(o) + 1, k = ic.value[id];
      const Box box = grown(ic.comp.boxes[id], static_cast<int>(std::ceil(r)), H, W);
      core::Mask own(box.height(), box.width(), 1, 0);
      for (int y = 0; y < box.height(); ++y)
        for (int x = 0; x < box.width(); ++x)
          own(y, x) = ic.comp.labels(box.y0 + y, box.x0 + x) == id && lbl(box.y0 + y, box.x0 + x) == k;
      const core::Mask ring = ring_of(own), reach = dilate(own, dk);
      std::vector<int64_t> contact(n_ink, 0);
      int64_t along = 0;
      for (int y = 0; y < box.height(); ++y)
        for (int x = 0; x < box.width(); ++x) {
          const int v = lbl(box.y0 + y, box.x0 + x);
          if (ring(y, x) && v >= 0 && v < n_ink) ++contact[v], ++along;
        }
      if (along == 0) continue;
      const auto mine = mean_lab(rgb, own, box.y0, box.x0);
      int target = -1;
      double best = 0.0;
      for (int j = 0; j < n_ink; ++j) {
        if (j == k || static_cast<double>(contact[j]) < FLICKER_ALONG * static_cast<double>(along))
          continue;
        core::Mask theirs(box.height(), box.width(), 1, 0);
        for (int y = 0; y < box.height(); ++y)
          for (int x = 0; x < box.width(); ++x)
            theirs(y, x) = reach(y, x) && !own(y, x) && lbl(box.y0 + y, box.x0 + x) == j;
        if (!any(theirs)) continue;
        const double d = lab_distance(mine, mean_lab(rgb, theirs, box.y0, box.x0));
        if (target < 0 || d < best) target = j, best = d;
      }
      if (target >= 0 && best < max_de) stamp(lbl, own, box, static_cast<int32_t>(target));
    }
    return lbl;
  };
  core::Random rng(17);
  for (auto [h, w] : {std::pair{1, 9}, {8, 8}, {23, 30}, {40, 45}})
    for (int n_ink : {2, 3, 4})
      for (double band : {1.0, 2.5, 4.0, 9.0, 60.0}) {
        // Blotchy labels (a coarse random field with a few stray pixels), untraced value n_ink,
        // and near colours per ink with noise, so that some patches join and some stay.
        core::Labels lbl(h, w);
        const int cell = 1 + static_cast<int>(rng.below(5));
        std::vector<int32_t> coarse((h / cell + 1) * (w / cell + 1));
        for (auto& v : coarse) v = static_cast<int32_t>(rng.below(n_ink + 1));
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            lbl(y, x) = rng.below(8) == 0 ? static_cast<int32_t>(rng.below(n_ink + 1))
                                          : coarse[(y / cell) * (w / cell + 1) + x / cell];
        core::Image rgb(h, w, 3);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
              rgb(y, x, c) = 100.0f + 6.0f * static_cast<float>(lbl(y, x)) +
                             static_cast<float>(rng.below(7));
        SCOPED_TRACE(::testing::Message() << h << "x" << w << " inks=" << n_ink << " band=" << band);
        // Patches are measured side by side and chosen one after the other: any number of
        // threads must give the reference's labels.
        for (double max_de : {2.0, 8.0}) {
          const auto want = text(reference(lbl, rgb, n_ink, max_de, band));
          for (int threads : {1, 8}) {
            core::set_thread_budget(threads);
            EXPECT_EQ(text(merge_flicker(lbl, rgb, n_ink, max_de, band)), want) << threads;
          }
        }
      }
}
