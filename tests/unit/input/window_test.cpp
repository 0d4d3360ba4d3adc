#include "vexel_svg/tracer/input/window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/filters.hpp"
#include "core/random.hpp"

namespace detail = vexel_svg::tracer::detail;

namespace {

// The spread as the separable passes give it: each channel as a plane, its window maximum
// less its window minimum, the largest of the three.
core::Grid<float> planes_range(const core::Grid<float>& rgb, int s) {
  core::Grid<float> out(rgb.height(), rgb.width(), 1, 0.0f);
  for (int c = 0; c < 3; ++c) {
    const core::Grid<float> p = detail::plane(rgb, c);
    const core::Grid<float> hi = core::maximum_filter1d(core::maximum_filter1d(p, s, 0), s, 1);
    const core::Grid<float> lo = core::minimum_filter1d(core::minimum_filter1d(p, s, 0), s, 1);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::max(out[i], hi[i] - lo[i]);
  }
  return out;
}

}  // namespace

TEST(LocalRange, MatchesThePlaneFiltersBitForBit) {
  core::Random rng(5);
  const float pool[] = {0.0f, -0.0f, 12.5f, 255.0f, 100.0f, 100.0f, 7.25f};
  for (int h : {1, 2, 6, 17})
    for (int w : {1, 4, 23})
      for (int s : {1, 2, 3, 5, 7, 9, 17, 40})
        for (int flaw = 0; flaw < 3; ++flaw) {  // none, a NaN, an infinity
          core::Grid<float> rgb(h, w, 3);
          for (float& v : rgb) v = rng.uniform() < 0.5 ? pool[rng.below(7)] : static_cast<float>(rng.uniform() * 255);
          if (flaw == 1) rgb[rng.below(rgb.size())] = std::nanf("");
          if (flaw == 2) rgb[rng.below(rgb.size())] = INFINITY;
          SCOPED_TRACE(::testing::Message() << h << "x" << w << " size=" << s << " flaw=" << flaw);
          const core::Grid<float> want = planes_range(rgb, s), got = detail::local_range(rgb, s);
          ASSERT_EQ(got.height(), h);
          ASSERT_EQ(got.width(), w);
          ASSERT_EQ(got.channels(), 1);
          for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(float)), 0) << "at " << i;
        }
  EXPECT_TRUE(detail::local_range(core::Grid<float>(0, 5, 3), 3).empty());
  // A window far beyond the picture is the whole picture, without buffers of its size.
  core::Grid<float> rgb(9, 14, 3);
  for (float& v : rgb) v = static_cast<float>(rng.uniform() * 255);
  EXPECT_EQ(detail::local_range(rgb, 1'000'000'001), planes_range(rgb, 29));
}

// The banded form against the plain row form: every band height from one row up, windows
// taller than a band, row steps that do not divide the band starts, and NaN or infinity in a
// band or only in the rows a band reads around it. Rows the step leaves out are never handed
// over; the others end with the plain form's numbers.
TEST(LocalRange, BandsGiveThePlainRows) {
  core::Random rng(11);
  for (int h : {1, 7, 30})
    for (int s : {1, 2, 3, 9, 17})
      for (int step : {1, 3})
        for (int flaw = 0; flaw < 3; ++flaw) {
          const int w = 5;
          core::Grid<float> rgb(h, w, 3);
          for (float& v : rgb) v = static_cast<float>(rng.below(4) == 0 ? 0 : rng.uniform() * 255);
          if (flaw > 0) rgb[rng.below(rgb.size())] = flaw == 1 ? std::nanf("") : -INFINITY;
          core::Grid<float> want(h, w, 1, -1.0f);
          detail::local_range_rows(rgb, s, [&](int y, const float* r) {
            std::copy(r, r + w, want.row(y));
          }, step);
          for (int band : {1, 2, 4, 5, 13, 64}) {
            SCOPED_TRACE(::testing::Message() << "h=" << h << " size=" << s << " step=" << step
                                              << " flaw=" << flaw << " band=" << band);
            core::Grid<float> got(h, w, 1, -1.0f);
            std::vector<int> seen(h, 0);
            detail::local_range_bands(rgb, s, [&](int y, const float* r) {
              ASSERT_TRUE(y >= 0 && y < h && y % step == 0) << y;
              ++seen[y];
              std::copy(r, r + w, got.row(y));
            }, step, band);
            for (int y = 0; y < h; ++y) EXPECT_EQ(seen[y] > 0, y % step == 0) << "row " << y;
            for (std::size_t i = 0; i < want.size(); ++i)
              ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(float)), 0) << "at " << i;
          }
        }
  // The picture-wide forms on a picture of many bands.
  core::Grid<float> rgb(300, 260, 3);
  for (float& v : rgb) v = static_cast<float>(rng.below(3) * 60);
  ASSERT_GT(rgb.height(), detail::local_range_band_rows(rgb, 3));
  const core::Grid<float> want = planes_range(rgb, 3);
  EXPECT_EQ(detail::local_range(rgb, 3), want);
  const core::Mask edges = detail::local_range_at_least(rgb, 3, 60.0f);
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(edges[i], want[i] >= 60.0f) << i;
}

// The picture-wide banded form with the windows and row steps the palette's flat mask uses, on
// pictures of many bands whose width is no multiple of four pixels: fractions, -0 and +0 side
// by side, flat stretches and steps, against the plane filters.
TEST(LocalRange, WideWindowsInBandsMatchThePlaneFilters) {
  core::Random rng(23);
  for (int w : {257, 262})
    for (int s : {3, 9, 16, 17, 19})
      for (int step : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << "w=" << w << " size=" << s << " step=" << step);
        core::Grid<float> rgb(301, w, 3);
        for (int y = 0; y < rgb.height(); ++y)
          for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
              const bool flat = (x / 40 + y / 30) % 2 == 0;
              rgb(y, x, c) = flat ? ((x + c) % 2 ? -0.0f : 0.0f)
                                  : static_cast<float>(rng.uniform() * 80.0);
            }
        ASSERT_GT(rgb.height(), detail::local_range_band_rows(rgb, s));
        const core::Grid<float> want = planes_range(rgb, s);
        core::Grid<float> got(rgb.height(), w, 1, -1.0f);
        detail::local_range_bands(rgb, s, [&](int y, const float* r) {
          std::copy(r, r + w, got.row(y));
        }, step, detail::local_range_band_rows(rgb, s));
        for (int y = 0; y < rgb.height(); ++y)
          for (int x = 0; x < w; ++x) {
            if (y % step != 0) {
              ASSERT_EQ(got(y, x), -1.0f) << y;
              continue;
            }
            ASSERT_EQ(std::memcmp(&got(y, x), &want(y, x), sizeof(float)), 0) << y << "," << x;
          }
      }
}
