#include "vexel_svg/tracer/palette/palette.hpp"
#include "vexel_svg/tracer/palette/palette_detail.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/palette/flat_inks_detail.hpp"
#include "vexel_svg/tracer/palette/kmeans_detail.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"
#include "../thread_budget.hpp"

namespace vt = vexel_svg::tracer;

namespace {

core::Grid<double> points(std::initializer_list<vt::Lab3> rows) {
  core::Grid<double> g(static_cast<int>(rows.size()), 3);
  std::size_t i = 0;
  for (const auto& r : rows)
    for (int c = 0; c < 3; ++c) g[i++] = r[c];
  return g;
}

core::Grid<float> picture(int h, int w, std::array<float, 3> fill) {
  core::Grid<float> p(h, w, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) p(y, x, c) = fill[c];
  return p;
}

void paint(core::Grid<float>& p, int y0, int y1, int x0, int x1, std::array<float, 3> v) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c) p(y, x, c) = v[c];
}

// ---- weighted k-means ----

TEST(KMeans, OneCentreIsTheWeightedMean) {
  core::Random rng(0);
  const auto r = vt::_kmeans(points({{0, 0, 0}, {4, 0, 0}}), 1, rng, {3.0, 1.0});
  ASSERT_EQ(r.centers.height(), 1);
  EXPECT_DOUBLE_EQ(r.centers(0, 0), 1.0);
  EXPECT_DOUBLE_EQ(r.centers(0, 1), 0.0);
  EXPECT_EQ(r.counts, std::vector<double>{4.0});
}

TEST(KMeans, CountIsClampedToOneAndToThePoints) {
  const auto x = points({{0, 0, 0}, {50, 0, 0}, {0, 50, 0}});
  for (int k : {0, -3}) {
    core::Random rng(0);
    EXPECT_EQ(vt::_kmeans(x, k, rng).centers.height(), 1) << k;
  }
  core::Random rng(0);
  const auto r = vt::_kmeans(x, 10, rng);
  EXPECT_EQ(r.centers.height(), 3);
  EXPECT_EQ(r.counts, (std::vector<double>{1.0, 1.0, 1.0}));
}

TEST(KMeans, NeverSeedsTwoCentresOnOneColour) {
  // Two distinct colours: seeding stops once both are centres, whatever k asks for.
  core::Random rng(0);
  const auto r = vt::_kmeans(points({{10, 0, 0}, {10, 0, 0}, {60, 5, 5}, {10, 0, 0}}), 4, rng,
                             {1, 2, 3, 4});
  ASSERT_EQ(r.centers.height(), 2);
  EXPECT_NE(r.centers(0, 0), r.centers(1, 0));
  EXPECT_DOUBLE_EQ(r.counts[0] + r.counts[1], 10.0);
  // All points alike: one centre carrying all weight.
  core::Random rng2(0);
  const auto one = vt::_kmeans(points({{5, 5, 5}, {5, 5, 5}}), 3, rng2, {2, 5});
  ASSERT_EQ(one.centers.height(), 1);
  EXPECT_EQ(one.counts, std::vector<double>{7.0});
}

TEST(KMeans, SameSeedSameResult) {
  core::Grid<double> x(200, 3);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>((i * 7919) % 97);
  std::vector<double> w(200);
  for (int i = 0; i < 200; ++i) w[i] = 1 + i % 5;
  core::Random a(0), b(0);
  const auto ra = vt::_kmeans(x, 6, a, w), rb = vt::_kmeans(x, 6, b, w);
  EXPECT_EQ(ra.centers, rb.centers);
  EXPECT_EQ(ra.counts, rb.counts);
  EXPECT_EQ(a.raw(), b.raw());  // both generators advanced by the same draws
}

