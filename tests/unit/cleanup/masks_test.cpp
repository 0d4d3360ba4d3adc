#include <gtest/gtest.h>

#include "core/edt.hpp"
#include "core/morphology.hpp"
#include "core/random.hpp"
#include "fixtures.hpp"
#include "../thread_budget.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/mask_ops.hpp"
#include "vexel_svg/tracer/cleanup/masks_detail.hpp"
#include "vexel_svg/tracer/cleanup/thickness.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

TEST(Open, KeepsOnlyWhatTheElementFits) {
  const core::Mask sq = cleanup_detail::eight();
  struct Case {
    const char* name;
    std::vector<std::string> in, out;
  };
  const Case cases[] = {
      {"empty", {"....", "....", "...."}, {"....", "....", "...."}},
      {"single pixel", {".....", "..#..", "....."}, {".....", ".....", "....."}},
      {"3x3 block", {".....", ".###.", ".###.", ".###.", "....."},
       {".....", ".###.", ".###.", ".###.", "....."}},
      // The picture's outside is background: two rows along the top edge vanish, three stay.
      {"two rows on the edge", {"#####", "#####", ".....", "....."},
       {".....", ".....", ".....", "....."}},
      {"three rows on the edge", {"#####", "#####", "#####", "....."},
       {"#####", "#####", "#####", "....."}},
      {"block with a spur", {"......", ".###..", ".####.", ".###..", "......"},
       {"......", ".###..", ".###..", ".###..", "......"}},
  };
  for (const Case& c : cases) {
    const core::Mask in = mask(c.in);
    const core::Mask got = _open(in, sq);
    EXPECT_EQ(got, mask(c.out)) << c.name;
    for (std::size_t p = 0; p < got.size(); ++p) EXPECT_LE(got[p], in[p]) << c.name;
  }
}

TEST(Open, DiskOfRadiusOneIsAPlus) {
  const core::Mask plus = core::disk(1.0);
  EXPECT_EQ(plus, mask({".#.", "###", ".#."}));
  // A 2 x 2 block holds no plus; of a 3 x 3 block only the pixels one placed plus covers stay.
  EXPECT_EQ(_open(mask({"##", "##"}), plus), mask({"..", ".."}));
  EXPECT_EQ(_open(mask({"###", "###", "###"}), plus), mask({".#.", "###", ".#."}));
}

TEST(Open, MatchesTheOpeningOfTheWholeMask) {
  // Rows wider and narrower than the eight-pixel steps of the box search, sparse and dense.
  core::Random rng(4);
  for (auto [h, w] : {std::pair{1, 5}, {6, 1}, {7, 9}, {12, 30}, {25, 41}})
    for (double p : {0.0, 0.05, 0.6, 0.95})
      for (double r : {1.0, 1.5}) {
        core::Mask m(h, w, 1, 0);
        for (auto& v : m) v = rng.uniform() < p;
        EXPECT_EQ(_open(m, core::disk(r)), core::binary_opening(m, core::disk(r)))
            << h << "x" << w << " p=" << p << " r=" << r;
      }
}

TEST(Open, RestIsWhatTheOpeningClears) {
  // Large blocks (whole tiles set or clear) with ragged, speckled edges, on pictures of one and
  // of many tiles; disks that reach within a tile's neighbours and one that reaches beyond.
  core::Random rng(9);
  for (auto [h, w] : {std::pair{1, 1}, {3, 200}, {70, 1}, {150, 131}, {300, 260}})
    for (double r : {1.0, 2.0, 40.0}) {
      core::Mask m(h, w, 1, 0);
      for (int b = 0; b < 6; ++b) {
        const int y0 = static_cast<int>(rng.below(h)), x0 = static_cast<int>(rng.below(w));
        const int y1 = std::min(h, y0 + 1 + static_cast<int>(rng.below(150)));
        const int x1 = std::min(w, x0 + 1 + static_cast<int>(rng.below(150)));
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) m(y, x) = 1;
      }
      for (auto& v : m)
        if (rng.uniform() < 0.02) v ^= 1;
      const core::Mask opened = _open(m, core::disk(r));
      core::Mask want(h, w, 1, 0);
      for (std::size_t p = 0; p < m.size(); ++p) want[p] = m[p] && !opened[p];
      EXPECT_EQ(_open_rest(m, core::disk(r)), want) << h << "x" << w << " r=" << r;
    }
  EXPECT_EQ(_open_rest(core::Mask(0, 5, 1, 0), core::disk(1.0)), core::Mask(0, 5, 1, 0));
}

