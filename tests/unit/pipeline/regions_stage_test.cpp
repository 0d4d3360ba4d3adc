// The region stage as seen in the document: black-and-white snapping, background removal and
// stacking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "core/filters.hpp"
#include "core/labeling.hpp"
#include "core/morphology.hpp"
#include "vexel_svg/pipeline/pipeline.hpp"
#include "vexel_svg/pipeline/pipeline_detail.hpp"
#include "../thread_budget.hpp"

using namespace vexel_svg;
using namespace vexel_svg::tracer;

namespace {

core::Image page(int n, float v) { return core::Image(n, n, 4, v); }

void fill_rect(core::Image& im, int y0, int x0, int y1, int x1, std::array<float, 3> c) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) im(y, x, 0) = c[0], im(y, x, 1) = c[1], im(y, x, 2) = c[2];
}

void opaque(core::Image& im) {
  for (int y = 0; y < im.height(); ++y)
    for (int x = 0; x < im.width(); ++x) im(y, x, 3) = 255.0f;
}

std::vector<std::string> fills(const TraceResult& r) {
  std::vector<std::string> out;
  for (const auto& s : r.shapes) out.push_back(s.fill);
  return out;
}

}  // namespace

TEST(RegionStage, BlackAndWhiteArtworkSnapsToPureInks) {
  core::Image im = page(64, 250.0f);
  fill_rect(im, 16, 16, 48, 48, {20, 22, 20});
  opaque(im);
  TraceOptions snap;
  snap.bw_snap = 8.0;
  EXPECT_EQ(fills(trace_image(im, snap)), (std::vector<std::string>{"#FFFFFF", "#000000"}));
  // One ink far from both ends leaves every ink as it is.
  fill_rect(im, 4, 4, 12, 12, {200, 30, 30});
  TraceOptions snap2;
  snap2.bw_snap = 8.0;
  snap2.colors = 10;
  const auto f = fills(trace_image(im, snap2));
  EXPECT_EQ(f.front(), "#FAFAFA");
  EXPECT_EQ(std::count(f.begin(), f.end(), "#000000"), 0);
}

TEST(RegionStage, BackgroundRemovalKeepsInnerShapesOfThePageColour) {
  // White page, black ring, white disc-like square inside the ring's hole.
  core::Image im = page(64, 255.0f);
  fill_rect(im, 8, 8, 56, 56, {0, 0, 0});
  fill_rect(im, 20, 20, 44, 44, {255, 255, 255});
  TraceOptions opt;
  opt.remove_bg = true;
  // The page goes; the ring (its area counts its hole) lies below the inner white square.
  EXPECT_EQ(fills(trace_image(im, opt)), (std::vector<std::string>{"#000000", "#FFFFFF"}));
  TraceOptions keep;
  EXPECT_EQ(fills(trace_image(im, keep)),
            (std::vector<std::string>{"#FFFFFF", "#000000", "#FFFFFF"}));
}

TEST(RegionStage, NothingLeftGivesAnEmptyDocumentOnItsArtboard) {
  TraceOptions opt;
  opt.remove_bg = true;
  const TraceResult r = trace_image(page(40, 255.0f), opt);
  EXPECT_EQ(r.paths, 0);
  EXPECT_EQ(r.anchors, 0);
  EXPECT_EQ(r.colors, 0);
  EXPECT_EQ(r.stats["repaired"], 0);
  EXPECT_NE(r.svg.find("viewBox=\"0 0 40 40\""), std::string::npos);
  EXPECT_EQ(r.svg.find("<path"), std::string::npos);
}

TEST(RegionStage, HiddenPartsJoinWithTheirInksInStackingOrder) {
  // A blue bar cut in two by a red column over it, on a white page that lies lowest. Stacking
  // order (page, right part, left part, column) is not extraction order (inks by index, parts
  // in raster order), and joining reads every region's ink in stacking order: the two parts
  // become one region under the column only when joining is asked for.
  core::Image im(60, 80, 4, 255.0f);
  fill_rect(im, 10, 4, 40, 76, {0, 0, 255});
  fill_rect(im, 4, 34, 56, 42, {255, 0, 0});
  for (bool join : {false, true}) {
    TraceOptions opt;
    opt.upscale_small = false;
    opt.join_hidden = join;
    opt.underlap = 0.0;
    opt.colors = 50;
    opt.validate();
    const pipeline_detail::RegionStage rs =
        pipeline_detail::build_regions(pipeline_detail::prepare_and_label(im, opt, 0.0));
    std::vector<core::Box> blue;
    for (const Region& r : rs.regions)
      if (r.rgb[2] > 200 && r.rgb[0] < 50) blue.push_back(r.sl);
    if (join)
      EXPECT_EQ(blue, (std::vector<core::Box>{{10, 4, 40, 76}}));
    else
      EXPECT_EQ(blue, (std::vector<core::Box>{{10, 42, 40, 76}, {10, 4, 40, 34}}));
  }
}