TEST(KMeans, NoPointOrNoWeightIsAnError) {
  core::Random rng(0);
  EXPECT_THROW(vt::_kmeans(core::Grid<double>(0, 3), 3, rng), core::ValueError);
  EXPECT_THROW(vt::_kmeans(points({{1, 2, 3}}), 1, rng, {0.0}), core::ValueError);
  EXPECT_THROW(vt::_kmeans(points({{1, 2, 3}}), 1, rng, {1.0, 1.0}), core::ValueError);
  EXPECT_THROW(vt::_lloyd(points({{1, 2, 3}}), {}, points({{0, 0, 0}})), core::ValueError);
}

TEST(Lloyd, KeepsEmptyCentresAndStopsWhenSettled) {
  const auto x = points({{0, 0, 0}, {2, 0, 0}, {100, 0, 0}});
  const std::vector<double> w{1, 1, 2};
  // Centre 2 far from every point keeps its place; the others move to their means.
  auto c = vt::_lloyd(x, w, points({{0.5, 0, 0}, {90, 0, 0}, {-500, 0, 0}}));
  EXPECT_EQ(c, points({{1, 0, 0}, {100, 0, 0}, {-500, 0, 0}}));
  // Zero iterations return the centres as given.
  const auto given = points({{3, 0, 0}});
  EXPECT_EQ(vt::_lloyd(x, w, given, 0), given);
}

// ---- flat mask and dark-ink merging ----

TEST(FlatMask, StepOfTwentyBreaksFlatness) {
  struct Case { float right; bool flat_near_step; };
  for (const Case c : {Case{120.0f, false}, Case{119.9f, true}}) {
    auto p = picture(5, 10, {100, 100, 100});
    paint(p, 0, 5, 5, 10, {c.right, 100, 100});
    const core::Mask valid(5, 10, 1, 1);
    const auto flat = vt::_flat_mask(p, valid, 5);
    EXPECT_EQ(flat(2, 3), c.flat_near_step) << c.right;  // window reaches column 5
    EXPECT_EQ(flat(2, 6), c.flat_near_step) << c.right;  // and column 4
    EXPECT_TRUE(flat(2, 0)) << c.right;                  // out of reach of the step
    EXPECT_TRUE(flat(2, 9)) << c.right;
  }
}

TEST(FlatMask, InvalidPixelsAreNeverFlatButStillCount) {
  auto p = picture(5, 5, {40, 40, 40});
  p(0, 0, 2) = 250;  // a very different invalid pixel
  core::Mask valid(5, 5, 1, 1);
  valid(0, 0) = 0;
  valid(4, 4) = 0;
  const auto flat = vt::_flat_mask(p, valid, 3);
  EXPECT_FALSE(flat(0, 0));
  EXPECT_FALSE(flat(1, 1));  // its window holds the invalid pixel
  EXPECT_TRUE(flat(2, 2));
  EXPECT_FALSE(flat(4, 4));
  // One pixel: range 0, flat when valid.
  EXPECT_TRUE(vt::_flat_mask(picture(1, 1, {1, 2, 3}), core::Mask(1, 1, 1, 1), 5)(0, 0));
}