TEST(Disk, CellCountsByRadius) {
  const std::pair<double, int> cases[] = {{1.0, 5}, {1.25, 9}, {1.5, 9}, {2.0, 13}, {2.5, 21}};
  for (auto [r, cells] : cases) EXPECT_EQ(cleanup_detail::count(core::disk(r)), cells) << r;
  EXPECT_EQ(core::disk(1.5).height(), 5);
}

TEST(Refill, NothingOrEverythingUnassignedLeavesEveryLabel) {
  for (uint8_t v : {0, 1}) {
    core::Labels l = labels({"0011", "0011"});
    const core::Labels out = _refill(std::move(l), core::Mask(2, 4, 1, v));
    EXPECT_EQ(text(out), (std::vector<std::string>{"0011", "0011"}));
  }
}

TEST(Refill, BandIsSplitAlongItsMiddle) {
  core::Labels l = labels({"0000", "9999", "9999", "9999", "9999", "9999", "1111"});
  const core::Mask un = mask({"....", "####", "####", "####", "####", "####", "...."});
  const core::Labels out = _refill(l, un);
  const auto t = text(out);
  EXPECT_EQ(t[1], "0000");
  EXPECT_EQ(t[2], "0000");
  EXPECT_EQ(t[4], "1111");
  EXPECT_EQ(t[5], "1111");
  // The middle row is equally near to both; the fixed rule decides, the same on every run.
  for (char c : t[3]) EXPECT_TRUE(c == '0' || c == '1');
  EXPECT_EQ(text(_refill(l, un)), t);
}

TEST(Refill, TakesTheUntracedValueAndLeavesAssignedPixels) {
  // Label 5 is untraced here; the cleared pixel next to it becomes untraced.
  core::Labels l = labels({"00005", "00035"});
  const core::Labels out = _refill(l, mask({".....", "...#."}));
  EXPECT_EQ(text(out), (std::vector<std::string>{"00005", "00005"}));
}

TEST(Thickness, LinesPlusesAndBlocks) {
  using cleanup_detail::thickness;
  EXPECT_DOUBLE_EQ(thickness(mask({"##########"})), 2.0);
  EXPECT_DOUBLE_EQ(thickness(mask({"##########", "##########"})), 2.0);
  EXPECT_DOUBLE_EQ(thickness(mask({"##########", "##########", "##########"})), 4.0);
  EXPECT_NEAR(thickness(mask({".#.", "###", ".#."})), 2.0 * std::sqrt(2.0), 1e-12);
  EXPECT_DOUBLE_EQ(thickness(mask({"...", "...", "..."})), 0.0);
}

TEST(Thickness, MatchesTheFramedDistanceTransform) {
  // The thickness skips rows that cannot raise the largest distance; it must still give twice
  // the largest distance of the whole framed mask's transform, bit for bit: random shapes of
  // many densities (empty and full ones included), thin strips, blocks touching the edges.
  core::Random rng(11);
  struct Case {
    int h, w;
  };
  const Case cases[] = {{0, 0}, {0, 5},  {1, 1},   {1, 9},   {9, 1},
                        {2, 30}, {7, 7}, {23, 41}, {64, 17}, {80, 90}};
  for (const Case& c : cases)
    for (int rep = 0; rep < 40; ++rep) {
      core::Mask own(c.h, c.w, 1, 0);
      const uint64_t keep = rep % 5;  // of 4: 0 empty .. 4 full
      for (auto& v : own) v = rng.below(4) < keep ? 1 : 0;
      if (rep % 7 == 3 && c.h > 2 && c.w > 2)  // a solid block from a corner, some holes
        for (int y = 0; y < c.h * 2 / 3; ++y)
          for (int x = 0; x < c.w * 2 / 3; ++x) own(y, x) = rng.below(20) != 0;
      EXPECT_EQ(cleanup_detail::thickness(own), cleanup_detail::thickness_by_transform(own))
          << c.h << "x" << c.w << " rep " << rep;
    }
}