TEST(SharedBorders, NeighboursMeetAndTheLargestLiesLowest) {
  core::Image im = page(64, 255.0f);
  fill_rect(im, 0, 32, 64, 64, {200, 30, 30});  // right half red
  fill_rect(im, 16, 8, 40, 24, {0, 0, 0});      // a black block on the white half
  TraceOptions opt;
  opt.abut = true;
  const TraceResult r = trace_image(im, opt);
  // One shape per region, by decreasing area (red 2048, white 1664, black 384); no
  // per-region step ran.
  EXPECT_EQ(fills(r), (std::vector<std::string>{"#C81E1E", "#FFFFFF", "#000000"}));
  EXPECT_EQ(r.stats["repaired"], 0);
  EXPECT_EQ(r.stats["primitives"], 0);
}

TEST(CrossErosions, MatchRepeatedCrossErosion) {
  // Random masks of every density, thin and empty ones included, against the morphology kit.
  std::mt19937 rng(11);
  const struct { int h, w; double density; int reach; } cases[] = {
      {1, 1, 1.0, 1}, {1, 7, 0.9, 2},  {6, 1, 0.9, 3},   {9, 11, 0.0, 2},  {9, 11, 1.0, 4},
      {17, 23, 0.9, 1}, {17, 23, 0.97, 3}, {30, 12, 0.7, 5}, {25, 25, 0.995, 9}, {8, 8, 0.5, 0},
      {800, 700, 0.99, 5}, {900, 640, 0.995, 9}};  // counted in bands of rows
  const test_threads::RestoreBudget restore;
  for (const auto& cs : cases) {
    core::Mask m(cs.h, cs.w);
    std::bernoulli_distribution on(cs.density);
    for (auto& v : m) v = on(rng) ? 1 : 0;
    for (const int threads : {1, 6}) {  // the large ones also in bands side by side
      core::set_thread_budget(threads);
      const auto [once, many] = vexel_svg::tracer::pipeline_detail::cross_erosions(m, cs.reach);
      EXPECT_EQ(once, core::binary_erosion(m, core::cross(), 1, 1)) << cs.h << "x" << cs.w;
      EXPECT_EQ(many, core::binary_erosion(m, core::cross(), cs.reach, 1))
          << cs.h << "x" << cs.w << " reach " << cs.reach << ", " << threads << " threads";
    }
  }
}


TEST(StackingLabels, LaterRegionsPaintOverEarlierOnesAcrossRowBands) {
  // Regions of random masks whose boxes cross one another and the borders of the row bands
  // the picture is painted in (1100 x 1000 makes several), against one plain painting in order.
  const int h = 1100, w = 1000;
  std::mt19937 rng(5);
  const struct { int y0, x0, y1, x1; double density; } boxes[] = {
      {0, 0, h, w, 0.7},        {250, 100, 800, 900, 0.5}, {1, 2, 3, 5, 1.0},
      {500, 0, 1100, 300, 0.6}, {270, 380, 290, 1000, 0.9}, {0, 999, 1100, 1000, 0.8},
      {540, 400, 560, 420, 0.0}};
  pipeline_detail::RegionStage rs;
  for (const auto& b : boxes) {
    Region r;
    r.sl = {b.y0, b.x0, b.y1, b.x1};
    r.filled = core::Mask(b.y1 - b.y0, b.x1 - b.x0);
    std::bernoulli_distribution on(b.density);
    for (std::size_t i = 0; i < r.filled.size(); ++i) r.filled[i] = on(rng) ? 1 : 0;
    rs.regions.push_back(std::move(r));
  }
  core::Labels want(h, w, 1, -1);
  for (int i = 0; i < static_cast<int>(rs.regions.size()); ++i) {
    const Region& r = rs.regions[i];
    for (int y = 0; y < r.sl.height(); ++y)
      for (int x = 0; x < r.sl.width(); ++x)
        if (r.filled(y, x)) want(r.sl.y0 + y, r.sl.x0 + x) = i;
  }
  TraceOptions opt;
  opt.primitives = true;
  pipeline_detail::Prepared pr;
  pr.opt = &opt;
  pr.h = h, pr.w = w;
  const std::optional<core::Labels> top = pipeline_detail::stacking_labels(pr, rs);
  ASSERT_TRUE(top.has_value());
  EXPECT_TRUE(*top == want);
}

