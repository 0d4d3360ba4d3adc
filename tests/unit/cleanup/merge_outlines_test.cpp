#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <utility>

#include "core/edt.hpp"
#include "core/filters.hpp"
#include "core/random.hpp"
#include "core/stats.hpp"
#include "core/threads.hpp"
#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/outlines.hpp"
#include "vexel_svg/tracer/input/window.hpp"
#include "../thread_budget.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

namespace {

// Paper (ink 0, white), a dark outline (ink 1) five pixels wide and a light fill (ink 2) to its
// right, over `rows` rows starting at column `left`. In the picture the outline is only two
// pixels dark; its other three pixels are the start of a soft ramp into the fill. Below, after
// `gap` rows of fill, a strip of paper carries a one-pixel dark line of `line` pixels, which
// gives the dark ink its usual width of 2.
struct Scene {
  core::Labels lbl;
  core::Image rgb;
  Scene(int line, int left = 10, int rows = 20, int gap = 0) {
    const int H = rows + gap + 5, W = 60;
    lbl = core::Labels(H, W, 1, 0);
    rgb = core::Image(H, W, 3);
    const float ramp[] = {20, 20, 45, 70, 95, 120, 145};
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        float g = 250;
        int v = 0;
        if (y < rows + gap && x >= left) {
          v = (y < rows && x < left + 5) ? 1 : 2;
          g = y < rows ? (x - left < 7 ? ramp[x - left] : 160.0f) : 160.0f;
        }
        lbl(y, x) = v;
        set_rgb(rgb, y, x, {g, g, g});
      }
    for (int x = 2; x < 2 + line; ++x) {
      lbl(H - 3, x) = 1;
      set_rgb(rgb, H - 3, x, {20, 20, 20});
    }
  }
};

core::Labels run(const Scene& s, double max_width, double min_border) {
  return even_outlines(s.lbl, s.rgb, 3, max_width, 2.0, min_border);
}

// The scene of a 20-row outline at column 10 once its outline is trimmed: pixels 3, 4 and 5
// from the paper (w < distance <= 3 w) go to the fill, away from the paper below the outline too.
core::Labels trimmed(const Scene& s) {
  core::Labels want = s.lbl;
  for (int y = 0; y < 18; ++y)
    for (int x = 12; x < 15; ++x) want(y, x) = 2;
  return want;
}

}  // namespace

TEST(EvenOutlines, TheOutlineIsTrimmedBackToItsUsualWidth) {
  const Scene s(50);
  EXPECT_EQ(text(run(s, 4.0, 10.0)), text(trimmed(s)));
}

TEST(EvenOutlines, LeftAlone) {
  struct Case {
    const char* name;
    Scene scene;
    double max_width, min_border;
    int n_ink;
  };
  const Case cases[] = {
      {"off", Scene(50), 0.0, 10.0, 3},
      {"negative", Scene(50), -1.0, 10.0, 3},
      {"one ink", Scene(50), 4.0, 10.0, 1},
      {"49 ridge pixels give no usual width", Scene(49), 4.0, 10.0, 3},
      {"border one sample too short", Scene(50), 4.0, 20.0, 3},
      {"no outside in the box", Scene(50, 0, 40, 15), 4.0, 10.0, 3},
  };
  for (const Case& c : cases) {
    const core::Labels out = even_outlines(c.scene.lbl, c.scene.rgb, c.n_ink, c.max_width, 2.0,
                                           c.min_border);
    EXPECT_EQ(text(out), text(c.scene.lbl)) << c.name;
  }
  // Exactly min_border soft samples (one per row but the last, which sees the paper) are enough.
  const Scene s(50);
  EXPECT_EQ(text(run(s, 4.0, 19.0)), text(trimmed(s)));
  // With the paper within the box again, the outline's pixels 3..5 above it move.
  const Scene near(50, 0, 40, 0);
  const core::Labels out = run(near, 4.0, 10.0);
  EXPECT_EQ(out(36, 2), 2);
  EXPECT_EQ(out(20, 2), 1);
}

TEST(EvenOutlines, SharpBordersAreNeverSoft) {
  Scene s(50);
  // Repaint the outline flat dark: every ink border is crisp.
  for (int y = 0; y < 20; ++y)
    for (int x = 10; x < 17; ++x) set_rgb(s.rgb, y, x, x < 15 ? std::array<float, 3>{20, 20, 20}
                                                               : std::array<float, 3>{160, 160, 160});
  EXPECT_EQ(run(s, 4.0, 10.0), s.lbl);
}

namespace {

// The usual width of ink 1 from the distance transform and the 3 x 3 maximum of the whole
// picture.
double whole_picture_width(const core::Labels& l, double max_width) {
  const core::Mask md = cleanup_detail::equal_mask(l, 1);
  const core::Grid<double> ed = core::edt_distance(md);
  const core::Grid<double> top = core::maximum_filter(ed, 3);
  std::vector<double> ridge;
  for (std::size_t p = 0; p < md.size(); ++p)
    if (md[p] && ed[p] == top[p] && ed[p] <= max_width / 2.0) ridge.push_back(ed[p]);
  return ridge.size() < 50 ? 0.0 : 2.0 * core::median(ridge);
}

double width_of(const core::Labels& l, double max_width) {
  return outline_width(l, 1, cleanup_detail::label_boxes(l, 2)[1], max_width);
}

}  // namespace