TEST(MergeDark, PairwiseInScanOrder) {
  struct Case { vt::InkList in, out; };
  const Case cases[] = {
      {{{10, 0, 0}, {10, 6, 0}, {10, 12, 0}}, {{10, 3, 0}, {10, 12, 0}}},
      {{{10, 0, 0}, {10, 2, 0}, {10, 4, 0}}, {{10, 2.5, 0}}},
      {{{25, 0, 0}, {24, 0, 0}}, {{25, 0, 0}, {24, 0, 0}}},       // 25 is not dark
      {{{10, 0, 0}, {10, 8, 0}}, {{10, 0, 0}, {10, 8, 0}}},       // exactly 8 apart
      {{{24, 0, 0}, {26, 0, 0}, {20, 0, 0}}, {{22, 0, 0}, {26, 0, 0}}},  // light ink untouched
      {{}, {}},
      {{{5, 1, 1}}, {{5, 1, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(vt::_merge_dark(c.in), c.out);
}

// ---- flat-fill inks ----

struct Histogram {
  core::Grid<double> x;
  std::vector<double> w;
  std::vector<int32_t> used;
};

// Histogram of a picture whose every pixel is a sample, one point per distinct cell.
Histogram histogram_of(const core::Grid<float>& p) {
  std::vector<double> cnt(32768, 0.0);
  std::vector<std::array<float, 3>> colour(32768);
  for (std::size_t i = 0; i < p.size() / 3; ++i) {
    const int32_t c = vt::cell15(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
    cnt[c] += 1;
    colour[c] = {p[3 * i], p[3 * i + 1], p[3 * i + 2]};
  }
  Histogram h;
  std::vector<vt::Lab3> rows;
  for (int32_t c = 0; c < 32768; ++c)
    if (cnt[c] > 0) {
      h.used.push_back(c);
      h.w.push_back(cnt[c]);
      const auto lab = vt::srgb_to_lab(colour[c][0], colour[c][1], colour[c][2]);
      rows.push_back({lab[0], lab[1], lab[2]});
    }
  h.x = core::Grid<double>(static_cast<int>(rows.size()), 3);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (int c = 0; c < 3; ++c) h.x[3 * i + c] = rows[i][c];
  return h;
}

TEST(FlatFillInks, ThinBandsErodeAwayThickOnesBecomeInks) {
  const std::array<float, 3> grey{200, 200, 200}, band{50, 100, 150};
  const auto g = vt::srgb_to_lab(grey[0], grey[1], grey[2]);
  const vt::InkList start{{g[0], g[1], g[2]}};
  for (int width : {4, 5}) {
    auto p = picture(20, 20, grey);
    paint(p, 0, 20, 8, 8 + width, band);
    const auto h = histogram_of(p);
    const core::Mask base(20, 20, 1, 1);
    // min_px 5: the band (80+ pixels) passes the weight test (40); its core must reach 10.
    const auto inks = vt::_flat_fill_inks(start, h.x, h.w, h.used, p, base, 1, 10.0, 5.0);
    if (width == 4) {
      EXPECT_EQ(inks.height(), 1);  // the 21-position element leaves nothing of 4 columns
    } else {
      ASSERT_EQ(inks.height(), 2);  // one middle column of 16 rows survives
      const auto b = vt::srgb_to_lab(band[0], band[1], band[2]);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(inks(1, c), b[c], 1e-4);
    }
    // Without erosion the thin band counts fully.
    EXPECT_EQ(vt::_flat_fill_inks(start, h.x, h.w, h.used, p, base, 1, 10.0, 5.0, 16, 0).height(),
              2);
  }
}

TEST(FlatFillInks, OnlySampledPixelsMakeTheArea) {
  // A 5-column band, thick enough alone (16 core pixels against the 10 it needs), loses its
  // core where `base` leaves pixels out; two such bands of one colour count together.
  const std::array<float, 3> grey{200, 200, 200}, band{50, 100, 150};
  const auto g = vt::srgb_to_lab(grey[0], grey[1], grey[2]);
  const vt::InkList start{{g[0], g[1], g[2]}};
  struct Case {
    const char* what;
    int cut_x0, cut_x1, cut_rows;  // base cleared over these columns of the first rows
    bool second_band;
    int inks;
  };
  for (const Case c : {Case{"all sampled", 0, 0, 0, false, 2},
                       Case{"middle column unsampled", 10, 11, 20, false, 1},
                       Case{"top rows unsampled", 8, 13, 12, false, 1},
                       Case{"each half of two bands", 8, 13, 10, true, 2},
                       Case{"grey unsampled", 0, 8, 20, false, 2}}) {
    auto p = picture(20, 24, grey);
    paint(p, 0, 20, 8, 13, band);
    if (c.second_band) paint(p, 0, 20, 18, 23, band);
    core::Mask base(20, 24, 1, 1);
    for (int y = 0; y < c.cut_rows; ++y)
      for (int x = c.cut_x0; x < c.cut_x1; ++x) base(y, x) = 0;
    if (c.second_band)
      for (int y = 10; y < 20; ++y)
        for (int x = 18; x < 23; ++x) base(y, x) = 0;
    const auto h = histogram_of(p);
    EXPECT_EQ(vt::_flat_fill_inks(start, h.x, h.w, h.used, p, base, 1, 10.0, 5.0).height(), c.inks)
        << c.what;
  }
}

TEST(FlatFillInks, SameInksOnAnyThreads) {
  // The candidates are weighed side by side: flat blocks of equal size in a few repeated colours
  // (balls of equal weight: the first candidate must win) beside a noisy half with thousands of
  // cells (many candidates weighed in several ranges), with and without erosion.
  const test_threads::RestoreBudget restore;
  core::Random rng(5);
  const int h = 200, w = 240;
  core::Grid<float> p(h, w, 3);
  const float colours[4][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {230, 230, 60}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float* c = colours[((y / 40) * 3 + x / 40) % 4];
      for (int k = 0; k < 3; ++k)
        p(y, x, k) = x < w / 2 ? c[k] : static_cast<float>(rng.uniform() * 255);
    }
  const auto hist = histogram_of(p);
  ASSERT_GT(hist.used.size(), 4096u);
  const core::Mask base(h, w, 1, 1);
  for (int core_r : {0, 2}) {
    core::set_thread_budget(1);
    auto inks = [&] {
      return vt::_flat_fill_inks({}, hist.x, hist.w, hist.used, p, base, 1, 8.0, 20.0, 16, core_r);
    };
    const auto one = inks();
    EXPECT_GE(one.height(), 4) << core_r;
    for (int threads : {4, 0}) {
      core::set_thread_budget(threads);
      EXPECT_EQ(inks(), one) << core_r << ", threads " << threads;
    }
  }
}

TEST(FlatFillInks, ALongBandOfTwoCellsErodesAsOneArea) {
  // A 5-column band down 4000 rows, its rows alternating between two colours of one ball (two
  // cells whose samples skip every other row), far more samples than one chunk of the area:
  // the element leaves the middle column less two rows at each end of the picture, 3996
  // pixels, so min_px 1998 passes the core test and 1999 does not (both pass the weight test).
  const test_threads::RestoreBudget restore;
  const std::array<float, 3> grey{200, 200, 200}, even{50, 100, 150}, odd{50, 100, 152};
  const auto g = vt::srgb_to_lab(grey[0], grey[1], grey[2]);
  const vt::InkList start{{g[0], g[1], g[2]}};
  const int h = 4000, w = 20;
  auto p = picture(h, w, grey);
  for (int y = 0; y < h; ++y) paint(p, y, y + 1, 7, 12, y % 2 ? odd : even);
  const auto hist = histogram_of(p);
  ASSERT_EQ(hist.used.size(), 3u);
  const core::Mask base(h, w, 1, 1);
  for (int threads : {1, 4, 0}) {
    core::set_thread_budget(threads);
    for (auto [min_px, inks] : {std::pair{1998.0, 2}, std::pair{1999.0, 1}})
      EXPECT_EQ(vt::_flat_fill_inks(start, hist.x, hist.w, hist.used, p, base, 1, 10.0, min_px)
                    .height(),
                inks)
          << "min_px " << min_px << ", threads " << threads;
  }
}

TEST(CellSamples, ByCellInRasterOrderOnAnyThreads) {
  // Several bands of rows (the table is made in bands side by side), few colours so that cells
  // hold samples of many bands, unsampled pixels, NaN and out-of-range channels.
  test_threads::RestoreBudget restore;
  const int h = 700, w = 300;
  core::Random rng(7);
  core::Grid<float> p(h, w, 3);
  core::Mask base(h, w, 1, 0);
  for (std::size_t i = 0; i < base.size(); ++i) {
    base[i] = rng.uniform() < 0.7;
    for (int c = 0; c < 3; ++c) p[3 * i + c] = static_cast<float>(std::floor(rng.uniform() * 4) * 70.5 - 3);
  }
  p[3 * 5] = NAN;
  p[3 * 6 + 1] = 1e9f;
  base[5] = base[6] = 1;
  std::vector<std::vector<int32_t>> want(32768);
  for (std::size_t i = 0; i < base.size(); ++i)
    if (base[i]) want[vt::cell15(p[3 * i], p[3 * i + 1], p[3 * i + 2])].push_back(static_cast<int32_t>(i));
  for (int threads : {1, 4, 0}) {
    core::set_thread_budget(threads);
    const vt::CellSamples t = vt::cell_samples(p, base);
    ASSERT_EQ(t.start.size(), 32769u);
    ASSERT_EQ(t.px.size(), static_cast<std::size_t>(t.start[32768]));
    for (int c = 0; c < 32768; ++c) {
      const std::vector<int32_t> got(t.px.begin() + t.start[c], t.px.begin() + t.start[c + 1]);
      ASSERT_EQ(got, want[c]) << "cell " << c << ", threads " << threads;
    }
  }
}

TEST(FlatFillInks, LimitsAndEmptyResults) {
  auto p = picture(10, 10, {30, 60, 90});
  const auto h = histogram_of(p);
  const core::Mask base(10, 10, 1, 1);
  const vt::InkList start{{1.25, 2, 3}};
  const auto same = vt::_flat_fill_inks(start, h.x, h.w, h.used, p, base, 1, 5.0, 1.0, 0);
  ASSERT_EQ(same.height(), 1);
  EXPECT_EQ(same(0, 0), 1.25f);
  // No starting ink and no ball heavy enough (100 pixels < 8 x 20): no rows.
  EXPECT_EQ(vt::_flat_fill_inks({}, h.x, h.w, h.used, p, base, 1, 5.0, 20.0).height(), 0);
  // From scratch, the heavy fill is found: exactly 8 x min_px passes the weight test.
  EXPECT_EQ(vt::_flat_fill_inks({}, h.x, h.w, h.used, p, base, 1, 5.0, 12.5, 16, 0).height(), 1);
}

// ---- palette building ----

TEST(BuildPalette, NoSampleGivesWhite) {
  const auto p = picture(8, 8, {10, 20, 30});
  const core::Mask none(8, 8, 1, 0);
  for (double shades : {0.0, 5.0}) {
    const auto pal = vt::build_palette(p, none, 10, 25.0, 0, 0.6, false, shades);
    ASSERT_EQ(pal.height(), 1);
    EXPECT_EQ(pal(0, 0), 100.0f);
    EXPECT_EQ(pal(0, 1), 0.0f);
    EXPECT_EQ(pal(0, 2), 0.0f);
  }
  // Longer side 2000 (stride 2) and the only valid pixel in row 1, off the sampling grid.
  core::Mask one(4, 2000, 1, 0);
  one(1, 7) = 1;
  EXPECT_EQ(vt::build_palette(picture(4, 2000, {0, 0, 0}), one, 10).height(), 1);
  EXPECT_EQ(vt::build_palette(picture(4, 2000, {0, 0, 0}), one, 10)(0, 0), 100.0f);
  // An empty picture has no sample either.
  EXPECT_EQ(vt::build_palette(core::Grid<float>(0, 0, 3), core::Mask(0, 0), 10).height(), 1);
}

TEST(BuildPalette, TwoFlatColoursGiveTwoInksOnEveryRun) {
  auto p = picture(40, 40, {230, 30, 30});
  paint(p, 0, 40, 20, 40, {20, 40, 200});
  const core::Mask valid(40, 40, 1, 1);
  struct Case { bool fine; double shades; };
  for (const Case c : {Case{false, 0.0}, Case{true, 0.0}, Case{false, 5.0}}) {
    // With shades the fills are found from scratch and replace the inks they explain.
    const bool fine = c.fine;
    const auto pal = vt::build_palette(p, valid, 30, 25.0, 0, 0.6, fine, c.shades);
    ASSERT_EQ(pal.height(), 2);
    const auto red = vt::srgb_to_lab(230, 30, 30), blue = vt::srgb_to_lab(20, 40, 200);
    const bool red_first = std::abs(pal(0, 0) - red[0]) < 1e-3;
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(pal(red_first ? 0 : 1, c), red[c], 1e-3);
      EXPECT_NEAR(pal(red_first ? 1 : 0, c), blue[c], 1e-3);
    }
    EXPECT_EQ(vt::build_palette(p, valid, 30, 25.0, 0, 0.6, fine, c.shades), pal);
  }
}

TEST(BuildPalette, OutlierSearchAddsWhatTheFirstCentresMiss) {
  // colors 1 starts k-means with 9 centres; ten well separated flat colours need the outlier
  // search for the tenth, and none lies within the merge distance (23) of another.
  const std::array<float, 3> colours[10] = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},
                                            {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
                                            {0, 255, 255}, {255, 0, 255},   {128, 128, 128},
                                            {255, 128, 0}};
  auto p = picture(10, 100, {0, 0, 0});
  for (int i = 0; i < 10; ++i) paint(p, 0, 10, 10 * i, 10 * i + 10, colours[i]);
  const auto pal = vt::build_palette(p, core::Mask(10, 100, 1, 1), 1, 25.0, 0, 0.0);
  ASSERT_EQ(pal.height(), 10);
  for (const auto& c : colours) {
    const auto lab = vt::srgb_to_lab(c);
    double nearest = 1e9;
    for (int k = 0; k < 10; ++k) {
      const vt::Lab3 ink{pal(k, 0), pal(k, 1), pal(k, 2)};
      nearest = std::min(nearest, vt::delta_e(ink, vt::Lab3{lab[0], lab[1], lab[2]}));
    }
    EXPECT_LT(nearest, 1e-3) << c[0] << "," << c[1] << "," << c[2];
  }
}

TEST(BuildPalette, LightCentresFallAwayButOneInkStays) {
  auto p = picture(10, 10, {250, 250, 250});
  paint(p, 0, 6, 0, 10, {0, 0, 0});
  paint(p, 8, 10, 0, 3, {255, 0, 0});
  const core::Mask valid(10, 10, 1, 1);
  // min_px 30: the red patch (6 pixels) is dropped.
  EXPECT_EQ(vt::build_palette(p, valid, 100, 30.0, 0, 0.0).height(), 2);
  // Every centre below min_px: the heaviest (black, 60 pixels) is the one ink.
  const auto pal = vt::build_palette(p, valid, 100, 1000.0, 0, 0.0);
  ASSERT_EQ(pal.height(), 1);
  EXPECT_NEAR(pal(0, 0), 0.0f, 1e-4);
}

TEST(BuildPalette, SamplesAbove1500PixelsWeighTheirStrideSquared) {
  // A dark grey strip of 20 pixels in row 0 on black: at 1500 columns it weighs 20 pixels and
  // falls below min_px 30; at 1501 every second row and column is sampled, its 10 samples
  // weigh 4 pixels each and it stays.
  for (int w : {1500, 1501}) {
    auto p = picture(2, w, {0, 0, 0});
    paint(p, 0, 1, 0, 20, {15, 15, 15});
    const auto pal = vt::build_palette(p, core::Mask(2, w, 1, 1), 100, 30.0, 0, 0.0);
    EXPECT_EQ(pal.height(), w == 1500 ? 1 : 2) << w;
  }
}

TEST(BuildPalette, SixtyFourFlatSamplesExcludeTheRest) {
  // One row: a run of red, then 100 pixels alternating black and white (none of them flat).
  // A run of 65 has 63 flat pixels (its last two see the checker), too few: every pixel is a
  // sample and black and white become inks. A run of 66 has 64: only flat pixels count.
  for (int run : {65, 66}) {
    auto p = picture(1, run + 100, {200, 50, 50});
    for (int x = run; x < run + 100; ++x) {
      const float v = x % 2 ? 255.0f : 0.0f;
      paint(p, 0, 1, x, x + 1, {v, v, v});
    }
    const auto pal = vt::build_palette(p, core::Mask(1, run + 100, 1, 1), 30);
    EXPECT_EQ(pal.height(), run == 65 ? 3 : 1) << run;
  }
}

TEST(BuildPalette, CloseCentresMergeByWeight) {
  // 30 pixels of A and 10 of B, closer than the merge distance: one ink a quarter of the way
  // from A to B.
  auto p = picture(8, 5, {100, 100, 100});
  paint(p, 6, 8, 0, 5, {110, 100, 100});
  const auto pal = vt::build_palette(p, core::Mask(8, 5, 1, 1), 10, 25.0, 0, 0.0);
  ASSERT_EQ(pal.height(), 1);
  const auto a = vt::srgb_to_lab(100, 100, 100), b = vt::srgb_to_lab(110, 100, 100);
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(pal(0, c), (3.0 * a[c] + b[c]) / 4.0, 1e-4);
}

// The histogram, the sampling and the fill areas are worked out in pieces side by side; the
// inks must not depend on the number of threads. Blocks of a dozen colours with fractional
// noise (so that sums added in another order would differ in their last bits), some pixels
// left out, flat (the flat samples count) and noisy (every taking-part sample counts), with
// the shade and fill passes on.
TEST(BuildPalette, SameInksWithOneThreadAndWithMany) {
  const test_threads::RestoreBudget restore;
  core::Random rng(21);
  for (double noise : {4.0, 30.0}) {
    core::Grid<float> p(400, 400, 3);
    core::Mask valid(400, 400, 1, 1);
    for (int y = 0; y < p.height(); ++y)
      for (int x = 0; x < p.width(); ++x) {
        const int block = (y / 50) * 7 + (x / 60) * 3;
        for (int c = 0; c < 3; ++c)
          p(y, x, c) = static_cast<float>((block * (37 + 50 * c)) % 230 + rng.uniform() * noise);
        valid(y, x) = rng.below(50) != 0;
      }
    SCOPED_TRACE(::testing::Message() << "noise " << noise);
    core::set_thread_budget(1);
    const auto one = vt::build_palette(p, valid, 40, 25.0, 0, 0.6, false, 5.0, 2.0);
    ASSERT_GT(one.height(), 3);
    for (int threads : {3, 8}) {
      core::set_thread_budget(threads);
      EXPECT_EQ(vt::build_palette(p, valid, 40, 25.0, 0, 0.6, false, 5.0, 2.0), one) << threads;
    }
  }
}

TEST(Explained, NearInksAndBlends) {
  core::Grid<float> inks(2, 3, 1, 0.0f);
  inks(1, 0) = 50.0f;  // inks (0,0,0) and (50,0,0)
  struct Case { vt::Lab3 c; double near; bool expected; };
  const Case cases[] = {
      {{0, 0, 0}, 0.5, true},     // equal to an ink
      {{0, 0, 0}, 0.0, false},    // near 0 explains nothing
      {{25, 2, 0}, 5.0, true},    // midpoint blend within near/2
      {{25, 3, 0}, 5.0, false},   // 3 off the segment: beyond near/2
      {{10, 1, 0}, 5.0, true},    // s = 0.2 still counts as a blend
      {{40, 1, 0}, 5.0, true},    // s = 0.8
      {{5, 1, 0}, 5.0, false},    // s = 0.1: only an ink could explain it, 5.1 away
      {{5, 1, 0}, 5.2, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vt::_explained(c.c, inks, c.near), c.expected) << c.c[0] << "," << c.c[1];
  core::Grid<float> same(2, 3, 1, 7.0f);  // identical inks span no blend
  EXPECT_FALSE(vt::_explained({7, 7, 12}, same, 3.0));
}

}  // namespace
