#include "vexel_svg/tracer/input/prepare.hpp"
#include "vexel_svg/tracer/input/prepare_detail.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using core::Image;
using vexel_svg::tracer::_upscale;
using vexel_svg::tracer::denoise;

Image flat(int h, int w, float r, float g, float b, float a) {
  Image im(h, w, 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      im(y, x, 0) = r, im(y, x, 1) = g, im(y, x, 2) = b, im(y, x, 3) = a;
    }
  }
  return im;
}

// Left half one colour, right half another, both opaque.
Image step(int h, int w, float left, float right) {
  Image im = flat(h, w, left, left, left, 255);
  for (int y = 0; y < h; ++y) {
    for (int x = w / 2; x < w; ++x) im(y, x, 0) = im(y, x, 1) = im(y, x, 2) = right;
  }
  return im;
}

float max_abs_diff(const Image& a, const Image& b) {
  float m = 0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}

TEST(Denoise, OffOrNothingToSmoothLeavesThePicture) {
  Image noisy = step(5, 6, 30, 200);
  noisy(2, 1, 0) = 37;
  EXPECT_EQ(denoise(noisy, 0.0), noisy);
  EXPECT_EQ(denoise(noisy, -3.0), noisy);
  for (double sigma : {1.0, 12.0, 100.0}) {
    Image f = flat(7, 5, 120, 33, 250, 255);
    EXPECT_LT(max_abs_diff(denoise(f, sigma), f), 1e-3f) << sigma;
  }
  // No neighbour has any opacity: every weight sum is 0.
  Image clear = flat(4, 4, 10, 20, 30, 0);
  clear(1, 2, 0) = 200;
  EXPECT_EQ(denoise(clear, 12.0), clear);
  // One pixel keeps its colour, whatever its alpha.
  Image one = flat(1, 1, 9, 8, 7, 40);
  EXPECT_LT(max_abs_diff(denoise(one, 12.0), one), 1e-4f);
}

TEST(Denoise, KeepsStepsSharpAndAlphaUntouched) {
  Image s = step(6, 8, 20, 120);  // distance 173 against sigma 12
  s(0, 0, 3) = 77;
  Image out = denoise(s, 12.0);
  EXPECT_LT(max_abs_diff(out, s), 1e-3f);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out(y, x, 3), s(y, x, 3));
  }
}

TEST(Denoise, WeighsNeighboursByDistanceColourAndOpacity) {
  // One row: black, then red 10. Radius 1: the window is the centre and its four direct
  // neighbours; above, below and left of (0, 0) read (0, 0) itself by edge replication.
  Image im = flat(1, 2, 0, 0, 0, 255);
  im(0, 1, 0) = 10;
  const double sp = std::exp(-1.0 / (2.0 * (1 / 1.5) * (1 / 1.5)));  // distance-1 factor
  const double wb = sp * std::exp(-100.0 / 288.0);                    // red 10 at sigma 12
  const double want = 10 * wb / (1 + 3 * sp + wb);
  EXPECT_NEAR(denoise(im, 12.0, 1)(0, 0, 0), want, 1e-4);

  // Half opacity halves the neighbour's weight; a transparent pixel takes its neighbours'
  // colour, counting its own with weight 0, and stays transparent.
  im(0, 1, 3) = 127.5f;
  EXPECT_NEAR(denoise(im, 12.0, 1)(0, 0, 0), 10 * wb / 2 / (1 + 3 * sp + wb / 2), 1e-4);
  Image hole = flat(3, 3, 50, 60, 70, 255);
  hole(1, 1, 0) = 0, hole(1, 1, 3) = 0;
  Image out = denoise(hole, 12.0);
  EXPECT_NEAR(out(1, 1, 0), 50.0f, 1e-3);
  EXPECT_EQ(out(1, 1, 3), 0.0f);
}

