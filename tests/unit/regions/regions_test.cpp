#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "core/edt.hpp"
#include "core/morphology.hpp"
#include "core/numbers.hpp"

#include "../mask_text.hpp"
#include "vexel_svg/tracer/regions/join_detail.hpp"
#include "vexel_svg/tracer/regions/regions.hpp"

using namespace vexel_svg::tracer;
using core::Box;
using core::Mask;

namespace {

Mask block(int h, int w, uint8_t v = 1) { return Mask(h, w, 1, v); }

using mask_text::from_rows;

Region region_of(const Mask& full, std::array<double, 3> rgb) {
  // Tight box around the set pixels of a picture-sized mask.
  int y0 = full.height(), y1 = -1, x0 = full.width(), x1 = -1;
  int64_t n = 0;
  for (int y = 0; y < full.height(); ++y)
    for (int x = 0; x < full.width(); ++x)
      if (full(y, x)) y0 = std::min(y0, y), y1 = std::max(y1, y), x0 = std::min(x0, x), x1 = std::max(x1, x), ++n;
  Mask m(y1 - y0 + 1, x1 - x0 + 1, 1, 0);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) m(y - y0, x - x0) = full(y, x);
  return Region{n, Box{y0, x0, y1 + 1, x1 + 1}, m, rgb};
}

// The region's mask painted into a picture-sized mask.
Mask paint(const Region& r, int H, int W) {
  Mask m(H, W, 1, 0);
  for (int y = 0; y < r.filled.height(); ++y)
    for (int x = 0; x < r.filled.width(); ++x)
      if (r.filled(y, x)) m(r.sl.y0 + y, r.sl.x0 + x) = 1;
  return m;
}

}  // namespace

TEST(RegionTests, Thin) {
  struct Case { Mask m; double unit; bool thin; const char* what; } cases[] = {
      {block(0, 0), 1.0, true, "empty"},
      {block(5, 5, 0), 1.0, true, "all false"},
      {block(3, 3), 1.0, true, "3x3 block: largest distance 2"},
      {block(5, 5), 1.0, false, "5x5 block: largest distance 3"},
      {block(4, 60), 1.0, true, "4-wide band"},
      {block(7, 40), 1.0, false, "7x40 band goes to the distance test, distance 4"},
      {block(1, 9), 4.0, true, "one row is smaller than the step-4 offset"},
      {block(10, 10), 2.5, true, "step 2 samples a 5x5 grid: distance 3 > 2.5? no: 5x5 -> 3"},
  };
  // The last case: 10x10 sampled at rows/cols 1,3,5,7,9 gives a full 5x5, which is not thin.
  cases[7].thin = false;
  for (const auto& c : cases) EXPECT_EQ(_thin(c.m, c.unit), c.thin) << c.what;
  // An 8x8 comb with more than half its cells set is answered "not thin" without a distance test.
  Mask comb(8, 8, 1, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) comb(y, x) = (x % 2 == 0) || y == 0 || y == 7 ? 1 : 0;
  EXPECT_FALSE(_thin(comb, 1.0));
  EXPECT_TRUE(_thin(block(3, 3), 0.4));  // unit below 1.5 uses step 1
}

TEST(RegionTests, TouchesEdge) {
  Mask m = block(3, 3);
  EXPECT_TRUE(_touches_edge(m, Box{0, 0, 3, 3}, 3, 3));
  EXPECT_FALSE(_touches_edge(m, Box{1, 1, 4, 4}, 5, 5));
  EXPECT_TRUE(_touches_edge(m, Box{2, 1, 5, 4}, 5, 5));  // bottom row on the border
  Mask hollow = from_rows({"...", "###", "###"});
  EXPECT_FALSE(_touches_edge(hollow, Box{0, 1, 3, 4}, 5, 5));  // top row on the border is empty
  EXPECT_FALSE(_touches_edge(block(0, 0), Box{0, 0, 0, 0}, 5, 5));
}