TEST(StackingLabels, LaterThanMarksTheRegionsAboveInAnyBoxOnAnyThreads) {
  // Random labels on a picture tall enough for several bands of rows; boxes whole, cut by
  // every border, one pixel, one row and empty; on one thread and on many.
  const test_threads::RestoreBudget restore;
  const int h = 1300, w = 900;
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> label(-1, 8);
  core::Labels top(h, w);
  for (auto& v : top) v = label(rng);
  const core::Box boxes[] = {{0, 0, h, w},     {0, 0, 1, 1},       {h - 1, w - 1, h, w},
                             {5, 7, 5, 200},   {0, 3, h, 4},       {640, 0, 641, w},
                             {100, 450, 1299, 900}, {1, 1, 1000, 899}};
  for (const int threads : {1, 7}) {
    core::set_thread_budget(threads);
    for (const core::Box& b : boxes)
      for (const int ri : {-2, -1, 0, 4, 8}) {
        core::Mask want(b.height(), b.width());
        for (int y = 0; y < b.height(); ++y)
          for (int x = 0; x < b.width(); ++x) want(y, x) = top(b.y0 + y, b.x0 + x) > ri ? 1 : 0;
        EXPECT_TRUE(pipeline_detail::later_than(top, b, ri) == want)
            << threads << " threads, box " << b.y0 << "," << b.x0 << " region " << ri;
      }
  }
}

// The bounds and the single-pixel sum that settle most regions' visibility give the filter's
// own answer: masks from none set to all set, specks, discs whose peak lies either side of one
// half (radii in fine steps), random scatter and shapes cut by the border.
TEST(RegionVisibility, MatchesTheFilteredMasksPeak) {
  const auto plain = [](const core::Mask& m, double sigma) {
    core::Grid<float> f(m.height(), m.width());
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = m[i] ? 1.0f : 0.0f;
    const core::Grid<float> g = core::gaussian_filter(f, sigma, core::Border::Constant, 0.0);
    return !g.vec().empty() && *std::max_element(g.vec().begin(), g.vec().end()) >= 0.5f;
  };
  std::mt19937 rng(9);
  std::vector<core::Mask> masks;
  masks.emplace_back(0, 0);
  masks.emplace_back(1, 1, 1, 0);
  masks.emplace_back(1, 1, 1, 1);
  masks.emplace_back(40, 3, 1, 1);
  for (int n : {1, 2, 5, 30}) {  // specks of n pixels in a wide frame
    core::Mask m(45, 45, 1, 0);
    for (int i = 0; i < n; ++i) m(20 + i % 6, 20 + i / 6) = 1;
    masks.push_back(m);
  }
  for (double rad = 1.0; rad < 16.0; rad += 0.25)
    for (double cy : {30.0, 2.0}) {  // whole, and cut by the top edge
      core::Mask m(60, 60, 1, 0);
      for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) m(y, x) = std::hypot(y - cy, x - 30.0) <= rad;
      masks.push_back(m);
    }
  for (int k = 0; k < 60; ++k) {
    const int h = 1 + static_cast<int>(rng() % 70), w = 1 + static_cast<int>(rng() % 70);
    const unsigned density = rng() % 100;
    core::Mask m(h, w, 1, 0);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = rng() % 100 < density;
    masks.push_back(m);
  }
  int shown = 0, hidden = 0;
  for (double sigma : {0.3, 1.0, 2.5, 4.0, 8.0, 11.3}) {
    for (std::size_t i = 0; i < masks.size(); ++i) {
      const bool expect = plain(masks[i], sigma);
      EXPECT_EQ(pipeline_detail::blur_reaches_half(masks[i], sigma), expect)
          << "mask " << i << " sigma " << sigma;
      (expect ? shown : hidden) += 1;
    }
  }
  EXPECT_GT(shown, 100);
  EXPECT_GT(hidden, 100);
}
