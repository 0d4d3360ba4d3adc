#include "vexel_svg/tracer/palette/edge_regions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/edt.hpp"
#include "core/filters.hpp"
#include "core/labeling.hpp"
#include "core/numbers.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"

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

// The pass as plain loops over whole-picture buffers: the banded form must give exactly this.
vt::EdgeRegionsResult plain_edge_regions(const core::Labels& lbl, const core::Grid<float>& rgb,
                                         int K, double unit) {
  const int h = lbl.height(), w = lbl.width();
  vt::EdgeRegionsResult res{lbl, core::Mask(h, w, 1, 0)};
  auto traced = [&](int32_t l) { return l >= 0 && l < K; };
  const int d = std::max(1, core::rhe_int(unit));
  core::Grid<float> lab(h, w, 3);
  vt::srgb_to_lab(rgb.data(), lab.data(), lab.size() / 3);
  const core::Grid<float> sm = core::gaussian_filter(lab, 0.8 * std::max(1.0, unit));
  auto dist = [](const float* a, const float* b) {
    const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
  };
  core::Grid<float> g(h, w, 1, 0.0f);
  core::Mask free(h, w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (x >= d && x < w - d) g(y, x) = dist(&sm(y, x - d, 0), &sm(y, x + d, 0));
      if (y >= d && y < h - d)
        g(y, x) = std::max(g(y, x), dist(&sm(y - d, x, 0), &sm(y + d, x, 0)));
      free(y, x) = g(y, x) < static_cast<float>(vt::REGION_EDGE * d) && traced(lbl(y, x));
    }
  const core::Components comps = core::label(free, 4);
  const core::Labels& reg = comps.labels;
  if (comps.n == 0) return res;
  const std::size_t R = static_cast<std::size_t>(comps.n) + 1;
  std::vector<double> size(R), hist(R * K), mean(R * 3), cnt(K), ink(3 * K), n_far(R), n_cut(R),
      g_cut(R), g_all(R);
  for (std::size_t i = 0; i < free.size(); ++i) {
    if (!free[i]) continue;
    const int r = reg[i], k = lbl[i];
    size[r] += 1, hist[r * K + k] += 1, cnt[k] += 1;
    for (int c = 0; c < 3; ++c) mean[3 * r + c] += lab[3 * i + c], ink[3 * k + c] += lab[3 * i + c];
  }
  for (std::size_t r = 0; r < R; ++r)
    for (int c = 0; c < 3; ++c) mean[3 * r + c] /= std::max(size[r], 1.0);
  for (int k = 0; k < K; ++k)
    for (int c = 0; c < 3; ++c) ink[3 * k + c] /= std::max(cnt[k], 1.0);
  std::vector<int> best(R, 0), inks(R, 0);
  for (std::size_t r = 1; r < R; ++r) {
    double bd = INFINITY;
    for (int k = 0; k < K; ++k)
      if (hist[r * K + k] > 0) {
        ++inks[r];
        const double dk = vt::delta_e(&mean[3 * r], &ink[3 * k]);
        if (dk < bd) bd = dk, best[r] = k;
      }
  }
  for (std::size_t i = 0; i < free.size(); ++i) {
    if (!free[i]) continue;
    const int r = reg[i], y = static_cast<int>(i / w), x = static_cast<int>(i % w);
    double s = 0.0;
    for (int c = 0; c < 3; ++c) {
      const double e = lab[3 * i + c] - ink[3 * best[r] + c];
      s += e * e;
    }
    n_far[r] += std::sqrt(s) > vt::REGION_DE;
    g_all[r] += g[i];
    if ((x > 0 && lbl[i] != lbl[i - 1]) || (y > 0 && lbl[i] != lbl[i - w]))
      n_cut[r] += 1, g_cut[r] += g[i];
  }
  std::vector<uint8_t> ok(R), one(R);
  for (std::size_t r = 1; r < R; ++r) {
    const bool big = size[r] >= (vt::REGION_MIN * unit) * unit, split = big && inks[r] >= 2;
    const bool tone = big && n_far[r] <= vt::REGION_FAR * size[r];
    const double soft = g_cut[r] / std::max(n_cut[r], 1.0);
    const double floor = (g_all[r] - g_cut[r]) / std::max(size[r] - n_cut[r], 1.0);
    ok[r] = split && tone && soft <= vt::REGION_SOFT * floor;
    one[r] = tone && (!split || ok[r]);
  }
  core::Mask not_free(h, w);
  for (std::size_t i = 0; i < free.size(); ++i) not_free[i] = !free[i];
  const core::Grid<int32_t> near = core::edt_nearest(not_free);
  for (std::size_t i = 0; i < free.size(); ++i) {
    if (!traced(lbl[i])) continue;
    const int r = reg[static_cast<std::size_t>(near[i])];
    if (one[r]) res.settled[i] = 1;
    if (ok[r] && (free[i] || hist[r * K + lbl[i]] >= vt::REGION_HELD * size[r]))
      res.labels[i] = best[r];
  }
  return res;
}