TEST(HullMask, Shapes) {
  struct Case { std::vector<std::string> in, out; const char* what; } cases[] = {
      {{"....", "....", "...."}, {"....", "....", "...."}, "empty"},
      {{"#...", "....", "...#"}, {"#...", "....", "...#"}, "two pixels"},
      {{"#....", ".#...", "..#..", "...#."}, {"#....", ".#...", "..#..", "...#."}, "diagonal line"},
      {{"##.", "#..", "..."}, {"##.", "#..", "..."}, "L of three"},
      {{"#####", "#...#", "#...#", "#####"}, {"#####", "#####", "#####", "#####"}, "ring"},
      {{"#...#", "#...#", "#####"}, {"#####", "#####", "#####"}, "U closes its mouth"},
      {{"##....", "##....", "....##", "....##"}, {"###...", "####..", ".#####", "....##"},
       "two blobs"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_text::to_rows(_hull_mask(from_rows(c.in))), c.out) << c.what;
  }
}

TEST(JoinHidden, CrossedBarBecomesOneRegion) {
  // Ink 1: a 14-pixel-thick horizontal bar cut in two by a vertical ink-2 bar painted above
  // it, on an ink-0 background. The bridge under a 4-wide cover is 2 deep (at most 0.15 x 14);
  // under a 6-wide cover it is 3 deep and the parts stay apart.
  const int H = 30, W = 40;
  for (int cover_w : {4, 6}) {
    Mask left(H, W, 1, 0), right(H, W, 1, 0), cover(H, W, 1, 0), under(H, W, 1, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        bool bar = y >= 8 && y < 22;
        if (x >= 17 && x < 17 + cover_w) cover(y, x) = 1;
        else if (bar && x < 17) left(y, x) = 1;
        else if (bar && x >= 17 + cover_w) right(y, x) = 1;
        else under(y, x) = 1;
      }
    std::vector<Region> regs = {region_of(under, {255, 255, 255}), region_of(left, {0, 0, 255}),
                                region_of(right, {0, 0, 250}), region_of(cover, {255, 0, 0})};
    std::vector<int64_t> own = {regs[0].area, regs[1].area, regs[2].area, regs[3].area};
    auto out = join_hidden(regs, {0, 1, 1, 2}, H, W, own);
    if (cover_w == 6) {
      EXPECT_EQ(out, regs);
      continue;
    }
    ASSERT_EQ(out.size(), 3u);
    Mask joined = paint(out[1], H, W);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) EXPECT_EQ(joined(y, x), y >= 8 && y < 22) << y << "," << x;
    EXPECT_EQ(out[1].area, regs[1].area);  // carried over, not recounted
    EXPECT_EQ(out[1].rgb, regs[2].rgb);    // the right part has more own pixels
    EXPECT_EQ(out[1].sl, (Box{8, 0, 22, 40}));
    EXPECT_EQ(out[0], regs[0]);
    EXPECT_EQ(out[2], regs[3]);
  }
}

TEST(JoinHidden, PartsMeetingTheBridgeOnlyAtACorner) {
  // Two 10x10 blocks of ink 1 touch corners at (10, 10), where one covering pixel of ink 2
  // lies; the bridge is that pixel alone and meets each block only diagonally, which still
  // joins them. Moved one pixel right, it touches the lower block only and they stay apart.
  const int H = 21, W = 21;
  struct Case {
    int cover_x;
    bool joined;
  };
  for (const Case& c : {Case{10, true}, Case{11, false}}) {
    Mask under(H, W, 1, 0), upper(H, W, 1, 0), lower(H, W, 1, 0), cover(H, W, 1, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (y < 10 && x < 10) upper(y, x) = 1;
        else if (y > 10 && x > 10) lower(y, x) = 1;
        else if (y == 10 && x == c.cover_x) cover(y, x) = 1;
        else under(y, x) = 1;
      }
    std::vector<Region> regs = {region_of(under, {255, 255, 255}), region_of(upper, {0, 0, 255}),
                                region_of(lower, {0, 0, 250}), region_of(cover, {255, 0, 0})};
    std::vector<int64_t> own = {regs[0].area, regs[1].area, regs[2].area, regs[3].area};
    auto out = join_hidden(regs, {0, 1, 1, 2}, H, W, own);
    if (!c.joined) {
      EXPECT_EQ(out, regs) << c.cover_x;
      continue;
    }
    ASSERT_EQ(out.size(), 3u);
    Mask joined = paint(out[1], H, W);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        EXPECT_EQ(joined(y, x), upper(y, x) || lower(y, x) || cover(y, x)) << y << "," << x;
  }
}

