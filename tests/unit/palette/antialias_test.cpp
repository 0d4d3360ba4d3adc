#include "vexel_svg/tracer/palette/antialias.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/filters.hpp"
#include "core/random.hpp"

namespace vt = vexel_svg::tracer;

namespace {

void paint(core::Grid<float>& p, core::Labels& l, int y0, int y1, int x0, int x1,
           std::array<float, 3> v, int32_t k) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      for (int c = 0; c < 3; ++c) p(y, x, c) = v[c];
      l(y, x) = k;
    }
}

TEST(EdgeMask, SpanOfExactlyTheThresholdCounts) {
  for (float step : {20.0f, 19.9f}) {
    core::Grid<float> p(3, 6, 3, 100.0f);
    for (int y = 0; y < 3; ++y)
      for (int x = 3; x < 6; ++x) p(y, x, 1) = 100.0f + step;
    const core::Mask m = vt::edge_mask(p);
    const bool edge = step >= 20.0f;
    EXPECT_EQ(m(1, 2), edge);
    EXPECT_EQ(m(1, 3), edge);
    EXPECT_FALSE(m(1, 0));  // the border adds no edge of its own
    EXPECT_FALSE(m(1, 5));
  }
}

struct Scene {
  core::Grid<float> p{12, 12, 3, 0.0f};
  core::Labels l{12, 12};
};

// Ink 0 (left) and ink 1 (right) over the top six rows with a one-pixel band of ink 2 between
// them in the colour `band`; ink 2's own colour comes from a flat patch below, `patch`.
Scene band_between(std::array<float, 3> left, std::array<float, 3> right,
                   std::array<float, 3> band, std::array<float, 3> patch) {
  Scene s;
  paint(s.p, s.l, 0, 6, 0, 6, left, 0);
  paint(s.p, s.l, 0, 6, 7, 12, right, 1);
  paint(s.p, s.l, 0, 6, 6, 7, band, 2);
  paint(s.p, s.l, 6, 12, 0, 12, patch, 2);
  return s;
}

TEST(ResolveAntialias, ThirdInkOnABlendTakesOneOfTheTwo) {
  const Scene s = band_between({255, 0, 0}, {0, 0, 255}, {110, 0, 145}, {150, 0, 150});
  const core::Labels out = vt::resolve_antialias(s.l, s.p, 3, 2);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(out(y, 6), 1) << y;  // t = 145/255 >= 0.5: blue
  // Pure red and blue pixels on the edge keep their inks; the purple patch stays purple.
  EXPECT_EQ(out(1, 5), 0);
  EXPECT_EQ(out(1, 7), 1);
  EXPECT_EQ(out(10, 3), 2);
}

TEST(ResolveAntialias, HalfwayGoesToTheHigherInk) {
  const Scene s = band_between({200, 0, 0}, {0, 0, 200}, {100, 0, 100}, {0, 255, 0});
  const core::Labels out = vt::resolve_antialias(s.l, s.p, 3, 2);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(out(y, 6), 1) << y;  // t = 0.5 exactly
  // When the band's own ink has the band's colour, nothing beats distance 0.
  const Scene own = band_between({200, 0, 0}, {0, 0, 200}, {100, 0, 100}, {100, 0, 100});
  EXPECT_EQ(vt::resolve_antialias(own.l, own.p, 3, 2), own.l);
}

TEST(ResolveAntialias, NothingToDo) {
  core::Grid<float> p(6, 6, 3, 0.0f);
  core::Labels l(6, 6);
  paint(p, l, 0, 6, 0, 3, {255, 255, 255}, 0);
  paint(p, l, 0, 6, 3, 6, {0, 0, 0}, 1);
  for (int n_ink : {0, 1}) EXPECT_EQ(vt::resolve_antialias(l, p, n_ink, 2), l);
  // Radius 0: no pixel sees two inks. A negative radius has no window at all.
  EXPECT_EQ(vt::resolve_antialias(l, p, 2, 0), l);
  EXPECT_THROW(vt::resolve_antialias(l, p, 2, -1), core::ValueError);
  // Edges only on untraced pixels.
  core::Labels untraced(6, 6, 1, 2);
  EXPECT_EQ(vt::resolve_antialias(untraced, p, 2, 2), untraced);
  // A flat picture has no edge.
  EXPECT_EQ(vt::resolve_antialias(l, core::Grid<float>(6, 6, 3, 9.0f), 2, 2), l);
}