TEST(Denoise, RefusesAnEmptyWindow) {
  EXPECT_THROW(denoise(flat(2, 2, 1, 1, 1, 255), 12.0, 0), std::exception);
}

bool whole_bytes(const Image& im) {
  return std::all_of(im.begin(), im.end(),
                     [](float v) { return v >= 0 && v <= 255 && v == std::floor(v); });
}

TEST(Upscale, SizesAndValues) {
  Image im = step(4, 5, 40, 220);
  for (bool antiring : {false, true}) {
    Image up = _upscale(im, 3, antiring);
    EXPECT_EQ(up.height(), 12);
    EXPECT_EQ(up.width(), 15);
    EXPECT_EQ(up.channels(), 4);
    EXPECT_TRUE(whole_bytes(up));
    // An opaque picture stays opaque.
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 15; ++x) ASSERT_EQ(up(y, x, 3), 255.0f) << antiring;
    }
  }
}

TEST(Upscale, SamplesAtPixelCentres) {
  // One row: three black pixels, three of 200. With factor 3 the output centres 1, 4, 7, ...
  // fall on source centres and take their values; with factor 2 the two pixels beside the edge
  // sit a quarter pixel either side of it and mirror each other about the mean.
  Image s = step(1, 6, 0, 200);
  Image by3 = _upscale(s, 3);
  for (int x : {1, 4, 7}) EXPECT_EQ(by3(0, x, 0), 0.0f) << x;
  for (int x : {10, 13, 16}) EXPECT_EQ(by3(0, x, 0), 200.0f) << x;
  Image by2 = _upscale(s, 2);
  EXPECT_NEAR(by2(0, 5, 0) + by2(0, 6, 0), 200.0f, 1.0f);
  EXPECT_LT(by2(0, 5, 0), 100.0f);
}

TEST(Upscale, AntiringHoldsEveryPixelWithinItsSourceBlock) {
  Image s = step(6, 8, 50, 200);
  Image plain = _upscale(s, 4, false);
  Image held = _upscale(s, 4, true);
  auto outside = [](const Image& im) {
    int n = 0;
    for (int y = 0; y < im.height(); ++y) {
      for (int x = 0; x < im.width(); ++x) n += im(y, x, 0) < 50 || im(y, x, 0) > 200;
    }
    return n;
  };
  EXPECT_GT(outside(plain), 0);  // the cubic overshoots next to the step
  EXPECT_EQ(outside(held), 0);

  Image f = flat(5, 4, 17, 140, 250, 255);
  EXPECT_EQ(_upscale(f, 3, true), flat(15, 12, 17, 140, 250, 255));
  // Values are rounded half to even before enlarging.
  EXPECT_EQ(_upscale(flat(2, 2, 2.5f, 3.5f, 0.5f, 255), 2, true), flat(4, 4, 2, 4, 0, 255));
  // One pixel becomes factor x factor copies of itself.
  EXPECT_EQ(_upscale(flat(1, 1, 9, 99, 199, 255), 5, true), flat(5, 5, 9, 99, 199, 255));
}

TEST(Upscale, TransparentAreasComeBackTransparentWithoutTheirStoredColour) {
  Image im = flat(4, 6, 255, 0, 0, 0);  // red stored under full transparency
  for (int y = 0; y < 4; ++y) {
    for (int x = 3; x < 6; ++x) im(y, x, 0) = 0, im(y, x, 2) = 255, im(y, x, 3) = 255;
  }
  Image up = _upscale(im, 2, true);
  // Far from the border the transparent side is transparent black, the opaque side blue.
  EXPECT_EQ(up(3, 0, 0), 0.0f);
  EXPECT_EQ(up(3, 0, 3), 0.0f);
  EXPECT_EQ(up(3, 11, 2), 255.0f);
  EXPECT_EQ(up(3, 11, 3), 255.0f);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 12; ++x) EXPECT_LT(up(y, x, 0), 1.0f) << "red bled at " << y << "," << x;
  }
}

}  // namespace