TEST(Components, RasterOrderCountsAndBoxes) {
  const auto c = cleanup_detail::label8(mask({"..#..#", "#..#..", "#.....", "....##"}));
  ASSERT_EQ(c.n, 4);
  EXPECT_EQ(c.labels(0, 2), 1);
  EXPECT_EQ(c.labels(1, 3), 1);
  EXPECT_EQ(c.labels(0, 5), 2);
  EXPECT_EQ(c.labels(1, 0), 3);
  EXPECT_EQ(c.counts[1], 2);
  EXPECT_EQ(c.counts[3], 2);
  EXPECT_EQ(c.boxes[1].x0, 2);
  EXPECT_EQ(c.boxes[1].x1, 4);
  EXPECT_EQ(c.boxes[3].y1, 3);
  EXPECT_EQ(c.labels(3, 5), 4);
}

TEST(Refill, MatchesTheNearestAssignedPixelOfTheWholePicture) {
  // The refill only transforms the framed box of the unassigned pixels, or of each of their
  // parts when they are few and small; the answer must be that of the whole picture's distance
  // transform, boxes on the picture's edges included.
  core::Random rng(3);
  struct Case {
    int h, w, blobs, size;  // blobs < 0: one random box, filled two pixels in three
  };
  // The large ones are refilled in several bands of rows, or part by part, side by side: on one
  // thread and on several, the same answer.
  const Case cases[] = {{1, 7, -1, 0},     {7, 1, -1, 0},      {9, 12, -1, 0},
                        {20, 17, -1, 0},   {150, 170, 6, 4},   {120, 90, 12, 9},
                        {900, 800, -1, 0}, {500, 520, 60, 24}, {480, 460, 400, 3}};
  const test_threads::RestoreBudget restore;
  for (int threads : {1, 4})
    for (const Case& c : cases)
      for (int rep = 0; rep < (c.h * c.w > 100000 ? 3 : 12); ++rep) {
        core::set_thread_budget(threads);
        core::Labels lbl(c.h, c.w);
        for (auto& v : lbl) v = static_cast<int32_t>(rng.below(4));
        core::Mask un(c.h, c.w, 1, 0);
        const int blobs = c.blobs < 0 ? 1 : c.blobs;
        for (int b = 0; b < blobs; ++b) {
          const int y0 = static_cast<int>(rng.below(c.h)), x0 = static_cast<int>(rng.below(c.w));
          const int y1 = c.blobs < 0 ? y0 + 1 + static_cast<int>(rng.below(c.h - y0))
                                     : std::min(c.h, y0 + 1 + static_cast<int>(rng.below(c.size)));
          const int x1 = c.blobs < 0 ? x0 + 1 + static_cast<int>(rng.below(c.w - x0))
                                     : std::min(c.w, x0 + 1 + static_cast<int>(rng.below(c.size)));
          for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) un(y, x) = rng.below(3) != 0;
        }
        const core::DistanceField e = core::edt(un);
        core::Labels want = lbl;
        const bool all = cleanup_detail::count(un) == static_cast<int64_t>(un.size());
        if (!all)
          for (std::size_t p = 0; p < un.size(); ++p)
            if (un[p]) want[p] = lbl(e.iy[p], e.ix[p]);
        EXPECT_EQ(_refill(lbl, un), want)
            << c.h << "x" << c.w << " rep " << rep << " threads " << threads;
      }
}