// The pass as written: per-ink presence and opening filters over the whole picture, pairs
// visited over all edge pixels. The pass under test computes the same by other means.
core::Labels reference(const core::Labels& lbl, const core::Grid<float>& rgb, int n_ink,
                       int radius, double margin) {
  const int h = lbl.height(), w = lbl.width();
  const core::Mask edge = vt::edge_mask(rgb);
  auto win = [&](const core::Mask& m, int y, int x, int s, bool want_max) {
    const int before = s / 2, after = s - 1 - s / 2;
    bool any = false, all = true;
    for (int yy = std::max(0, y - before); yy <= std::min(h - 1, y + after); ++yy)
      for (int xx = std::max(0, x - before); xx <= std::min(w - 1, x + after); ++xx) {
        any = any || m(yy, xx);
        all = all && m(yy, xx);
      }
    return want_max ? any : all;
  };
  std::vector<std::array<float, 3>> ink(n_ink, {0, 0, 0});
  for (int k = 0; k < n_ink; ++k) {
    double s[3] = {0, 0, 0}, n = 0, sa[3] = {0, 0, 0}, na = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (lbl(y, x) == k) {
          for (int c = 0; c < 3; ++c) sa[c] += rgb(y, x, c);
          na += 1;
          if (!edge(y, x)) {
            for (int c = 0; c < 3; ++c) s[c] += rgb(y, x, c);
            n += 1;
          }
        }
    for (int c = 0; c < 3; ++c) ink[k][c] = n > 0 ? float(s[c] / n) : na > 0 ? float(sa[c] / na) : 0.0f;
  }
  // Each ink's mask and its erosion, made once (they depend on the input alone).
  std::vector<core::Mask> mask(n_ink), eroded(n_ink);
  for (int k = 0; k < n_ink; ++k) {
    mask[k] = core::Mask(h, w);
    for (std::size_t q = 0; q < mask[k].size(); ++q) mask[k][q] = lbl[q] == k;
    eroded[k] = core::Mask(h, w);
    for (int yy = 0; yy < h; ++yy)
      for (int xx = 0; xx < w; ++xx) eroded[k](yy, xx) = win(mask[k], yy, xx, radius + 1, false);
  }
  core::Labels out = lbl;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int cur = lbl(y, x);
      if (!edge(y, x) || cur >= n_ink) continue;
      const bool thin = !win(eroded[cur], y, x, radius + 1, true);
      const float xi[3] = {rgb(y, x, 0), rgb(y, x, 1), rgb(y, x, 2)};
      auto len = [](float a, float b, float c) { return std::sqrt(a * a + b * b + c * c); };
      float best = len(xi[0] - ink[cur][0], xi[1] - ink[cur][1], xi[2] - ink[cur][2]);
      int32_t best_lbl = cur;
      for (int i = 0; i < n_ink; ++i)
        for (int j = i + 1; j < n_ink; ++j) {
          if (!win(mask[i], y, x, 2 * radius + 1, true) || !win(mask[j], y, x, 2 * radius + 1, true))
            continue;
          float v[3], vv = 0, t = 0;
          for (int c = 0; c < 3; ++c) {
            v[c] = ink[j][c] - ink[i][c];
            vv += v[c] * v[c];
          }
          if (vv < 1e-6f) continue;
          for (int c = 0; c < 3; ++c) t += (xi[c] - ink[i][c]) * v[c];
          t = std::clamp(t / vv, 0.0f, 1.0f);
          const float d = len(xi[0] - (ink[i][0] + t * v[0]), xi[1] - (ink[i][1] + t * v[1]),
                              xi[2] - (ink[i][2] + t * v[2])) +
                          (thin ? 0.0f : float(margin));
          if (d < best) {
            best = d;
            best_lbl = t < 0.5f ? i : j;
          }
        }
      out(y, x) = best_lbl;
    }
  return out;
}