TEST(JoinHidden, FewerThanThreeRegionsUnchanged) {
  Mask a = block(2, 2);
  std::vector<Region> two = {Region{4, Box{0, 0, 2, 2}, a, {1, 2, 3}}, Region{4, Box{0, 5, 2, 7}, a, {1, 2, 3}}};
  EXPECT_EQ(join_hidden(two, {0, 0}, 5, 8, {4, 4}), two);
}

TEST(Underlap, GrowsOneColumnUnderTheHigherRegion) {
  const int H = 6, W = 10;
  Mask lo(H, W, 1, 0), hi(H, W, 1, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) (x < 5 ? lo : hi)(y, x) = 1;
  std::vector<Region> regs = {region_of(lo, {0, 0, 0}), region_of(hi, {9, 9, 9})};
  auto out = underlap_regions(regs, H, W, 1, 0.0);
  ASSERT_EQ(out.size(), 2u);
  Mask grown = paint(out[0], H, W);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) EXPECT_EQ(grown(y, x), x < 6 ? 1 : 0) << y << "," << x;
  EXPECT_EQ(paint(out[1], H, W), hi);
  EXPECT_EQ(out[0].area, regs[0].area);
  EXPECT_EQ(out[0].sl, (Box{0, 0, 6, 6}));
  EXPECT_EQ(underlap_regions(regs, H, W, 0, 0.0), regs);
}

TEST(Underlap, MarginKeepsAwayFromUncoveredPixels) {
  // r = 2, margin 1: a covered pixel beside an uncovered one (distance 1) is not taken.
  const int H = 7, W = 7;
  Mask lo(H, W, 1, 0), hi(H, W, 1, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (x <= 2) lo(y, x) = 1;
      if (x >= 3 && y >= 1 && y <= 5) hi(y, x) = 1;
    }
  std::vector<Region> regs = {region_of(lo, {0, 0, 0}), region_of(hi, {9, 9, 9})};
  Mask grown = paint(underlap_regions(regs, H, W, 2, 1.0)[0], H, W);
  EXPECT_FALSE(grown(1, 3));  // edge neighbour of the uncovered pixel (0, 3)
  EXPECT_TRUE(grown(3, 3));
  EXPECT_TRUE(grown(3, 4));
}