TEST(OutlineWidth, MatchesTheWholePictureMeasure) {
  // A bar 200 pixels thick: its ridge runs through tiles that hold nothing but the bar.
  core::Labels bar(300, 300, 1, 0);
  for (int y = 50; y < 250; ++y)
    for (int x = 0; x < 300; ++x) bar(y, x) = 1;
  EXPECT_GT(whole_picture_width(bar, 300.0), 190.0);
  EXPECT_EQ(width_of(bar, 300.0), whole_picture_width(bar, 300.0));
  // Dark blocks, bars and lines on pictures of a few 64-pixel tiles, the dark ink sometimes the
  // ground itself.
  core::Random rng(3);
  for (auto [h, w] : {std::pair{1, 300}, {70, 70}, {150, 260}, {300, 200}})
    for (int ground : {0, 1})
      for (double max_width : {3.0, 9.0, 40.0, 150.0, 1000.0}) {
        core::Labels l(h, w, 1, ground);
        for (int b = 0; b < 8; ++b) {
          const int y0 = static_cast<int>(rng.below(h)), x0 = static_cast<int>(rng.below(w));
          const int bh = 1 + static_cast<int>(rng.below(150)), bw = 1 + static_cast<int>(rng.below(150));
          const int v = static_cast<int>(rng.below(3));
          for (int y = y0; y < std::min(h, y0 + bh); ++y)
            for (int x = x0; x < std::min(w, x0 + bw); ++x) l(y, x) = v;
        }
        // Sprinkled pixels on the light ground only: on the dark one whole tiles stay dark.
        if (ground == 0)
          for (int q = 0; q < h * w / 50; ++q) l[rng.below(l.size())] = static_cast<int>(rng.below(3));
        SCOPED_TRACE(::testing::Message() << h << "x" << w << " ground " << ground << " max "
                                          << max_width);
        EXPECT_EQ(width_of(l, max_width), whole_picture_width(l, max_width));
      }
}

TEST(NearRows, ThresholdTestsMatchTheWholeBoxTransform) {
  // Sparse and dense sites, a box of one row, one with no site at all, and reaches from 0 to
  // past the box: every pixel of the box is asked in raster order, every third one skipped.
  core::Random rng(3);
  struct Case {
    int h, w, sites_per_1000;
    double t;
  };
  for (const Case& c : {Case{1, 40, 100, 2.5}, Case{50, 70, 5, 7.3}, Case{80, 60, 300, 3.0},
                        Case{40, 40, 0, 4.0}, Case{30, 90, 20, 0.5}, Case{25, 25, 2, 60.0}}) {
    const core::Box box{7, 3, 7 + c.h, 3 + c.w};
    core::Mask off(c.h, c.w, 1, 1);  // zero at the sites, as the transform wants them
    for (std::size_t p = 0; p < off.size(); ++p)
      if (static_cast<int>(rng.below(1000)) < c.sites_per_1000) off[p] = 0;
    const core::Grid<double> want = core::edt_distance(off);
    const auto sites = [&](int y, uint8_t* site) {
      bool any = false;
      for (int x = 0; x < c.w; ++x) {
        site[x] = !off(y - box.y0, x);
        any = any || site[x];
      }
      return any;
    };
    outline_detail::NearRows near(box, static_cast<int>(std::floor(c.t)), sites);
    SCOPED_TRACE(::testing::Message() << c.h << "x" << c.w << " t " << c.t);
    int n = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        if (++n % 3 == 0) continue;
        const double got = near.distance(box.y0 + y, box.x0 + x), exact = want(y, x);
        ASSERT_EQ(got <= c.t, exact <= c.t) << y << "," << x;
        if (exact <= c.t) {
          ASSERT_EQ(got, exact) << y << "," << x;
        }
      }
    // Outline evening asks a tall box band by band, each band from a fresh one whose first
    // request is the band's first row: the rows above it within reach must still count.
    for (int start : {1, c.h / 3, c.h - 1}) {
      if (start <= 0 || start >= c.h) continue;
      outline_detail::NearRows band(box, static_cast<int>(std::floor(c.t)), sites);
      for (int y = start; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          const double got = band.distance(box.y0 + y, box.x0 + x), exact = want(y, x);
          ASSERT_EQ(got <= c.t, exact <= c.t) << "from row " << start << ": " << y << "," << x;
          if (exact <= c.t) {
            ASSERT_EQ(got, exact) << "from row " << start << ": " << y << "," << x;
          }
        }
    }
  }
}

TEST(LocalRangeBanded, MatchesTheWholePictureRange) {
  // Pictures tall enough for several bands of rows, windows whose reach crosses the bands' cuts
  // and the picture's edges, a picture of one row, and one holding a NaN and an infinity (done
  // whole): every value bit for bit as the whole-picture range gives it, on any thread count.
  const test_threads::RestoreBudget restore;
  core::Random rng(11);
  struct Case {
    int h, w, s;
    bool odd_values;
  };
  for (const Case& c : {Case{1400, 800, 5, false}, Case{1100, 700, 9, false}, Case{1, 300, 3, false},
                        Case{900, 700, 3, true}}) {
    core::Image rgb(c.h, c.w, 3);
    for (float& v : rgb) v = static_cast<float>(rng.below(256)) + (rng.below(4) == 0 ? 0.25f : 0.0f);
    if (c.odd_values) {
      rgb(c.h / 2, 5, 1) = std::numeric_limits<float>::quiet_NaN();
      rgb(c.h - 3, c.w - 1, 2) = std::numeric_limits<float>::infinity();
    }
    const core::Grid<float> want = detail::local_range(rgb, c.s);
    for (int threads : {1, 4, 8}) {
      core::set_thread_budget(threads);
      const outline_detail::RangeRows got = outline_detail::local_range_banded(rgb, c.s);
      SCOPED_TRACE(::testing::Message() << c.h << "x" << c.w << " s " << c.s << " threads " << threads);
      ASSERT_EQ(got.height(), want.height());
      ASSERT_EQ(got.width(), want.width());
      EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0);
    }
  }
}