TEST(ResolveAntialias, AgreesWithThePassAsWrittenOnNoisyPictures) {
  core::Random rng(7);
  int changed = 0, sparse_changed = 0;
  for (int trial = 0; trial < 23; ++trial) {
    // Trials 12 and 13 are tall pictures with many edge pixels, which the pass takes in blocks;
    // 14 to 16 are wide ones of flat rectangles on a ground, whose edge pixels lie in a few
    // places only (also at the picture's border), so that many regions are skipped; 17 to 20
    // hold many inks, most of whose pairs lie far from a pixel (20 more than 64). The last two
    // hold many inks on pictures large enough that many pixels share a part of colour space,
    // with colours a little beyond 0..255 at places.
    const bool tall = trial == 12 || trial == 13, sparse = trial >= 14 && trial < 17,
               many = trial >= 17 && trial < 21, crowded = trial >= 21;
    const int h = tall      ? 1600 + 300 * (trial - 12)
                  : sparse  ? 150 + 70 * (trial - 14)
                  : many    ? 40
                  : crowded ? 150
                            : 9 + trial % 3;
    const int w = tall ? 130 : sparse ? 420 - 60 * (trial - 14) : many ? 36 : crowded ? 96 : 11;
    const int n_ink = trial == 20 || trial == 22 ? 70
                      : many                     ? 20 + 8 * (trial - 17)
                      : crowded                  ? 34
                                                 : 2 + trial % 4,
              radius = 1 + trial % 3;
    core::Labels l(h, w);
    core::Grid<float> p(h, w, 3);
    std::vector<std::array<int, 5>> rects;  // y0, x0, y1, x1, ink
    for (int r = 0; sparse && r < 6; ++r) {
      const int y0 = static_cast<int>(rng.below(h)), x0 = static_cast<int>(rng.below(w));
      rects.push_back({y0, x0, y0 + 1 + static_cast<int>(rng.below(40)),
                       x0 + 1 + static_cast<int>(rng.below(40)), 1 + r % (n_ink - 1)});
    }
    // Blocky labels (so that some parts are thick) in each ink's own tone, and one pixel in
    // three a blend of two tones labelled with any ink, as anti-aliasing leaves them.
    auto tone = [&](int k, int c) { return static_cast<float>((k * 97 * (c + 1) + 40) % 256); };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int k = sparse ? 0 : ((y / 3) * 3 + x / 4) % (n_ink + 1);
        bool rim = false;  // on a rectangle's top row or left column
        for (const auto& r : rects)
          if (y >= r[0] && y < r[2] && x >= r[1] && x < r[3]) {
            k = r[4];
            rim = y == r[0] || x == r[1];
          }
        l(y, x) = k;
        for (int c = 0; c < 3; ++c)
          p(y, x, c) = tone(k, c) + static_cast<float>(rng.below(6)) - (crowded ? 2.5f : 0.0f);
        if (sparse && !rim) continue;
        if (rng.below(3) == 0) {
          const int a = static_cast<int>(rng.below(n_ink)), b = static_cast<int>(rng.below(n_ink));
          const float t = static_cast<float>(rng.uniform());
          for (int c = 0; c < 3; ++c) p(y, x, c) = tone(a, c) * (1 - t) + tone(b, c) * t;
          l(y, x) = static_cast<int>(rng.below(n_ink + 1));
        }
      }
    changed += vt::resolve_antialias(l, p, n_ink, radius) != l;
    sparse_changed += sparse && vt::resolve_antialias(l, p, n_ink, radius) != l;
    EXPECT_EQ(vt::resolve_antialias(l, p, n_ink, radius), reference(l, p, n_ink, radius, 12.0))
        << "trial " << trial;
    // A margin no distance reaches: only the pixels in thin parts of their ink may change.
    EXPECT_EQ(vt::resolve_antialias(l, p, n_ink, radius, std::nullopt, 1000.0),
              reference(l, p, n_ink, radius, 1000.0))
        << "trial " << trial << ", thin parts only";
    // The same picture in whole numbers, as an opaque picture's bytes are.
    core::Grid<float> whole = p;
    for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = std::round(whole[i]);
    EXPECT_EQ(vt::resolve_antialias(l, whole, n_ink, radius),
              reference(l, whole, n_ink, radius, 12.0))
        << "trial " << trial << ", whole numbers";
  }
  EXPECT_GE(changed, 12);  // the fixtures do exercise relabelling
  EXPECT_GE(sparse_changed, 2);
}

// One-label windows are where the minimum and maximum filters agree: blocky and noisy labels,
// every window size against pictures smaller and larger than it, single rows and columns.
TEST(UniformWindows, AgreeWithTheMinimumAndMaximumFilters) {
  core::Random rng(11);
  // The last two are large enough to be done in bands of rows.
  for (auto [h, w] : {std::pair{1, 1}, {1, 9}, {9, 1}, {2, 3}, {7, 5}, {16, 13}, {30, 41},
                      {2100, 131}, {1203, 250}})
    for (int size = 1; size <= 7; ++size)
      for (int noisy = 0; noisy < 2; ++noisy) {
        core::Labels l(h, w);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            l(y, x) = noisy && rng.below(9) == 0 ? static_cast<int32_t>(rng.below(4)) - 1
                                                 : ((y / 4) * 2 + x / 5) % 3;
        const core::Labels lo = core::minimum_filter(l, size), hi = core::maximum_filter(l, size);
        core::Mask want(h, w);
        for (std::size_t i = 0; i < want.size(); ++i) want[i] = lo[i] == hi[i];
        EXPECT_EQ(vt::uniform_windows(l, size), want) << h << "x" << w << " size " << size;
      }
  EXPECT_THROW(vt::uniform_windows(core::Labels(2, 2), 0), core::ValueError);
  EXPECT_EQ(vt::uniform_windows(core::Labels(0, 0), 3).size(), 0u);
}

}  // namespace