TEST(Coverage, MixedColumnAndLimits) {
  // Left 3 columns ink 0 (black), right 3 ink 1 (white); column 2 holds a 30 % mix toward black.
  const int h = 4, w = 6;
  Mask filled(h, w, 1, 0);
  core::Labels lbl(h, w, 1, 1);
  core::Grid<float> col(h, w, 3, 255.f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 3; ++x) {
      filled(y, x) = 1;
      lbl(y, x) = 0;
      for (int c = 0; c < 3; ++c) col(y, x, c) = x == 2 ? 255.f * 0.7f : 0.f;
    }
  core::Grid<float> means(3, 3, 1, 0.f);
  for (int c = 0; c < 3; ++c) means(1, c) = 255.f, means(2, c) = NAN;
  auto soft = coverage(filled, lbl, col, means, 1.0);
  for (int y = 0; y < h; ++y) {
    EXPECT_NEAR(soft(y, 2), 0.3f, 1e-6);
    EXPECT_EQ(soft(y, 1), 1.f);
    EXPECT_EQ(soft(y, 3), 0.f);
  }
  // A band below 1 changes nothing.
  auto plain = coverage(filled, lbl, col, means, 0.5);
  EXPECT_EQ(plain(0, 2), 1.f);
  // Means 30 or less apart: nothing estimated.
  core::Grid<float> close = means;
  for (int c = 0; c < 3; ++c) close(1, c) = 17.f;
  EXPECT_EQ(coverage(filled, lbl, col, close, 1.0)(0, 2), 1.f);
  // All inside: plain ones.
  auto ones = coverage(Mask(2, 2, 1, 1), core::Labels(2, 2, 1, 0), core::Grid<float>(2, 2, 3, 0.f), means, 3.0);
  for (float v : ones) EXPECT_EQ(v, 1.f);
}

namespace {

// The coverage field from two whole-box distance transforms: the straightforward form the
// band-limited search has to reproduce pixel for pixel.
core::Grid<float> coverage_by_transform(const Mask& filled, const core::Labels& lbl,
                                        const core::Grid<float>& col,
                                        const core::Grid<float>& means, double band) {
  const int h = filled.height(), w = filled.width();
  core::Grid<float> soft(h, w, 1, 0.0f);
  Mask inside(h, w), outside(h, w);
  size_t n_in = 0;
  for (size_t i = 0; i < filled.size(); ++i) {
    inside[i] = filled[i] != 0;
    outside[i] = !inside[i];
    soft[i] = inside[i] ? 1.0f : 0.0f;
    n_in += inside[i];
  }
  if (n_in == 0 || n_in == filled.size()) return soft;
  const core::DistanceField din = core::edt(outside), dout = core::edt(inside);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool in = inside(y, x) != 0;
      if (!((in ? dout.dist(y, x) : din.dist(y, x)) <= band)) continue;
      const int la = in ? lbl(y, x) : lbl(din.iy(y, x), din.ix(y, x));
      const int lb = in ? lbl(dout.iy(y, x), dout.ix(y, x)) : lbl(y, x);
      if (la < 0 || lb < 0 || la >= means.height() || lb >= means.height()) continue;
      float a[3], b[3], c[3], ab[3];
      for (int k = 0; k < 3; ++k) {
        a[k] = means(la, k), b[k] = means(lb, k), c[k] = col(y, x, k);
        ab[k] = a[k] - b[k];
      }
      const float n2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
      const float t = ((c[0] - b[0]) * ab[0] + (c[1] - b[1]) * ab[1] + (c[2] - b[2]) * ab[2]) / n2;
      const float r0 = c[0] - b[0] - t * ab[0], r1 = c[1] - b[1] - t * ab[1], r2 = c[2] - b[2] - t * ab[2];
      const float resid = std::sqrt(r0 * r0 + r1 * r1 + r2 * r2);
      if (n2 > static_cast<float>(SUBPIXEL_MIN_RGB * SUBPIXEL_MIN_RGB) &&
          resid < static_cast<float>(SUBPIXEL_RESID) * std::sqrt(n2) && std::isfinite(t))
        soft(y, x) = std::clamp(t, 0.0f, 1.0f);
    }
  return soft;
}

}  // namespace

