/*
 * Runs remove_hairlines on small drawn label images and checks which thin shapes it takes away and
 * which inks get their pixels. Most scenes come from between(): a horizontal line of ink 2 between
 * two fields, painted so that the label image and the picture agree. Fixed cases cover thickness,
 * colour, the neighbours on either side and the gate values. The last test draws random strokes
 * and compares the result with plain_remove_hairlines, a sequential version of the same rules kept
 * here as the reference.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup/hairlines.hpp"

#include <algorithm>

#include "core/random.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/ink_lab.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/mask_ops.hpp"
#include "vexel_svg/tracer/cleanup/specks_detail.hpp"
#include "vexel_svg/tracer/cleanup/thickness.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

namespace {

const std::array<float, 3> kRed{200, 60, 60}, kBlue{60, 60, 200}, kDarkRed{180, 60, 60};

// Six rows of `top`, `thick` rows of ink 2, six rows of `bottom`, 20 columns.
core::Labels between(int thick, char top = '0', char bottom = '1') {
  // With thick 2 the picture has 14 rows: 0 to 5 hold `top`, 6 and 7 the line, 8 to 13 `bottom`.
  // The tests index rows by this layout.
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
    // The labels are moved into the call below, so the expected text comes from a second
    // between(2) rather than from l.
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
    // Each line row goes to the field it touches, row 6 to ink 0 and row 7 to ink 1. A one-pixel
    // line touches both, and the tie falls to ink 0; row 7 is then already part of the lower
    // field, hence the check for thick 2 alone.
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
    // Row 8 is the first row below the line, so this pixel lies on its ring. Label 3 is outside
    // 0..2 when n_ink is 3, which is what makes it untraced.
    l(8, 10) = 3;
    EXPECT_EQ(text(remove_hairlines(l, paint(l, {kRed, kBlue, kDarkRed}), 3, 2.0), 3),
              text(l, 3));
  }
}

TEST(RemoveHairlines, SinglePictureOfOneInkIsUnchanged) {
  // The single shape fills the picture, so it has no ring and no neighbour that could take its
  // pixels.
  const core::Labels l = labels({"000", "000"});
  EXPECT_EQ(remove_hairlines(l, paint(l, {kRed}), 2, 2.0), l);
}

namespace {

// The pass as one loop over the shapes, taking the ink colours as it first asks for them: the
// form that judges the shapes side by side must stamp the same shapes.
core::Labels plain_remove_hairlines(core::Labels lbl, const core::Image& rgb, int n_ink,
                                    double max_thick) {
  using namespace cleanup_detail;
  const int H = lbl.height(), W = lbl.width();
  core::Mask gone(H, W, 1, 0);
  std::vector<std::size_t> gone_list;
  InkLab ink_lab(lbl, rgb, n_ink);
  std::vector<int64_t> cnt(n_ink);
  const LabelParts parts = label_parts(lbl, n_ink);
  const Components& cc = parts.comp;
  for (int k = 0; k < n_ink; ++k)
    for (int i = 1; i <= cc.n; ++i) {
      if (parts.value[i] != k) continue;
      const Box& sl = cc.boxes[i];
      // A cheap bound on the pixel count, tested before any mask is cut. The line of between(2)
      // with max_thick 2 has 40 pixels in a 2 by 20 box, weighed against HAIRLINE_STRANDS * 44 +
      // 4.
      if (static_cast<double>(cc.counts[i]) >
          HAIRLINE_STRANDS * max_thick * (sl.height() + sl.width()) + max_thick * max_thick)
        continue;
      // One pixel of margin, clipped to the picture, leaves room for the ring; own and ring use
      // coordinates relative to this box.
      const Box box = grown(sl, 1, H, W);
      const core::Mask own = component_in(cc, i, box);
      if (thickness(own) > max_thick) continue;
      const core::Mask ring = ring_of(own);
      std::fill(cnt.begin(), cnt.end(), 0);
      int64_t n_ring = 0;
      bool untraced = false;
      for (int y = 0; y < box.height(); ++y)
        for (int x = 0; x < box.width(); ++x)
          if (ring(y, x)) {
            const int v = lbl(box.y0 + y, box.x0 + x);
            untraced |= v < 0 || v >= n_ink;
            // The test on untraced also keeps a label outside 0..n_ink-1 from indexing cnt.
            if (!untraced) ++cnt[v], ++n_ring;
          }
      if (untraced || n_ring == 0) continue;
      // Reading order[1] needs n_ink of at least 2. For between(2) the ring is rows 5 and 8, so
      // the counts are 20 and 20 out of 40.
      const std::vector<int> order = rank_by_count(cnt);
      if (static_cast<double>(cnt[order[1]]) < HAIRLINE_SIDES * static_cast<double>(n_ring)) continue;
      // The shape's colour is averaged over its own pixels, while the neighbours are represented
      // by the mean of their whole ink.
      const auto mine = mean_lab(rgb, own, box.y0, box.x0);
      const auto a = ink_lab(order[0]), b = ink_lab(order[1]);
      if (static_cast<double>(mine[0]) > std::max(a[0], b[0]) + HAIRLINE_LIGHT) continue;
      if (std::min(lab_distance(mine, a), lab_distance(mine, b)) >= HAIRLINE_DE) continue;
      // Shapes are only collected here. Since lbl stays unchanged until the refill after the loop,
      // no verdict depends on the order in which shapes are visited.
      _stamp_listed(gone, gone_list, own, box);
    }
  if (!gone_list.empty()) _refill_listed(lbl, gone, gone_list);
  return lbl;
}

}  // namespace

TEST(RemoveHairlines, ShapesJudgedSideBySideMatchTheLoop) {
  // Blocks of four inks crossed by strokes one to three pixels wide of the other inks, the
  // colours of each ink varied per pixel, an untraced corner on some: many shapes, of which some
  // are thin lines between two inks and some are not.
  core::Random rng(5);
  int changed = 0;
  for (int trial = 0; trial < 8; ++trial) {
    const int h = 60 + 37 * trial, w = 90 + 23 * (trial % 3), n_ink = 4;
    core::Labels l(h, w);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) l(y, x) = (y / 15 + x / 22) % 2;
    for (int s = 0; s < 10 + 4 * trial; ++s) {
      const bool across = rng.below(2) == 0;
      const int width = 1 + static_cast<int>(rng.below(3)), ink = 2 + static_cast<int>(rng.below(2));
      // Stopping 3 short of the edge keeps the widest stroke inside: at is at most h - 4 or w - 4,
      // and the stroke covers at most at + 2.
      const int at = static_cast<int>(rng.below(across ? h - 3 : w - 3));
      const int from = static_cast<int>(rng.below(across ? w : h)), len = 5 + static_cast<int>(rng.below(60));
      for (int t = from; t < std::min(across ? w : h, from + len); ++t)
        for (int q = at; q < at + width; ++q) (across ? l(q, t) : l(t, q)) = ink;
    }
    if (trial % 2)
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) l(y, x) = n_ink;
    // The fifth tone belongs to label n_ink, the untraced corner. Ink 2 is close to ink 0 and ink
    // 3 is far from both block inks, so strokes can pass or fail on colour.
    const std::vector<std::array<float, 3>> tone = {
        {200, 60, 60}, {60, 60, 200}, {185, 65, 60}, {20, 200, 20}, {255, 255, 255}};
    core::Image rgb(h, w, 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          rgb(y, x, c) = tone[l(y, x)][c] + static_cast<float>(rng.uniform() * 8.0);
    for (double thick : {1.5, 2.0, 3.0}) {
      const core::Labels got = remove_hairlines(l, rgb, n_ink, thick);
      EXPECT_EQ(text(got), text(plain_remove_hairlines(l, rgb, n_ink, thick)))
          << "trial " << trial << " thick " << thick;
      // Eight trials with three thicknesses give 24 comparisons, of which at least half must alter
      // the labels; otherwise two passes that do nothing would also agree.
      changed += got != l;
    }
  }
  EXPECT_GE(changed, 12);  // the pictures do hold hairlines
}
