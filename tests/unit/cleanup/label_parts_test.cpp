// The one-scan labellings and scans of a label image against one labelling or scan per label.
#include <gtest/gtest.h>

#include "../thread_budget.hpp"

#include <cstring>
#include <limits>
#include <optional>

#include "core/random.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/ink_lab.hpp"
#include "vexel_svg/tracer/cleanup/ink_stats.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/mask_ops.hpp"

namespace {
using namespace vexel_svg::tracer::cleanup_detail;

TEST(LabelParts, MatchOneLabellingPerLabel) {
  core::Random rng(5);
  // Few labels on small pictures give snakes, rings and diagonal touches; values outside
  // 0 .. n_labels-1 (here -1 and n_labels) belong to no part.
  for (auto [h, w] : {std::pair{1, 9}, {9, 1}, {6, 7}, {17, 23}, {40, 31}})
    for (int n_labels : {1, 2, 3, 5}) {
      core::Labels lbl(h, w);
      for (auto& v : lbl) v = static_cast<int32_t>(rng.below(n_labels + 2)) - 1;
      SCOPED_TRACE(::testing::Message() << h << "x" << w << " labels=" << n_labels);
      const LabelParts parts = label_parts(lbl, n_labels);
      std::vector<int> next(n_labels, 0);  // parts of each label seen so far
      std::vector<Components> per;
      for (int k = 0; k < n_labels; ++k) per.push_back(label8(equal_mask(lbl, k)));
      int total = 0;
      for (int k = 0; k < n_labels; ++k) total += per[k].n;
      ASSERT_EQ(parts.comp.n, total);
      for (int g = 1; g <= parts.comp.n; ++g) {
        const int k = parts.value[g];
        ASSERT_TRUE(k >= 0 && k < n_labels);
        const int own = ++next[k];
        EXPECT_EQ(parts.comp.counts[g], per[k].counts[own]);
        EXPECT_EQ(parts.comp.boxes[g], per[k].boxes[own]);
        for (std::size_t p = 0; p < lbl.size(); ++p)
          ASSERT_EQ(parts.comp.labels[p] == g, per[k].labels[p] == own);
      }
    }
}
}  // namespace