TEST(Coverage, BandSearchMatchesWholeTransform) {
  // Random masks of every density, labels varying per pixel (so a different nearest pixel
  // changes the estimate) and colours blended between random pairs of label means; the mask's
  // box sits inside larger label and colour grids.
  std::mt19937 rng(7);
  const int n_labels = 5;
  core::Grid<float> means(n_labels + 1, 3, 1, NAN);
  for (int k = 0; k < n_labels; ++k)
    for (int c = 0; c < 3; ++c) means(k, c) = static_cast<float>(rng() % 256);
  const struct { int h, w; double density, band; } cases[] = {
      {1, 1, 0.5, 3.0},   {1, 9, 0.5, 2.0},  {9, 1, 0.3, 2.5},   {12, 17, 0.5, 1.0},
      {12, 17, 0.5, 1.5}, {20, 13, 0.8, 3.0}, {20, 13, 0.15, 6.0}, {31, 29, 0.97, 4.5},
      {31, 29, 0.03, 7.0}, {16, 16, 0.5, 0.99}, {70, 70, 0.002, 1000.0}, {40, 25, 0.5, 200.0},
      // Several tiles of rows and columns, most of them far from the other side.
      {130, 200, 0.001, 2.0}, {97, 150, 0.999, 4.5}, {70, 140, 0.01, 16.0}, {70, 140, 0.01, 17.0},
      {65, 129, 0.5, 3.0},
      // Windows of 64 rows (the widest a tile searches), sparse and dense, widths off lanes.
      {96, 90, 0.05, 16.0}, {100, 77, 0.6, 15.5},
      // Bands wider than the search's reach in boxes small enough to be searched whole.
      {5, 9, 0.3, 1000.0}, {6, 10, 0.1, std::numeric_limits<double>::infinity()},
      // Bands on the root of a squared distance and just below it, where the pixels at that
      // distance are in and then out.
      {40, 50, 0.4, std::sqrt(2.0)}, {40, 50, 0.4, std::nextafter(std::sqrt(2.0), 0.0)},
      {40, 50, 0.1, std::sqrt(73.0)}, {40, 50, 0.1, std::nextafter(std::sqrt(73.0), 0.0)},
      {40, 50, 0.05, 12.0}, {40, 50, 0.05, std::nextafter(12.0, 0.0)},
      // Boxes large enough for the starting values to be set in several bands of rows.
      {700, 800, 0.5, 2.0}, {600, 900, 1.0, 3.0}};
  for (const auto& cs : cases)
    for (int round = 0; round < 4; ++round) {
      const int oy = 3, ox = 5, H = cs.h + 7, W = cs.w + 9;
      Mask filled(cs.h, cs.w);
      std::bernoulli_distribution on(cs.density);
      for (auto& v : filled) v = on(rng) ? 1 : 0;
      if (round == 3)  // solid blocks give long runs and exact ties
        for (int y = 0; y < cs.h; ++y)
          for (int x = 0; x < cs.w; ++x) filled(y, x) = (y / 3 + x / 4) % 2;
      core::Labels lbl(H, W, 1, 0);
      core::Grid<float> col(H, W, 3, 0.0f);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          lbl(y, x) = static_cast<int>(rng() % (n_labels + 2)) - 1;  // -1 and n_labels too
          const int a = rng() % n_labels, b = rng() % n_labels;
          const float t = static_cast<float>(rng() % 1000) / 999.0f;
          for (int c = 0; c < 3; ++c) col(y, x, c) = means(b, c) + t * (means(a, c) - means(b, c));
        }
      const core::Labels lbl_box = [&] {
        core::Labels l(cs.h, cs.w);
        for (int y = 0; y < cs.h; ++y)
          for (int x = 0; x < cs.w; ++x) l(y, x) = lbl(oy + y, ox + x);
        return l;
      }();
      core::Grid<float> col_box(cs.h, cs.w, 3);
      for (int y = 0; y < cs.h; ++y)
        for (int x = 0; x < cs.w; ++x)
          for (int c = 0; c < 3; ++c) col_box(y, x, c) = col(oy + y, ox + x, c);
      const auto want = coverage_by_transform(filled, lbl_box, col_box, means, cs.band);
      const auto got = coverage(filled, lbl, col, means, cs.band, oy, ox);
      ASSERT_EQ(got.vec(), want.vec()) << cs.h << "x" << cs.w << " band " << cs.band;
      EXPECT_EQ(coverage(filled, lbl_box, col_box, means, cs.band).vec(), want.vec());
    }
}

