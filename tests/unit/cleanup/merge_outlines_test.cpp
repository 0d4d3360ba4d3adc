#include <gtest/gtest.h>

#include <utility>

#include "fixtures.hpp"
#include "merge_fixtures.hpp"
#include "vexel_svg/tracer/cleanup_outlines.hpp"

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

core::Labels run(const Scene& s, double max_width, double min_border, bool& same) {
  return run_on(s.lbl, same, [&](core::Labels l) {
    return even_outlines(std::move(l), s.rgb, 3, max_width, 2.0, min_border);
  });
}

}  // namespace

TEST(EvenOutlines, TheOutlineIsTrimmedBackToItsUsualWidth) {
  const Scene s(50);
  bool same = true;
  const core::Labels out = run(s, 4.0, 10.0, same);
  EXPECT_FALSE(same);
  core::Labels want = s.lbl;
  // Pixels 3, 4 and 5 from the paper (w < distance <= 3 w) go to the fill, away from the
  // paper below the outline too.
  for (int y = 0; y < 18; ++y)
    for (int x = 12; x < 15; ++x) want(y, x) = 2;
  EXPECT_EQ(text(out), text(want));
}

TEST(EvenOutlines, LeftAloneAndReturnedAsGiven) {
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
    core::Labels l = c.scene.lbl;
    const int32_t* p = l.data();
    const core::Labels out = even_outlines(std::move(l), c.scene.rgb, c.n_ink, c.max_width, 2.0,
                                           c.min_border);
    EXPECT_EQ(out.data(), p) << c.name;
    EXPECT_EQ(text(out), text(c.scene.lbl)) << c.name;
  }
  // Exactly min_border soft samples (one per row but the last, which sees the paper) are enough.
  bool same = true;
  run(Scene(50), 4.0, 19.0, same);
  EXPECT_FALSE(same);
  // With the paper within the box again, the outline's pixels 3..5 above it move.
  const Scene near(50, 0, 40, 0);
  const core::Labels out = run(near, 4.0, 10.0, same);
  EXPECT_FALSE(same);
  EXPECT_EQ(out(36, 2), 2);
  EXPECT_EQ(out(20, 2), 1);
}

TEST(EvenOutlines, SharpBordersAreNeverSoft) {
  Scene s(50);
  // Repaint the outline flat dark: every ink border is crisp.
  for (int y = 0; y < 20; ++y)
    for (int x = 10; x < 17; ++x) set_rgb(s.rgb, y, x, x < 15 ? std::array<float, 3>{20, 20, 20}
                                                               : std::array<float, 3>{160, 160, 160});
  bool same = false;
  EXPECT_EQ(run(s, 4.0, 10.0, same), s.lbl);
  EXPECT_TRUE(same);
}