// Blotches of gentle gradients cut into inks by bands of their red channel (borders that are no
// real edges), a few sharp squares of other inks and an untraced corner: big enough that every
// step runs in several bands of rows. A `noise` x `noise` square of black and white pixels in
// the middle is all edges: its inner pixels lie far from every free pixel. A `ramp` x `ramp`
// square of one ink there instead (`ramp` > 0) runs steeply from black to white and back to
// black along its rows: nowhere inside it is the edge strength low, so its middle lies more
// than ramp / 2 pixels from every free pixel.
struct Blotches {
  core::Grid<float> rgb;
  core::Labels lbl;
  Blotches(int h, int w, uint64_t seed, int noise = 0, int ramp = 0) : rgb(h, w, 3), lbl(h, w) {
    core::Random rng(seed);
    double cy[4], cx[4], amp[4];
    for (int j = 0; j < 4; ++j)
      cy[j] = rng.uniform() * h, cx[j] = rng.uniform() * w, amp[j] = 2 + rng.uniform() * (seed % 2 ? 6 : 40);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double v = 150;
        for (int j = 0; j < 4; ++j)
          v += amp[j] * std::exp(-((y - cy[j]) * (y - cy[j]) + (x - cx[j]) * (x - cx[j])) / (0.08 * h * w));
        v += rng.uniform() * 1.5;
        rgb(y, x, 0) = static_cast<float>(v);
        rgb(y, x, 1) = static_cast<float>(0.6 * v);
        rgb(y, x, 2) = static_cast<float>(90 + 0.2 * v);
        lbl(y, x) = static_cast<int>(v / 3) % 4;
      }
    for (int s = 0; s < 6 && h > 40 && w > 40; ++s) {
      const int y0 = static_cast<int>(rng.below(h - 20)), x0 = static_cast<int>(rng.below(w - 20));
      for (int y = y0; y < y0 + 20; ++y)
        for (int x = x0; x < x0 + 20; ++x) {
          for (int c = 0; c < 3; ++c) rgb(y, x, c) = s % 2 ? 10.0f : 240.0f;
          lbl(y, x) = 4 + s % 2;
        }
    }
    for (int y = 0; y < h / 8; ++y)
      for (int x = 0; x < w / 8; ++x) lbl(y, x) = 6;  // untraced
    for (int y = (h - noise) / 2; y < (h + noise) / 2; ++y)
      for (int x = (w - noise) / 2; x < (w + noise) / 2; ++x) {
        const bool white = rng.below(2) == 1;
        for (int c = 0; c < 3; ++c) rgb(y, x, c) = white ? 255.0f : 0.0f;
        lbl(y, x) = white ? 4 : 5;
      }
    for (int y = (h - ramp) / 2; y < (h + ramp) / 2; ++y)
      for (int x = (w - ramp) / 2; x < (w + ramp) / 2; ++x) {
        for (int c = 0; c < 3; ++c) rgb(y, x, c) = static_cast<float>((14 * x) % 256);
        lbl(y, x) = 4;
      }
  }
};

TEST(EdgeRegions, BandedFormIsThePlainForm) {
  struct Case { int h, w; uint64_t seed; double unit; int threads, noise, ramp = 0; };
  const Case cases[] = {{380, 420, 1, 1.0, 4, 0},  {530, 310, 2, 2.0, 15, 0}, {300, 700, 3, 1.5, 1, 0},
                        {260, 260, 4, 3.0, 3, 0},  {1, 500, 5, 1.0, 4, 0},    {500, 1, 6, 1.0, 4, 0},
                        {300, 320, 7, 1.0, 4, 60}, {200, 180, 8, 2.0, 1, 40},
                        // traced pixels a little, far and very far from every free pixel,
                        // and a great many of them
                        {300, 300, 9, 1.0, 4, 0, 40}, {320, 340, 10, 1.0, 4, 0, 90},
                        {420, 400, 11, 1.0, 15, 0, 150},
                        // edges over most of the picture: the whole transform made at once
                        {220, 230, 14, 1.0, 4, 200}, {180, 170, 15, 2.0, 1, 160},
                        // wide and low: bands of few rows, each cut between them read across
                        {50, 4000, 12, 3.0, 4, 0}, {90, 2400, 13, 4.0, 15, 0}};
  bool changed = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.h << "x" << c.w << " unit " << c.unit);
    core::set_thread_budget(c.threads);
    const Blotches b(c.h, c.w, c.seed, c.noise, c.ramp);
    const auto fast = vt::edge_regions(b.lbl, b.rgb, 6, c.unit);
    const auto plain = plain_edge_regions(b.lbl, b.rgb, 6, c.unit);
    EXPECT_EQ(fast.labels, plain.labels);
    EXPECT_EQ(fast.settled, plain.settled);
    changed |= fast.labels != b.lbl;
  }
  core::set_thread_budget(0);
  EXPECT_TRUE(changed);  // the pictures do have split one-tone regions
}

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