namespace {

// Underlap growth with a whole-box dilation and distance transform per region: the
// straightforward form the cropped growth has to reproduce.
std::vector<Region> underlap_by_whole_boxes(const std::vector<Region>& regions, int H, int W,
                                            int r, double margin) {
  if (r <= 0 || regions.size() < 2) return regions;
  const Mask disk = core::disk(r);
  const int grow = r + (margin > 0 ? static_cast<int>(std::ceil(margin)) + 1 : 0);
  Mask covered(H, W, 1, 0);
  std::vector<Region> out(regions.size());
  for (size_t k = regions.size(); k-- > 0;) {
    const Region& reg = regions[k];
    const Box& sl = reg.sl;
    const int y0 = std::max(sl.y0 - grow, 0), y1 = std::min(sl.y1 + grow, H);
    const int x0 = std::max(sl.x0 - grow, 0), x1 = std::min(sl.x1 + grow, W);
    const int h = y1 - y0, w = x1 - x0;
    Mask big(h, w, 1, 0), later(h, w, 1, 0);
    for (int y = 0; y < reg.filled.height(); ++y)
      for (int x = 0; x < reg.filled.width(); ++x)
        if (reg.filled(y, x)) big(sl.y0 - y0 + y, sl.x0 - x0 + x) = 1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) later(y, x) = covered(y0 + y, x0 + x);
    Mask reach = core::binary_dilation(big, disk);
    for (size_t i = 0; i < reach.size(); ++i) reach[i] = reach[i] && later[i];
    Mask not_other(h, w, 1, 1);
    bool any_other = false;
    for (size_t i = 0; i < not_other.size(); ++i)
      if (!big[i] && !later[i]) not_other[i] = 0, any_other = true;
    if (margin > 0 && any_other) {
      const core::Grid<double> d = core::edt_distance(not_other);
      for (size_t i = 0; i < reach.size(); ++i) reach[i] = reach[i] && d[i] > margin;
    }
    Mask mask = big;
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = mask[i] || reach[i];
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (big(y, x)) covered(y0 + y, x0 + x) = 1;
    out[k] = Region{reg.area, Box{y0, x0, y1, x1}, std::move(mask), reg.rgb};
  }
  return out;
}

}  // namespace

TEST(Underlap, CroppedGrowthMatchesWholeBoxes) {
  // Random stacks of blobs, rectangles and specks (some touching the picture border), grown
  // with and without a margin.
  std::mt19937 rng(17);
  for (int round = 0; round < 24; ++round) {
    const int H = 20 + static_cast<int>(rng() % 30), W = 20 + static_cast<int>(rng() % 30);
    std::vector<Region> regs;
    const int n = 2 + static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      Mask full(H, W, 1, 0);
      const int cy = static_cast<int>(rng() % H), cx = static_cast<int>(rng() % W);
      const int ry = 1 + static_cast<int>(rng() % (H / 2)), rx = 1 + static_cast<int>(rng() % (W / 2));
      const bool speckled = rng() % 3 == 0;
      for (int y = std::max(cy - ry, 0); y < std::min(cy + ry, H); ++y)
        for (int x = std::max(cx - rx, 0); x < std::min(cx + rx, W); ++x)
          full(y, x) = speckled ? rng() % 2 : 1;
      full(cy, cx) = 1;
      regs.push_back(region_of(full, {double(i), 0, 0}));
    }
    const int r = 1 + static_cast<int>(rng() % 4);
    for (double margin : {0.0, 0.5, 1.0, 1.5, 2.7}) {
      const auto want = underlap_by_whole_boxes(regs, H, W, r, margin);
      const auto got = underlap_regions(regs, H, W, r, margin);
      ASSERT_EQ(got.size(), want.size());
      for (size_t k = 0; k < got.size(); ++k)
        EXPECT_EQ(got[k], want[k]) << "round " << round << " region " << k << " margin " << margin;
    }
  }
}

