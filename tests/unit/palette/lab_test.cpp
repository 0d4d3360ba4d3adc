#include "vexel_svg/tracer/palette/lab.hpp"
#include "vexel_svg/tracer/palette/lab_detail.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

#include "core/errors.hpp"

namespace vt = vexel_svg::tracer;

namespace {

struct LabCase {
  float r, g, b;
  float L, a, bb;
};

TEST(SrgbToLab, ReferenceColours) {
  const LabCase cases[] = {
      {0, 0, 0, 0.0f, 0.0f, 0.0f},
      {255, 255, 255, 100.000f, 0.005f, -0.010f},  // white is not exactly neutral
      {255, 0, 0, 53.233f, 80.109f, 67.220f},
      {0, 255, 0, 87.737f, -86.185f, 83.181f},
      {0, 0, 255, 32.303f, 79.197f, -107.864f},
      {128, 128, 128, 53.585f, 0.003f, -0.006f},
  };
  for (const auto& c : cases) {
    const auto lab = vt::srgb_to_lab(c.r, c.g, c.b);
    EXPECT_NEAR(lab[0], c.L, 1e-3) << c.r << "," << c.g << "," << c.b;
    EXPECT_NEAR(lab[1], c.a, 1e-3) << c.r << "," << c.g << "," << c.b;
    EXPECT_NEAR(lab[2], c.bb, 1e-3) << c.r << "," << c.g << "," << c.b;
  }
}

TEST(SrgbToLab, WhiteCarriesTheRoundedMatrixTint) {
  const auto w = vt::srgb_to_lab(255, 255, 255);
  EXPECT_GT(w[1], 0.004f);
  EXPECT_LT(w[2], -0.009f);
  // Every grey but black leans the same way.
  const auto g = vt::srgb_to_lab(60, 60, 60);
  EXPECT_GT(g[1], 0.0f);
  EXPECT_LT(g[2], 0.0f);
}

TEST(SrgbToLab, BothBranchesOfTheTransferCurve) {
  EXPECT_NEAR(vt::srgb_to_lab(10, 10, 10)[0], 2.742f, 1e-3);  // linear branch
  EXPECT_NEAR(vt::srgb_to_lab(11, 11, 11)[0], 3.023f, 1e-3);  // power branch
}

TEST(SrgbToLab, OutOfRangeValuesAreNotClipped) {
  const auto below = vt::srgb_to_lab(-10, -10, -10);
  EXPECT_LT(below[0], 0.0f);
  const auto above = vt::srgb_to_lab(300, 300, 300);
  EXPECT_GT(above[0], 100.0f);
}

TEST(SrgbToLab, KeepsTheShapeOfGridsOfAnyElementType) {
  core::Grid<uint8_t> pic(2, 3, 3, 0);
  pic(1, 2, 0) = 255;
  const core::Grid<float> lab = vt::srgb_to_lab(pic);
  ASSERT_EQ(lab.height(), 2);
  ASSERT_EQ(lab.width(), 3);
  ASSERT_EQ(lab.channels(), 3);
  EXPECT_EQ(lab(0, 0, 0), 0.0f);
  const auto red = vt::srgb_to_lab(255, 0, 0);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(lab(1, 2, c), red[c]);
  EXPECT_EQ(vt::srgb_to_lab(std::array<float, 3>{255, 0, 0}), red);

  core::Grid<double> list(2, 3);  // a list of two colours
  list(0, 0) = 128; list(0, 1) = 128; list(0, 2) = 128;
  const auto l2 = vt::srgb_to_lab(list);
  ASSERT_EQ(l2.height(), 2);
  ASSERT_EQ(l2.width(), 3);
  EXPECT_EQ(l2(0, 0), vt::srgb_to_lab(128, 128, 128)[0]);
  EXPECT_EQ(l2(1, 0), 0.0f);

  core::Grid<float> fpic(1, 2, 3, 0.0f);  // floats are converted straight from the input
  fpic(0, 1, 0) = 255.0f;
  fpic(0, 1, 2) = 17.5f;
  const core::Grid<float> flab = vt::srgb_to_lab(fpic);
  ASSERT_TRUE(flab.same_shape(fpic));
  for (int x = 0; x < 2; ++x) {
    const auto want = vt::srgb_to_lab(fpic(0, x, 0), fpic(0, x, 1), fpic(0, x, 2));
    for (int c = 0; c < 3; ++c) EXPECT_EQ(flab(0, x, c), want[c]);
  }
  EXPECT_EQ(fpic(0, 1, 0), 255.0f);  // the input is left alone
}

// The bulk conversion reads whole channel values from a table and remembers colours it has
// met; every pixel must still get the bits of the one-colour conversion: whole values, fractions,
// out-of-range values, -0 and NaN, runs of one colour and more distinct colours than it keeps,
// in place and across the bands converted side by side.
TEST(SrgbToLab, BulkConversionGivesTheBitsOfTheOneColourForm) {
  const float special[] = {0.0f, -0.0f, 255.0f, 1.0f, 0.5f, 254.99f, -3.0f, 300.0f,
                           std::nanf(""), 10.0f, 128.0f, 17.25f};
  std::uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const std::size_t n = 200000;  // several bands
  std::vector<float> rgb(3 * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t r = next();
      float v;
      if (i % 7 == 0) v = special[r % std::size(special)];
      else if (i % 3 == 0) v = rgb[3 * (i - 1) + c];  // repeats the pixel before
      else v = float(r % 256);
      rgb[3 * i + c] = v;
    }
  }
  std::vector<float> lab(3 * n), in_place = rgb;
  vt::srgb_to_lab(rgb.data(), lab.data(), n);
  vt::srgb_to_lab(in_place.data(), in_place.data(), n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto want = vt::srgb_to_lab(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    ASSERT_EQ(std::memcmp(want.data(), &lab[3 * i], sizeof want), 0) << "pixel " << i;
    ASSERT_EQ(std::memcmp(want.data(), &in_place[3 * i], sizeof want), 0) << "pixel " << i;
  }
}

// A thread's first conversions meet a table it has never filled: black and the colours whose
// bits differ from black's only by the sign of a zero must each get their own conversion.
TEST(SrgbToLab, FreshTableTellsBlackFromNegativeZeros) {
  const std::vector<float> rgb = {0, 0, 0, -0.0f, 0, 0, 0, 0, 0, 0, -0.0f, 0,
                                  0, 0, -0.0f, 0, 0, 0, -0.0f, -0.0f, -0.0f, 0, 0, 0};
  std::vector<float> lab(rgb.size());
  std::thread([&] { vt::srgb_to_lab(rgb.data(), lab.data(), rgb.size() / 3); }).join();
  for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
    const auto want = vt::srgb_to_lab(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    EXPECT_EQ(std::memcmp(want.data(), &lab[3 * i], sizeof want), 0) << "pixel " << i;
  }
}

TEST(Nearest, TiesGoToTheLowestIndex) {
  core::Grid<float> centers(3, 3, 1, 0.0f);
  centers(0, 0) = 50; centers(1, 0) = 10; centers(2, 0) = 10;  // 1 and 2 coincide
  core::Grid<float> x(3, 3, 1, 0.0f);
  x(0, 0) = 11; x(1, 0) = 30; x(2, 0) = 49;
  const auto lbl = vt::_nearest(x, centers);
  // 30 is equally far from 50 (index 0) and 10: index 0 wins; 11 never takes index 2.
  EXPECT_EQ(lbl, (std::vector<int32_t>{1, 0, 0}));
}

// The score search written out plainly, one point at a time.
std::vector<int32_t> plain_nearest(const std::vector<float>& x, const std::vector<float>& c,
                                   std::size_t d) {
  const std::size_t n = x.size() / d, k = c.size() / d;
  std::vector<int32_t> out(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    float best_s = 0.0f;
    for (std::size_t j = 0; j < k; ++j) {
      float q = 0.0f, dot = 0.0f;
      for (std::size_t a = 0; a < d; ++a) q += c[j * d + a] * c[j * d + a];
      for (std::size_t a = 0; a < d; ++a) dot += x[i * d + a] * c[j * d + a];
      const float s = q - 2.0f * dot;
      if (j == 0 || s < best_s) best_s = s, out[i] = static_cast<int32_t>(j);
    }
  }
  return out;
}

TEST(Nearest, EveryPointAsThePlainSearch) {
  // Points on a coarse grid tie often between coinciding and mirrored centres; some points and
  // centres hold NaN, infinities and -0 (a NaN first score keeps index 0, later ones lose).
  struct Case { std::size_t n, k, d; uint32_t seed; };
  const Case cases[] = {{1, 1, 3, 1}, {4, 2, 3, 2},    {7, 5, 3, 3},   {4099, 37, 3, 4},
                        {9, 64, 3, 5}, {1001, 12, 2, 6}, {13, 3, 4, 7}};
  const float special[] = {NAN, INFINITY, -INFINITY, -0.0f, 0.0f};
  for (const Case& t : cases) {
    SCOPED_TRACE(::testing::Message() << t.n << " points, " << t.k << " centres, d " << t.d);
    uint32_t state = t.seed;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    auto value = [&](bool rare) {
      const uint32_t r = next();
      if (rare && (r >> 8) % 53 == 0) return special[(r >> 16) % std::size(special)];
      return static_cast<float>(static_cast<int>((r >> 12) % 9) - 4) * 12.5f;
    };
    std::vector<float> x(t.n * t.d), c(t.k * t.d);
    for (float& v : x) v = value(true);
    for (std::size_t j = 0; j < t.k; ++j)
      for (std::size_t a = 0; a < t.d; ++a)  // every third centre repeats or mirrors another
        c[j * t.d + a] = j >= 3 && j % 3 == 0 ? (j % 2 ? -1.0f : 1.0f) * c[(j - 3) * t.d + a]
                                              : value(j % 5 == 4);
    EXPECT_EQ(vt::_nearest(x.data(), t.n, c.data(), t.k, t.d), plain_nearest(x, c, t.d));
    EXPECT_EQ(vt::_nearest(x.data(), t.n, c.data(), t.k, t.d, 3), plain_nearest(x, c, t.d));
  }
}

TEST(Nearest, EmptyInputAndNoCentres) {
  core::Grid<float> centers(1, 3, 1, 0.0f);
  EXPECT_TRUE(vt::_nearest(core::Grid<float>(0, 3), centers).empty());
  core::Grid<float> x(2, 3, 1, 1.0f);
  EXPECT_THROW(vt::_nearest(x, core::Grid<float>(0, 3)), core::ValueError);
}

TEST(Nearest, BlocksGiveTheSameLabelsAsOnePass) {
  const std::size_t n = 1001;
  std::vector<float> x(n * 3), c = {0, 0, 0, 50, 10, -5, 100, 0, 0, 25, -20, 30};
  for (std::size_t i = 0; i < n * 3; ++i) x[i] = static_cast<float>((i * 37) % 101);
  const auto one = vt::_nearest(x.data(), n, c.data(), 4);
  const auto blocks = vt::_nearest(x.data(), n, c.data(), 4, 3, 1000);  // 1000 + 1 rows
  EXPECT_EQ(one, blocks);
  // A 64-bit centre list is ranked after narrowing to 32 bits.
  core::Grid<float> xg(static_cast<int>(n), 3);
  std::copy(x.begin(), x.end(), xg.begin());
  core::Grid<double> cg(4, 3);
  std::copy(c.begin(), c.end(), cg.begin());
  EXPECT_EQ(vt::_nearest(xg, cg), one);
}

}  // namespace
