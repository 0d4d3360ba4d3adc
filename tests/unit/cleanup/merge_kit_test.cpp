#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "core/threads.hpp"
#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/contrast_window.hpp"
#include "vexel_svg/tracer/cleanup/ink_lab.hpp"
#include "vexel_svg/tracer/cleanup/ink_stats.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "../thread_budget.hpp"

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

TEST(MergeKit, InkStatsAsOneRasterScanOnAnyNumberOfThreads) {
  // Counts, boxes and mean colours are summed band by band when the picture's values are whole
  // numbers; they must be the very values of one scan in raster order, whatever the threads,
  // and a picture with a fraction, a huge value or a NaN must come out as that scan too.
  const test_threads::RestoreBudget restore;
  const int h = 1200, w = 900, n = 7;  // several bands of rows
  core::Random rng(5);
  core::Labels l(h, w, 1, 0);
  for (std::size_t p = 0; p < l.size(); ++p) {
    // Long runs, some untraced pixels and labels past the inks; ink 6 is left out.
    if (p % w == 0 || rng.below(40) == 0) {
      const uint64_t r = rng.below(20);
      l[p] = r == 0 ? -1 : r == 1 ? n + 2 : static_cast<int32_t>(r % 6);
    } else {
      l[p] = l[p - 1];
    }
  }
  for (int x = 0; x < w; ++x) l(h - 1, x) = 3;  // ink 3 reaches the last row
  core::Image whole(h, w, 3);
  for (float& v : whole) v = static_cast<float>(rng.below(256));
  core::Image fraction = whole, huge = whole, nan = whole;
  fraction[fraction.size() / 2] += 0.5f;
  huge[7] = 33554432.0f;  // 2^25: sums may no longer be exact in any order
  nan[nan.size() - 1] = std::numeric_limits<float>::quiet_NaN();
  for (const core::Image* rgb : {&whole, &fraction, &huge, &nan}) {
    std::vector<int64_t> cnt(n, 0);
    std::vector<std::array<double, 3>> mean(n, {0.0, 0.0, 0.0});
    std::vector<Box> box(n, Box{h, w, 0, 0});
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int v = l(y, x);
        if (v < 0 || v >= n) continue;
        ++cnt[v];
        for (int c = 0; c < 3; ++c) mean[v][c] += (*rgb)(y, x, c);
        box[v] = joined(box[v], Box{y, x, y + 1, x + 1});
      }
    for (int k = 0; k < n; ++k)
      for (auto& m : mean[k]) m /= std::max(static_cast<double>(cnt[k]), 1.0);
    for (int threads : {1, 3, 8}) {
      core::set_thread_budget(threads);
      const InkStats st = ink_stats(l, *rgb, n);
      EXPECT_EQ(st.cnt, cnt) << threads;
      ASSERT_EQ(st.mean.size(), mean.size());
      EXPECT_EQ(std::memcmp(st.mean.data(), mean.data(), mean.size() * sizeof mean[0]), 0)
          << threads;  // bit for bit, NaN included
      // label_boxes gives the same boxes, an absent ink's empty.
      const std::vector<Box> lb = label_boxes(l, n);
      for (int k = 0; k < n; ++k) {
        EXPECT_EQ(st.box[k].y0, box[k].y0) << k;
        EXPECT_EQ(st.box[k].x0, box[k].x0) << k;
        EXPECT_EQ(st.box[k].y1, box[k].y1) << k;
        EXPECT_EQ(st.box[k].x1, box[k].x1) << k;
        EXPECT_EQ(lb[k], cnt[k] ? box[k] : Box{}) << k << " threads " << threads;
      }
    }
  }
}