TEST(Underlap, ThinPicturesWithAWideReach) {
  // Strips one to three pixels high (or wide) of runs stacked over each other, grown by more
  // than the picture's height: the growth element reaches across the whole strip.
  std::mt19937 rng(29);
  struct Shape {
    int h, w;
  };
  for (const Shape sh : {Shape{1, 300}, Shape{2, 180}, Shape{3, 120}, Shape{150, 1}, Shape{90, 2}})
    for (int round = 0; round < 6; ++round) {
      std::vector<Region> regs;
      const int n = 2 + static_cast<int>(rng() % 8);
      for (int i = 0; i < n; ++i) {
        Mask full(sh.h, sh.w, 1, 0);
        const int len = sh.w > sh.h ? sh.w : sh.h;
        const int a = static_cast<int>(rng() % len), b = std::min(len, a + 1 + static_cast<int>(rng() % 40));
        for (int t = a; t < b; ++t)
          for (int s = 0; s < std::min(sh.h, sh.w); ++s) {
            if (rng() % 5 == 0 && t != a) continue;
            if (sh.w > sh.h) full(s, t) = 1;
            else full(t, s) = 1;
          }
        regs.push_back(region_of(full, {double(i), 0, 0}));
      }
      for (int r : {2, 5, 17, 40})
        for (double margin : {0.0, 1.5}) {
          const auto want = underlap_by_whole_boxes(regs, sh.h, sh.w, r, margin);
          const auto got = underlap_regions(regs, sh.h, sh.w, r, margin);
          ASSERT_EQ(got.size(), want.size());
          for (size_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(got[k], want[k]) << sh.h << "x" << sh.w << " round " << round << " region " << k
                                       << " r " << r << " margin " << margin;
        }
    }
}

TEST(Underlap, LargeBoxesInBandsMatchWholeBoxes) {
  // Pictures large enough that the lower regions' boxes are handled in several bands of rows
  // side by side: a background, discs above it (some cut by the border) and speckled bars.
  std::mt19937 rng(41);
  for (int round = 0; round < 3; ++round) {
    const int H = 700 + static_cast<int>(rng() % 200), W = 800 + static_cast<int>(rng() % 200);
    std::vector<Region> regs;
    Mask back(H, W, 1, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) back(y, x) = (x + y) % 97 != 0;  // holes: pixels nobody covers
    regs.push_back(region_of(back, {0, 0, 0}));
    for (int i = 0; i < 6; ++i) {
      Mask full(H, W, 1, 0);
      const int cy = static_cast<int>(rng() % H), cx = static_cast<int>(rng() % W);
      const int rad = 40 + static_cast<int>(rng() % 300);
      const bool bar = i % 3 == 2;
      for (int y = std::max(cy - rad, 0); y < std::min(cy + rad, H); ++y)
        for (int x = std::max(cx - rad, 0); x < std::min(cx + rad, W); ++x) {
          const bool in = bar ? std::abs(y - cy) < 9 && rng() % 4 != 0
                              : (y - cy) * (y - cy) + (x - cx) * (x - cx) < rad * rad;
          full(y, x) = in;
        }
      full(cy, cx) = 1;
      regs.push_back(region_of(full, {double(i + 1), 0, 0}));
    }
    for (const auto& [r, margin] : {std::pair{4, 2.0}, std::pair{2, 0.0}, std::pair{3, 1.5}}) {
      const auto want = underlap_by_whole_boxes(regs, H, W, r, margin);
      const auto got = underlap_regions(regs, H, W, r, margin);
      ASSERT_EQ(got.size(), want.size());
      for (size_t k = 0; k < got.size(); ++k)
        EXPECT_EQ(got[k], want[k]) << "round " << round << " region " << k << " r " << r << " margin " << margin;
    }
  }
}

TEST(RegionTests, ThinSeesEveryPixelWithinTheFill) {
  // The pixels within THIN_FILL of a centre (squared distance up to 6: 21 of them), drawn in a
  // frame wide enough that the unset pixels round them are all farther, and the same shape
  // set only more than half of the mask's larger frame, so that no shortcut answers: the
  // centre lies sqrt(8) from the nearest unset pixel, too far for thin. Taking away any one
  // pixel but the centre brings an unset pixel within THIN_FILL of it (and of every other).
  const auto disc = [](int H, int W, int cy, int cx) {
    Mask m(H, W, 1, 0);
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx)
        if (dy * dy + dx * dx <= 6) m(cy + dy, cx + dx) = 1;
    return m;
  };
  for (const auto& [H, W, cy, cx] : {std::array<int, 4>{5, 5, 2, 2}, {9, 30, 4, 25}, {40, 12, 36, 2}}) {
    const Mask whole = disc(H, W, cy, cx);
    EXPECT_FALSE(_thin(whole, 1.0)) << H << "x" << W;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        if ((dy == 0 && dx == 0) || dy * dy + dx * dx > 6) continue;
        Mask m = whole;
        m(cy + dy, cx + dx) = 0;
        EXPECT_TRUE(_thin(m, 1.0)) << H << "x" << W << " without " << dy << "," << dx;
      }
  }
  // Sampled every second pixel: the same shape drawn at twice the size.
  Mask big(20, 20, 1, 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const int dy = y / 2 - 5, dx = x / 2 - 5;
      big(y, x) = dy * dy + dx * dx <= 6 ? 1 : 0;
    }
  EXPECT_FALSE(_thin(big, 2.0));
}

