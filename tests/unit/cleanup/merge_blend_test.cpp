#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "core/edt.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"
#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup/blend.hpp"
#include "vexel_svg/tracer/cleanup/blend_detail.hpp"
#include "vexel_svg/tracer/cleanup/thickness.hpp"
#include "../thread_budget.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

namespace {

// Dark grey (ink 0) on the left, light grey (ink 1) on the right, between them a ramp `width`
// pixels wide labelled with its own ink 2, whose colours run evenly from one grey to the other.
struct Scene {
  core::Labels lbl;
  core::Image rgb;
  Scene(int width, int rows = 20, int left = 13, int right = 13) {
    std::string row = std::string(left, '0') + std::string(width, '2') + std::string(right, '1');
    lbl = labels(std::vector<std::string>(rows, row), 3);
    rgb = paint(lbl, {{60, 60, 60}, {200, 200, 200}, {0, 0, 0}});
    for (int y = 0; y < rows; ++y)
      for (int j = 0; j < width; ++j) {
        const float g = 60.0f + 140.0f * static_cast<float>(j + 1) / static_cast<float>(width + 1);
        set_rgb(rgb, y, left + j, {g, g, g});
      }
  }
};

core::Labels run(const Scene& s, double max_thick, int n_ink = 3) {
  return split_blend_bands(s.lbl, s.rgb, n_ink, max_thick);
}

}  // namespace

TEST(SplitBlendBands, AFourPixelRampGoesToItsSidesSplitInTheMiddle) {
  const Scene s(4);
  const core::Labels out = run(s, 4.0);
  const std::string want = std::string(15, '0') + std::string(15, '1');
  EXPECT_EQ(text(out, 3), std::vector<std::string>(20, want));
}

TEST(SplitBlendBands, LeftAlone) {
  struct Case {
    const char* name;
    Scene scene;
    double max_thick;
    int n_ink;
  };
  Scene untraced(4);
  untraced.lbl(10, 12) = 3;  // one untraced pixel on the band's ring
  Scene own_ink(4);
  for (int y = 0; y < 20; ++y) own_ink.lbl(y, 17) = 2;  // its own ink right beside it, ...
  for (int y = 0; y < 20; ++y) own_ink.lbl(y, 18) = 2;  // ... a wide area of the same ink
  for (int y = 0; y < 20; ++y) own_ink.lbl(y, 19) = 2;
  Scene flat(4);
  for (int y = 0; y < 20; ++y)
    for (int x = 13; x < 17; ++x) set_rgb(flat.rgb, y, x, {130, 130, 130});
  const Case cases[] = {
      {"off", Scene(4), 0.0, 3},
      {"negative", Scene(4), -4.0, 3},
      {"one ink", Scene(4), 4.0, 1},
      {"five pixels wide has a core", Scene(5), 4.0, 3},
      {"28 pixels are too few", Scene(4, 7), 4.0, 3},
      {"untraced on the ring", untraced, 4.0, 3},
      {"flat colour is no ramp", flat, 4.0, 3},
      {"nothing loose", Scene(4, 20, 13, 13), 2.0, 3},
  };
  for (const Case& c : cases) {
    const core::Labels out = run(c.scene, c.max_thick, c.n_ink);
    EXPECT_EQ(text(out, 3), text(c.scene.lbl, 3)) << c.name;
  }
  // 32 pixels are enough.
  EXPECT_EQ(run(Scene(4, 8), 4.0)(0, 14), 0);
}

TEST(SplitBlendBands, TheShareOfColoursSetTheDividingLine) {
  // Three of the four ramp columns lie nearer the dark side: the dark side takes three.
  Scene s(4);
  const float cols[] = {70, 85, 100, 190};
  for (int y = 0; y < 20; ++y)
    for (int j = 0; j < 4; ++j) set_rgb(s.rgb, y, 13 + j, {cols[j], cols[j], cols[j]});
  const core::Labels out = run(s, 4.0);
  const std::string want = std::string(16, '0') + std::string(14, '1');
  EXPECT_EQ(text(out, 3), std::vector<std::string>(20, want));
}