namespace {
using namespace vexel_svg::tracer::cleanup_detail;

// Random label pictures with runs (so the run-wise scans see long and short stretches) and
// values outside 0 .. n-1 (-1 and n) that belong to nothing.
core::Labels random_labels(core::Random& rng, int h, int w, int n) {
  core::Labels lbl(h, w);
  int32_t v = 0;
  for (auto& p : lbl) {
    if (rng.below(3) == 0) v = static_cast<int32_t>(rng.below(n + 2)) - 1;
    p = v;
  }
  return lbl;
}

const std::pair<int, int> kShapes[] = {{1, 9}, {9, 1}, {6, 7}, {17, 23}, {40, 31}};

TEST(LabelParts, ByLabelMatchesOneLabellingPerInkInInkOrder) {
  core::Random rng(7);
  for (auto [h, w] : kShapes)
    for (int n_ink : {0, 1, 2, 3, 5}) {
      const core::Labels lbl = random_labels(rng, h, w, n_ink);
      SCOPED_TRACE(::testing::Message() << h << "x" << w << " inks=" << n_ink);
      const LabelParts ic = label_parts(lbl, n_ink, true);
      core::Labels comp(h, w, 1, 0);
      std::vector<int32_t> ink_of{-1};
      std::vector<int64_t> counts{0};
      std::vector<Box> boxes{Box{}};
      for (int k = 0; k < n_ink; ++k) {
        const Components cc = label8(equal_mask(lbl, k));
        for (std::size_t p = 0; p < lbl.size(); ++p)
          if (cc.labels[p]) comp[p] = cc.labels[p] + static_cast<int32_t>(ink_of.size()) - 1;
        for (int i = 1; i <= cc.n; ++i) {
          ink_of.push_back(k);
          counts.push_back(cc.counts[i]);
          boxes.push_back(cc.boxes[i]);
        }
      }
      for (std::size_t p = 0; p < lbl.size(); ++p) counts[0] += comp[p] == 0;
      EXPECT_EQ(ic.comp.n, static_cast<int>(ink_of.size()) - 1);
      EXPECT_EQ(ic.comp.labels, comp);
      EXPECT_EQ(ic.value, ink_of);
      EXPECT_EQ(ic.comp.counts, counts);
      EXPECT_EQ(ic.comp.boxes, boxes);
    }
}

TEST(InkScans, BoxesAndStatsMatchAPixelByPixelScan) {
  core::Random rng(9);
  for (auto [h, w] : kShapes)
    for (int n : {0, 1, 3, 6}) {
      const core::Labels lbl = random_labels(rng, h, w, n);
      core::Image rgb(h, w, 3);
      for (auto& c : rgb) c = static_cast<float>(rng.uniform() * 255.0);
      SCOPED_TRACE(::testing::Message() << h << "x" << w << " n=" << n);
      std::vector<Box> box(n, Box{});
      std::vector<int64_t> cnt(n, 0);
      std::vector<std::array<double, 3>> sum(n, {0.0, 0.0, 0.0});
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int k = lbl(y, x);
          if (k < 0 || k >= n) continue;
          Box& b = box[k];
          b = cnt[k] == 0 ? Box{y, x, y + 1, x + 1}
                          : Box{std::min(b.y0, y), std::min(b.x0, x), y + 1, std::max(b.x1, x + 1)};
          ++cnt[k];
          for (int c = 0; c < 3; ++c) sum[k][c] += rgb(y, x, c);
        }
      EXPECT_EQ(label_boxes(lbl, n), box);
      const InkStats st = ink_stats(lbl, rgb, n);
      EXPECT_EQ(st.cnt, cnt);
      InkLab ink_lab(lbl, rgb, n);
      for (int k = 0; k < n; ++k) {
        EXPECT_EQ(st.box[k].empty() ? Box{} : st.box[k], box[k]);
        const core::Mask mk = equal_mask(lbl, k);
        for (std::size_t p = 0; p < lbl.size(); ++p) ASSERT_EQ(mk[p], lbl[p] == k ? 1 : 0);
        EXPECT_EQ(equal_mask(lbl, k, box[k]), mk);  // the ink's own box holds all of it
        const Box part{h / 3, w / 4, h, w + 5};     // a window reaching beyond the picture
        const core::Mask cut = equal_mask(lbl, k, part);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            ASSERT_EQ(cut(y, x), y >= part.y0 && x >= part.x0 ? mk(y, x) : 0);
        const auto mean = mean_rgb(rgb, mk);
        for (int c = 0; c < 3; ++c)
          EXPECT_EQ(st.mean[k][c], sum[k][c] / std::max(static_cast<double>(cnt[k]), 1.0));
        const auto lab = cnt[k] ? lab_of(mean) : std::array<float, 3>{0, 0, 0};
        EXPECT_EQ(ink_lab(k), (std::array<double, 3>{lab[0], lab[1], lab[2]}));
      }
    }
}
}  // namespace

TEST(InkScans, PicturesScannedInBandsMatchOneRowScan) {
  // Pictures large enough to be scanned in two and in three bands of rows: the runs of every
  // ink come back in raster order across the bands' seams, and the stats summed from them
  // equal one scan in raster order.
  core::Random rng(11);
  for (auto [h, w] : {std::pair{700, 400}, std::pair{1500, 300}}) {
    const int n = 5;
    const core::Labels lbl = random_labels(rng, h, w, n);
    core::Image rgb(h, w, 3);
    for (auto& c : rgb) c = static_cast<float>(rng.uniform() * 255.0);
    SCOPED_TRACE(::testing::Message() << h << "x" << w);
    std::vector<std::vector<RowRun>> runs(n);
    std::vector<std::array<double, 3>> sum(n, {0.0, 0.0, 0.0});
    std::vector<int64_t> cnt(n, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int k = lbl(y, x);
        if (k < 0 || k >= n) continue;
        if (x > 0 && lbl(y, x - 1) == k) ++runs[k].back().x1;
        else runs[k].push_back(RowRun{y, x, x + 1});
        ++cnt[k];
        for (int c = 0; c < 3; ++c) sum[k][c] += rgb(y, x, c);
      }
    EXPECT_EQ(ink_runs(lbl, n), runs);
    const InkStats st = ink_stats(lbl, rgb, n);
    const std::vector<Box> box = label_boxes(lbl, n);
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(st.cnt[k], cnt[k]);
      EXPECT_EQ(st.box[k], box[k]);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(st.mean[k][c], sum[k][c] / static_cast<double>(cnt[k]));
    }
  }
}