TEST(RegionTests, ThinMatchesTheLargestDistance) {
  // Random blobs, rings, bands and specks, sampled at several steps: thin exactly when the
  // largest distance of the padded samples to an unset pixel is at most THIN_FILL (a sample
  // more than half set and not small is thick at once).
  const auto by_distance = [](const Mask& own, double unit) {
    const int u = std::max(1, static_cast<int>(core::rhe(unit))), off = u / 2;
    const int h = own.height() > off ? (own.height() - off + u - 1) / u : 0;
    const int w = own.width() > off ? (own.width() - off + u - 1) / u : 0;
    Mask padded(h + 2, w + 2, 1, 0);
    int64_t set = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) set += padded(y + 1, x + 1) = own(off + y * u, off + x * u) ? 1 : 0;
    const double lim = 2.0 * THIN_FILL + 2.0;
    if (h > lim && w > lim && static_cast<double>(set) > 0.5 * h * w) return false;
    double mx = 0.0;
    for (double v : core::edt_distance(padded)) mx = std::max(mx, v);
    return mx <= THIN_FILL;
  };
  std::mt19937 rng(53);
  int thin = 0, thick = 0;
  for (int round = 0; round < 300; ++round) {
    const int h = 1 + static_cast<int>(rng() % 40), w = 1 + static_cast<int>(rng() % 40);
    Mask own(h, w, 1, 0);
    const double cy = rng() % h, cx = rng() % w, r0 = rng() % 12, r1 = r0 + 1 + rng() % 8;
    const int kind = static_cast<int>(rng() % 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double d = std::hypot(y - cy, x - cx);
        const bool in = kind == 0 ? d < r1 : kind == 1 ? d >= r0 && d < r1 : std::abs(y - cy) < r0 / 2;
        own(y, x) = in && rng() % 9 != 0 ? static_cast<uint8_t>(1 + rng() % 200) : 0;
      }
    for (double unit : {1.0, 2.0, 3.0, 4.0}) {
      const bool want = by_distance(own, unit);
      ASSERT_EQ(_thin(own, unit), want) << "round " << round << " unit " << unit;
      (want ? thin : thick) += 1;
    }
  }
  EXPECT_GT(thin, 100);
  EXPECT_GT(thick, 100);
}