// The pass measures distances only at the band's pixels and thickness on bytes: both against
// the whole-window distance transform and the shared thickness(), on random windows with sparse,
// dense and missing inks, windows at the picture's edge and masks touching the window's edge.
TEST(SplitBlendBands, MeasuresMatchTheDistanceTransform) {
  core::Random rng(11);
  for (auto [h, w] : {std::pair{1, 1}, {1, 12}, {12, 1}, {7, 9}, {23, 17}, {40, 52}})
    for (int n : {1, 2, 4, 9}) {
      SCOPED_TRACE(::testing::Message() << h << "x" << w << " n=" << n);
      core::Labels lbl(h + 4, w + 4);
      for (auto& v : lbl) v = static_cast<int32_t>(rng.below(n));
      for (const core::Box box : {core::Box{0, 0, h, w}, core::Box{2, 3, h + 2, w + 3}}) {
        std::vector<std::size_t> at;
        for (std::size_t p = 0; p < static_cast<std::size_t>(h) * w; ++p)
          if (rng.below(3) == 0) at.push_back(p);
        for (int ink : {0, n - 1, n}) {
          core::Mask other(h, w, 1, 0);
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) other(y, x) = lbl(box.y0 + y, box.x0 + x) != ink;
          const core::Grid<double> d = core::edt_distance(other);
          const std::vector<double> got = _band_distances(lbl, box, ink, at);
          ASSERT_EQ(got.size(), at.size());
          for (std::size_t j = 0; j < at.size(); ++j) ASSERT_EQ(got[j], d[at[j]]) << j;
        }
      }
      core::Mask own(h, w, 1, 0);
      const int fill = static_cast<int>(rng.below(10));  // from sparse specks to a full window
      for (auto& v : own) v = rng.below(10) < static_cast<uint64_t>(fill) ? 1 : 0;
      for (double t : {0.5, 1.0, 2.0, 2.9, 4.0, 6.0, 100.0})
        EXPECT_EQ(_band_thicker(own, t), cleanup_detail::thickness(own) > t) << t;
      // Solid blocks with a few holes: parts thick enough for the full measure to decide.
      core::Mask block(h, w, 1, 0);
      const int bh = 1 + static_cast<int>(rng.below(h)), bw = 1 + static_cast<int>(rng.below(w));
      for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) block(y, x) = rng.below(60) != 0;
      for (double t : {0.5, 1.0, 2.0, 2.5, 4.0, 6.0, 9.5})
        EXPECT_EQ(_band_thicker(block, t), cleanup_detail::thickness(block) > t) << t;
    }
}

TEST(SplitBlendBands, FirstVerdictsSideBySideGiveTheOneByOneLabels) {
  // Parts are first tested side by side on the input and kept while nothing near them has
  // moved and their side colours stand. Scenes of crowded ramps between flat inks, where one
  // split moves pixels beside the next band and changes the colours of the inks it feeds, must
  // come out as when every part is tested in turn, on any number of threads.
  const test_threads::RestoreBudget restore;
  core::Random rng(23);
  // Ramp inks 0..2 come before the flat inks 3..5, so that a flat ink that has taken pixels
  // from a split is labelled again before its turn.
  const int n_ink = 6;
  const float grey[] = {40, 120, 210};
  int splits = 0;
  for (int scene = 0; scene < 12; ++scene) {
    const int h = 30 + static_cast<int>(rng.below(40)), w = 60 + static_cast<int>(rng.below(80));
    core::Labels lbl(h, w, 1, 0);
    core::Image rgb(h, w, 3);
    // Bands of rows, each a run of flat stripes with a ramp between neighbours.
    for (int y0 = 0; y0 < h;) {
      const int y1 = std::min(h, y0 + 8 + static_cast<int>(rng.below(20)));
      int prev = static_cast<int>(rng.below(3));
      for (int x = 0; x < w;) {
        const int flat = 2 + static_cast<int>(rng.below(6));
        for (int xx = x; xx < std::min(w, x + flat); ++xx)
          for (int y = y0; y < y1; ++y) {
            lbl(y, xx) = 3 + prev;
            for (int c = 0; c < 3; ++c)
              rgb(y, xx, c) = grey[prev] + static_cast<float>(rng.below(5));
          }
        x += flat;
        const int next = (prev + 1 + static_cast<int>(rng.below(2))) % 3;
        const int ramp = 2 + static_cast<int>(rng.below(4));
        const int ink = static_cast<int>(rng.below(3));
        for (int j = 0; j < ramp && x + j < w; ++j)
          for (int y = y0; y < y1; ++y) {
            lbl(y, x + j) = ink;
            const float t = static_cast<float>(j + 1) / static_cast<float>(ramp + 1);
            for (int c = 0; c < 3; ++c)
              rgb(y, x + j, c) = std::round(grey[prev] + t * (grey[next] - grey[prev])) +
                                 static_cast<float>(rng.below(3));
          }
        x += ramp;
        prev = next;
      }
      y0 = y1;
    }
    for (int i = 0; i < 6; ++i)  // a few untraced pixels
      lbl(static_cast<int>(rng.below(h)), static_cast<int>(rng.below(w))) = n_ink;
    for (double max_thick : {4.0, 6.0, 9.0}) {
      const core::Labels want = _split_blend_bands_one_by_one(lbl, rgb, n_ink, max_thick);
      splits += want != lbl;
      SCOPED_TRACE(::testing::Message() << "scene " << scene << " max_thick " << max_thick);
      for (int threads : {1, 8}) {
        core::set_thread_budget(threads);
        EXPECT_EQ(text(split_blend_bands(lbl, rgb, n_ink, max_thick), n_ink), text(want, n_ink))
            << threads;
      }
    }
  }
  EXPECT_GT(splits, 10);  // the scenes do split bands
}