TEST(InkScans, WholeNumberSumsTakenOnlyWhenTheInksPixelsAreWhole) {
  // The integer sums stand in for the raster-order double scan only where they are exact: every
  // pixel of the inks summed must hold whole numbers within 2^24. Pixels of other labels are not
  // read, so what they hold (a fraction, a NaN) does not matter. Pictures large enough for
  // several bands, so a bad value in one band spoils the whole answer.
  constexpr float kTop = 16777216.0f;  // 2^24
  const float nan = std::numeric_limits<float>::quiet_NaN();
  enum class At { Ink, Other, Nowhere, Everywhere };
  struct Case {
    const char* what;
    At at;
    float value;
    bool exact;
  };
  const Case cases[] = {
      {"whole numbers", At::Nowhere, 0.0f, true},
      {"a fraction in an ink", At::Ink, 17.5f, false},
      {"a fraction outside the inks", At::Other, 17.5f, true},
      {"a NaN outside the inks", At::Other, nan, true},
      {"a NaN in an ink", At::Ink, nan, false},
      {"2^24 in an ink", At::Ink, kTop, true},
      {"-2^24 in an ink", At::Ink, -kTop, true},
      {"above 2^24 in an ink", At::Ink, kTop * 2.0f, false},
      {"2^24 everywhere (sums far beyond 32 bits)", At::Everywhere, kTop, true},
  };
  core::Random rng(13);
  for (const Case& cs : cases)
    for (auto [h, w] : {std::pair{1, 1}, std::pair{5, 8}, std::pair{400, 700}})
      for (int n : {0, 1, 4})
        for (bool rows : {false, true}) {  // short runs, or each row one run (long runs)
          SCOPED_TRACE(::testing::Message() << cs.what << " " << h << "x" << w << " n=" << n
                                            << (rows ? " rows" : ""));
          core::Labels lbl = random_labels(rng, h, w, n);
          if (rows)
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x) lbl(y, x) = y % (n + 2) - 1;
          core::Image rgb(h, w, 3);
          for (auto& c : rgb) c = cs.at == At::Everywhere ? cs.value : static_cast<float>(rng.below(256));
          // The bad value goes to the last pixel of the wanted kind (in the last band), one channel.
          bool placed = cs.at == At::Nowhere || cs.at == At::Everywhere;
          for (std::size_t p = lbl.size(); p-- > 0 && !placed;) {
            const bool ink = lbl[p] >= 0 && lbl[p] < n;
            if (ink != (cs.at == At::Ink)) continue;
            rgb.data()[p * 3 + p % 3] = cs.value;
            placed = true;
          }
          if (!placed) continue;  // no such pixel in this picture
          const std::optional<InkSums> e = exact_ink_sums(lbl, rgb, n);
          ASSERT_EQ(e.has_value(), cs.exact);
          // Whichever way ink_stats goes, it gives the numbers of one double scan in raster order,
          // as the one from the inks' runs does.
          std::vector<int64_t> cnt(n, 0);
          std::vector<std::array<double, 3>> mean(n, {0.0, 0.0, 0.0});
          for (std::size_t p = 0; p < lbl.size(); ++p)
            if (lbl[p] >= 0 && lbl[p] < n) {
              ++cnt[lbl[p]];
              for (int c = 0; c < 3; ++c) mean[lbl[p]][c] += rgb.data()[p * 3 + c];
            }
          for (int k = 0; k < n; ++k)
            for (auto& v : mean[k]) v /= std::max(static_cast<double>(cnt[k]), 1.0);
          const std::vector<Box> box = label_boxes(lbl, n);
          for (const InkStats& st : {ink_stats(lbl, rgb, n), ink_stats(ink_runs(lbl, n), lbl, rgb)}) {
            EXPECT_EQ(st.cnt, cnt);
            for (int k = 0; k < n; ++k) {
              EXPECT_EQ(st.box[k].empty() ? Box{} : st.box[k], box[k]);
              for (int c = 0; c < 3; ++c)
                EXPECT_EQ(std::memcmp(&st.mean[k][c], &mean[k][c], sizeof(double)), 0);
            }
          }
          if (e) {
            EXPECT_EQ(e->cnt, cnt);
          }
        }
}