// The row-by-row fixed-point bicubic must give libvips's bytes for every factor it takes:
// random pictures, and hard 0/255 patterns whose overshoots leave 0..255 and get clipped.
TEST(Upscale, FixedPointBicubicMatchesLibvips) {
  using vexel_svg::tracer::detail::bicubic_fixed;
  using vexel_svg::tracer::detail::bicubic_vips;
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return std::uint8_t(seed >> 24);
  };
  const std::pair<int, int> sizes[] = {{1, 1}, {1, 7}, {6, 1}, {2, 3}, {13, 9}, {40, 67}};
  for (int factor : {2, 4, 8}) {
    for (auto [h, w] : sizes) {
      for (int pattern = 0; pattern < 3; ++pattern) {
        std::vector<std::uint8_t> pre(std::size_t(h) * w * 4);
        for (std::size_t i = 0; i < pre.size(); ++i) {
          const std::size_t px = i / 4;
          pre[i] = pattern == 0   ? next()
                   : pattern == 1 ? std::uint8_t(((px % w) + (px / w)) % 2 ? 255 : 0)
                                  : std::uint8_t(next() < 128 ? 0 : 255);
        }
        const auto slow = bicubic_vips(pre.data(), h, w, factor);
        // Bands of the form's own height, of one row, and of a height that splits the
        // source rows a band reads unevenly.
        for (int band : {0, 1, 3}) {
          const auto fast = bicubic_fixed(pre.data(), h, w, factor, band);
          ASSERT_EQ(fast.height(), h * factor);
          ASSERT_EQ(fast.width(), w * factor);
          EXPECT_TRUE(fast == slow) << "factor " << factor << ", " << h << " x " << w
                                    << ", pattern " << pattern << ", band " << band;
        }
      }
    }
  }
}

// The whole enlargement, band by band by the fixed-point form, against libvips's whole picture
// finished in one band: partly transparent pictures with steps, with and without anti-ringing.
TEST(Upscale, BandsGiveTheBytesOfTheWholePicture) {
  using vexel_svg::tracer::detail::upscale8;
  using vexel_svg::tracer::detail::upscale8_bands;
  std::uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 24;
  };
  for (auto [h, w] : {std::pair{1, 1}, std::pair{9, 13}, std::pair{37, 20}}) {
    Image im(h, w, 4);
    for (std::size_t i = 0; i < im.size(); ++i)
      im[i] = i % 4 == 3 ? float(next() < 64 ? 0 : next() < 128 ? next() : 255)
                         : float(next() < 128 ? 0 : next());
    for (int factor : {2, 4, 8})
      for (bool antiring : {false, true}) {
        const auto whole = upscale8(im, factor, antiring, true, h * factor);
        for (int band : {0, 1, 5}) {
          EXPECT_TRUE(upscale8(im, factor, antiring, false, band) == whole)
              << h << " x " << w << " factor " << factor << " antiring " << antiring << " band "
              << band;
          // Handed on band by band, by either route: every row once, the same bytes.
          for (bool by_vips : {false, true}) {
            core::Grid<std::uint8_t> got(h * factor, w * factor, 4);
            std::vector<int> times(std::size_t(h * factor), 0);
            std::mutex m;
            upscale8_bands(im, factor, antiring, by_vips, band,
                           [&](int y0, int y1, const std::uint8_t* rows) {
                             std::lock_guard<std::mutex> lock(m);
                             std::copy(rows, rows + std::size_t(y1 - y0) * got.width() * 4,
                                       got.row(y0));
                             for (int y = y0; y < y1; ++y) ++times[std::size_t(y)];
                           });
            EXPECT_TRUE(got == whole) << h << " x " << w << " factor " << factor << " antiring "
                                      << antiring << " band " << band << " vips " << by_vips;
            EXPECT_TRUE(std::all_of(times.begin(), times.end(), [](int t) { return t == 1; }));
          }
        }
      }
  }
}
