#include "vexel_svg/tracer/palette/edge_regions.hpp"

#include <gtest/gtest.h>

namespace vt = vexel_svg::tracer;

namespace {

constexpr int S = 32, UNTRACED = 3;

// A white untraced surround, a black outline (ink 0) three pixels wide, and inside it a fill
// whose colour runs gently from `from` to `to` across its columns; fill columns before `split`
// carry ink 1, the others ink 2.
struct Outlined {
  core::Grid<float> rgb{S, S, 3, 255.0f};
  core::Labels lbl{S, S, 1, UNTRACED};
  Outlined(float from, float to, int split) {
    for (int y = 2; y < S - 2; ++y)
      for (int x = 2; x < S - 2; ++x) {
        const bool fill = y >= 5 && y < S - 5 && x >= 5 && x < S - 5;
        const float t = fill ? static_cast<float>(x - 5) / (S - 11) : 0.0f;
        const float v = fill ? from + (to - from) * t : 0.0f;
        rgb(y, x, 0) = v;
        rgb(y, x, 1) = fill ? v / 2 : 0.0f;
        rgb(y, x, 2) = fill ? v / 2 : 0.0f;
        lbl(y, x) = !fill ? 0 : x < split ? 1 : 2;
      }
  }
};

TEST(EdgeRegions, SplitFillInsideAnOutlineTakesOneInk) {
  const Outlined o(200.0f, 206.0f, 21);
  const auto r = vt::edge_regions(o.lbl, o.rgb, 3);
  for (int y = 0; y < S; ++y)
    for (int x = 0; x < S; ++x) {
      const int32_t before = o.lbl(y, x), after = r.labels(y, x);
      if (before == UNTRACED) {
        EXPECT_EQ(after, UNTRACED);
        EXPECT_FALSE(r.settled(y, x));
        continue;
      }
      // The fill and its rim take ink 1 (nearer the fill's mean), the outline stays black,
      // and every traced pixel lies nearest to the fill, the only free region.
      EXPECT_EQ(after, before == 0 ? 0 : 1) << y << "," << x;
      EXPECT_TRUE(r.settled(y, x)) << y << "," << x;
    }
}

TEST(EdgeRegions, OneInkRegionIsSettledUnchanged) {
  const Outlined o(200.0f, 203.0f, S);  // the whole fill is ink 1
  const auto r = vt::edge_regions(o.lbl, o.rgb, 3);
  EXPECT_EQ(r.labels, o.lbl);
  for (std::size_t i = 0; i < o.lbl.size(); ++i) EXPECT_EQ(r.settled[i], o.lbl[i] != UNTRACED);
}

TEST(EdgeRegions, SharpInkBorderKeepsBothInks) {
  // A real edge between the two inks cuts the fill into two one-ink regions.
  Outlined o(200.0f, 206.0f, 16);
  for (int y = 5; y < S - 5; ++y)
    for (int x = 16; x < S - 5; ++x) o.rgb(y, x, 2) = 220.0f;
  const auto r = vt::edge_regions(o.lbl, o.rgb, 3);
  EXPECT_EQ(r.labels, o.lbl);
}

TEST(EdgeRegions, OnlyBigRegionsAreUnified) {
  // A flat picture has no edges: every traced pixel is free, and a line of n traced pixels
  // between untraced ones is one region, split between inks 0 and 1 in the same tone.
  struct Case { int n; double unit; bool big; };
  for (const Case c : {Case{16, 1.0, true}, Case{15, 1.0, false}, Case{36, 1.5, true},
                       Case{35, 1.5, false}}) {
    const int w = c.n + 2;
    core::Labels lbl(3, w, 1, 2);
    for (int x = 1; x <= c.n; ++x) lbl(1, x) = x <= c.n / 2 ? 0 : 1;
    const auto r = vt::edge_regions(lbl, core::Grid<float>(3, w, 3, 90.0f), 2, c.unit);
    for (int x = 1; x <= c.n; ++x) {
      EXPECT_EQ(r.labels(1, x), c.big ? 0 : lbl(1, x)) << c.n << " " << x;
      EXPECT_EQ(r.settled(1, x), c.big) << c.n << " " << x;
    }
    EXPECT_FALSE(r.settled(0, 0));
  }
}

TEST(EdgeRegions, NothingToWorkOn) {
  const Outlined o(200.0f, 206.0f, 21);
  struct Case { core::Labels lbl; core::Grid<float> rgb; int k; };
  core::Grid<float> checker(8, 8, 3, 0.0f);
  core::Labels checker_lbl(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool white = (y + x) % 2 == 0;
      for (int c = 0; c < 3; ++c) checker(y, x, c) = white ? 255.0f : 0.0f;
      checker_lbl(y, x) = white;
    }
  const Case cases[] = {
      {o.lbl, o.rgb, 1},                                   // fewer than two inks
      {core::Labels(S, S, 1, 2), o.rgb, 2},                // nothing traced
      {checker_lbl, checker, 2},                           // every traced pixel on an edge
  };
  for (const auto& c : cases) {
    const auto r = vt::edge_regions(c.lbl, c.rgb, c.k);
    EXPECT_EQ(r.labels, c.lbl);
    EXPECT_EQ(r.settled, core::Mask(c.lbl.height(), c.lbl.width(), 1, 0));
  }
}

}  // namespace