TEST(InkScans, WholeNumberSumsAlikeOnAnyThreadsAndBands) {
  // The bands grow finer as far as the per-band tables allow: few inks (the finest bands), so
  // many that the tables cut the bands down, and too many for the coarsest bands (no answer).
  // Every split and thread count gives one scan's counts, sums and boxes.
  const test_threads::RestoreBudget restore;
  core::Random rng(29);
  const int h = 400, w = 700;
  core::Image rgb(h, w, 3);
  for (auto& c : rgb) c = static_cast<float>(rng.below(256));
  for (int n : {3, 5000, 20000, 40000}) {
    core::Labels lbl(h, w);
    for (auto& v : lbl) v = static_cast<int32_t>(rng.below(n + 1));
    std::vector<int64_t> cnt(n, 0);
    std::vector<std::array<int64_t, 3>> sum(n, {0, 0, 0});
    for (std::size_t p = 0; p < lbl.size(); ++p)
      if (lbl[p] < n) {
        ++cnt[lbl[p]];
        for (int c = 0; c < 3; ++c) sum[lbl[p]][c] += static_cast<int64_t>(rgb.data()[p * 3 + c]);
      }
    const std::vector<Box> box = label_boxes(lbl, n);
    for (int threads : {1, 4, 0}) {
      SCOPED_TRACE(::testing::Message() << "n=" << n << " threads=" << threads);
      core::set_thread_budget(threads);
      const std::optional<InkSums> e = exact_ink_sums(lbl, rgb, n);
      ASSERT_EQ(e.has_value(), n < 40000);
      if (!e) continue;
      EXPECT_EQ(e->cnt, cnt);
      EXPECT_EQ(e->sum, sum);
      for (int k = 0; k < n; ++k) ASSERT_EQ(e->box[k].empty() ? Box{} : e->box[k], box[k]) << k;
    }
  }
}

TEST(InkScans, MaskMeansEqualTheRasterOrderDoubleScan) {
  // mean_rgb sums whole-number pictures as integers, a run of set pixels at a time; anything
  // else must send it back to the double scan. Windows at an offset and reaching the picture's
  // edge, masks empty, of one pixel, of short and of row-long runs, set values other than 1.
  constexpr float kTop = 16777216.0f;  // 2^24
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float odd_values[] = {0.0f, 17.5f, nan, kTop, -kTop, kTop * 2.0f, -0.0f, 1e-3f};
  core::Random rng(31);
  const int H = 37, W = 53;
  for (float odd : odd_values)
    for (int fill : {0, 1, 3, 100}) {  // percent of set pixels (3: short runs, 100: whole rows)
      core::Image rgb(H, W, 3);
      for (auto& c : rgb) c = static_cast<float>(rng.below(512)) - 256.0f;
      for (auto [y0, x0, h, w] : {std::array{0, 0, H, W}, std::array{5, 9, 32, 44},
                                  std::array{36, 52, 1, 1}, std::array{3, 0, 7, 53}}) {
        SCOPED_TRACE(::testing::Message() << "odd " << odd << " fill " << fill << " window "
                                          << y0 << "," << x0 << " " << h << "x" << w);
        core::Mask m(h, w, 1, 0);
        for (auto& v : m) v = rng.below(100) < static_cast<uint64_t>(fill) ? (rng.below(2) ? 1 : 255) : 0;
        if (fill == 1 && h * w > 1) m(h / 2, w / 2) = 1;
        // The odd value in one channel of a pixel taken (the last set one), when there is one.
        for (std::size_t p = m.size(); p-- > 0;)
          if (m[p]) {
            rgb(y0 + static_cast<int>(p) / w, x0 + static_cast<int>(p) % w, static_cast<int>(p % 3)) = odd;
            break;
          }
        std::array<double, 3> want{0.0, 0.0, 0.0};
        int64_t n = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            if (m(y, x)) {
              ++n;
              for (int c = 0; c < 3; ++c) want[c] += rgb(y0 + y, x0 + x, c);
            }
        if (n > 0)
          for (auto& v : want) v /= static_cast<double>(n);
        const std::array<double, 3> got = mean_rgb(rgb, m, y0, x0);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(std::memcmp(&got[c], &want[c], sizeof(double)), 0) << c;
      }
    }
}

TEST(LabelScans, TopTwoAndRingMatchTheFullRankingAndTheDilation) {
  // Ties (equal counts must keep the lower label first, also for the second place), the two
  // largest at either end, and only two labels.
  const std::vector<std::vector<int64_t>> counts = {
      {0, 0}, {3, 7}, {7, 3}, {5, 5, 5}, {1, 9, 9, 2}, {9, 1, 1, 9}, {2, 2, 8, 8},
      {0, 4, 0, 4, 6}, {6, 0, 0, 0, 6}, {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}};
  for (const auto& cnt : counts) {
    const std::vector<int> order = rank_by_count(cnt);
    const std::array<int, 2> top = top_two_by_count(cnt);
    EXPECT_EQ(top[0], order[0]) << ::testing::PrintToString(cnt);
    EXPECT_EQ(top[1], order[1]) << ::testing::PrintToString(cnt);
  }
  core::Random rng(17);
  for (int t = 0; t < 200; ++t) {
    std::vector<int64_t> cnt(2 + rng.below(9));
    for (auto& c : cnt) c = static_cast<int64_t>(rng.below(4));
    const std::vector<int> order = rank_by_count(cnt);
    const std::array<int, 2> top = top_two_by_count(cnt);
    ASSERT_EQ(top[0], order[0]) << ::testing::PrintToString(cnt);
    ASSERT_EQ(top[1], order[1]) << ::testing::PrintToString(cnt);
  }

  // Masks touching their window's edges (where the dilation sees nothing beyond), single rows
  // and columns, all set and all clear; one scratch reused across sizes.
  std::vector<uint8_t> ring;
  // The ring walk too, its pixels in raster order: masks up to 64 wide go a row at a word (63,
  // 64 at the word's edge), wider ones through the ring buffer; set values other than 1 too.
  for (auto [h, w] : {std::pair{1, 1}, {1, 7}, {7, 1}, {2, 2}, {5, 9}, {12, 4}, {17, 23},
                      {3, 63}, {4, 64}, {6, 65}, {2, 130}})
    for (int fill : {0, 1, 2, 3, 4}) {  // quarters set; 0 all clear, 4 all set
      core::Mask own(h, w, 1, 0);
      for (auto& v : own) v = rng.below(4) < static_cast<uint64_t>(fill) ? (rng.below(2) ? 1 : 255) : 0;
      SCOPED_TRACE(::testing::Message() << h << "x" << w << " fill=" << fill);
      const core::Mask want = ring_of(own);
      ring_into(own, ring);
      ASSERT_EQ(ring.size(), want.size());
      for (std::size_t p = 0; p < want.size(); ++p) ASSERT_EQ(ring[p], want[p] ? 1 : 0) << p;
      std::vector<std::size_t> walked, listed;
      for_ring_pixels(own, [&](int y, int x) { walked.push_back(static_cast<std::size_t>(y) * w + x); });
      for (std::size_t p = 0; p < want.size(); ++p)
        if (want[p]) listed.push_back(p);
      ASSERT_EQ(walked, listed);
    }
}
