/*
 * Draws synthetic pictures pixel by pixel, saves them as PNG files in a folder of the test's own,
 * and checks which preset their colour steps lead to. The fixture starts libvips before the first
 * picture is saved, and the pixel functions below it supply artwork with hard steps or gradual
 * shading. soft_share measures a file and choose turns a file into a preset name, so the fixture
 * tests run both on the same pictures. The remaining tests need no files: they call the stages
 * directly with small grids, sizes and colours whose results can be worked out by hand.
 */
#include "vexel_svg/autopreset/autopreset.hpp"
#include "vexel_svg/autopreset/autopreset_detail.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>
#include <vips/vips8>

namespace {

namespace fs = std::filesystem;
namespace ap = vexel_svg::autopreset;

class AutoPreset : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Suite setup runs again when the tests are repeated in one process, so the flag limits the
    // start of libvips to one call.
    static std::once_flag once;
    std::call_once(once, [] { ASSERT_EQ(VIPS_INIT("autopreset_test"), 0); });
  }
  void SetUp() override {
    // The process id separates parallel runs, and the test name separates tests within one
    // process, so TearDown can delete the whole folder.
    dir_ = fs::temp_directory_path() /
           ("autopreset_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A PNG of w x h RGBA pixels given by f(x, y) -> {r, g, b, a}.
  template <class F>
  std::string png(const std::string& name, int w, int h, F f) {
    std::vector<std::uint8_t> px;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        auto c = f(x, y);
        // Appends four bytes per pixel, row by row, giving the w * h * 4 bytes that the four-band
        // image is built over.
        px.insert(px.end(), c.begin(), c.end());
      }
    }
    std::string p = (dir_ / name).string();
    // libvips reads the pixels from px without copying them, so the save has to finish while the
    // vector is still alive.
    vips::VImage::new_from_memory(px.data(), px.size(), w, h, 4, VIPS_FORMAT_UCHAR).pngsave(p.c_str());
    return p;
  }
  fs::path dir_;
};

using Px = std::array<std::uint8_t, 4>;

// A red disc with a black outline on white: hard steps only.
Px flat_icon(int x, int y) {
  // Each pixel takes one of three colours by its distance from the centre, with no blending: 59 is
  // red, 63 black and 66 already white.
  const double r = std::hypot(x - 100.0, y - 100.0);
  if (r < 60) return {220, 30, 30, 255};
  if (r < 66) return {0, 0, 0, 255};
  return {255, 255, 255, 255};
}

// A shaded sphere lit from the top left on a soft vertical gradient.
Px shaded(int x, int y) {
  const double dx = (x - 100.0) / 80, dy = (y - 100.0) / 80;
  const double r2 = dx * dx + dy * dy;
  if (r2 < 1) {
    const double nz = std::sqrt(1 - r2);
    // The light vector has a length just under 1, so light stays below 1 and the largest channel
    // value, 120 + 130, still fits a byte. At the centre light is 0.7, giving a red of 180.
    const double light = std::max(0.0, (-0.5 * dx - 0.5 * dy + 0.7 * nz));
    return {std::uint8_t(40 + 200 * light), std::uint8_t(60 + 150 * light),
            std::uint8_t(120 + 130 * light), 255};
  }
  // Integer division changes a channel by one level every two to four rows. At the last row, y =
  // 199, the values are 131, 134 and 199, all within a byte.
  return {std::uint8_t(230 - y / 2), std::uint8_t(200 - y / 3), std::uint8_t(150 + y / 4), 255};
}

TEST_F(AutoPreset, ChoosesByTheShareOfSoftSteps) {
  const std::string icon = png("icon.png", 200, 200, flat_icon);
  const std::string soft = png("soft.png", 200, 200, shaded);
  EXPECT_EQ(ap::soft_share(icon), 0.0);
  EXPECT_EQ(ap::choose(icon), "icon");
  EXPECT_GE(ap::soft_share(soft), 0.385) << ap::soft_share(soft);
  EXPECT_EQ(ap::choose(soft), "illustration");
  // The same artwork drawn large is measured on its 640 px thumbnail.
  auto big_icon = png("big_icon.png", 1400, 900, [](int x, int y) { return flat_icon(x / 7, y / 7); });
  // Dividing by 7 repeats each drawn pixel as a 7 x 7 block. With 900 rows y / 7 ends at 128, so
  // the lower part of the sphere is cut off.
  auto big_soft = png("big_soft.png", 1400, 900, [](int x, int y) { return shaded(x / 7, y / 7); });
  EXPECT_EQ(ap::choose(big_icon), "icon");
  EXPECT_EQ(ap::choose(big_soft), "illustration");

  // Transparency is measured as white: a red disc on a transparent ground is the icon above.
  const std::string cut = png("cut.png", 200, 200, [](int x, int y) {
    Px c = flat_icon(x, y);
    // The ground keeps a green under alpha 0, so it turns white only when the alpha is applied.
    if (c == Px{255, 255, 255, 255}) c = {0, 200, 0, 0};
    return c;
  });
  EXPECT_EQ(ap::soft_share(cut), 0.0);
  // The plus turns both lambdas into plain function pointers, giving the braced list a single
  // element type.
  for (auto f : {+[](int, int) { return Px{10, 20, 30, 0}; }, +[](int, int) { return Px{9, 9, 9, 255}; }}) {
    // A single pixel has no neighbour, so there are no steps to take a share of, and the result is
    // still 0.
    EXPECT_EQ(ap::soft_share(png("uniform.png", 1, 1, f)), 0.0);
    EXPECT_EQ(ap::soft_share(png("uniform.png", 50, 30, f)), 0.0);
  }
}

TEST_F(AutoPreset, AnythingThatCannotBeMeasuredIsAnIcon) {
  const std::string text = (dir_ / "notes.png").string();
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // file is read.
  std::ofstream(text) << "not a picture";
  EXPECT_EQ(ap::choose(text), "icon");
  EXPECT_EQ(ap::choose(dir_ / "missing.png"), "icon");
  EXPECT_EQ(ap::choose(dir_), "icon");
  EXPECT_THROW(ap::soft_share(text), std::exception);
}

TEST(AutoPresetSteps, CountsOnlyStepsAboveFourAndSoftBelowTwenty) {
  // Palette distances from entry 0: 4 (neither), 20 (clear only), 10 (soft).
  const std::vector<std::array<double, 3>> lab = {{50, 0, 0}, {54, 0, 0}, {70, 0, 0}, {60, 0, 0}};
  // Fills an h x w grid row by row with palette indices, so the expected shares follow from
  // neighbouring entries of v.
  auto share = [&](int h, int w, std::vector<std::uint8_t> v) {
    core::Grid<std::uint8_t> idx(h, w);
    idx.vec().assign(v.begin(), v.end());
    return ap::detail::soft_share_of(idx, lab);
  };
  EXPECT_EQ(share(1, 2, {0, 1}), 0.0);
  EXPECT_EQ(share(1, 2, {0, 2}), 0.0);
  EXPECT_EQ(share(1, 2, {0, 3}), 1.0);
  // Of the two steps, 3-0 has distance 10 and is soft, while 0-2 has distance 20 and is only
  // clear: 1 / 2.
  EXPECT_EQ(share(1, 3, {3, 0, 2}), 0.5);
  // One pixel wide: vertical pairs only; one high: horizontal only; no pair across edges.
  EXPECT_EQ(share(3, 1, {0, 3, 3}), 1.0);
  EXPECT_EQ(share(2, 2, {0, 2, 3, 0}), 0.5);  // pairs 0-2, 3-0 | 0-3, 2-0
  EXPECT_EQ(share(1, 1, {0}), 0.0);
}

TEST(AutoPresetSteps, ThumbnailSizes) {
  // Each case is width, height, then the expected pair. 700 x 100 gives 100 * 640 / 700 = 91.4, so
  // 91; 5000 x 3 would give 0.38 and is held at 1.
  const std::array<std::array<int, 4>, 7> cases = {{
      {640, 480, 640, 480}, {1920, 1080, 640, 360}, {700, 100, 640, 91}, {100, 700, 91, 640},
      {2000, 2000, 640, 640}, {5000, 3, 640, 1}, {641, 640, 640, 639},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(ap::detail::thumbnail_size(c[0], c[1]), std::make_pair(c[2], c[3]))
        << c[0] << "x" << c[1];
  }
}

TEST(AutoPresetSteps, MedianCutKeepsFewColoursAndBoundsMany) {
  core::Grid<std::uint8_t> two(2, 3, 3);
  for (int x = 0; x < 3; ++x) two(1, x, 0) = 200;
  auto [idx, pal] = ap::detail::median_cut(two, 32);
  ASSERT_EQ(pal.size(), 2u);
  EXPECT_NE(idx(0, 0), idx(1, 0));
  EXPECT_EQ(pal[idx(1, 2)][0], 200);

  core::Grid<std::uint8_t> many(64, 64, 3);
  for (int y = 0; y < 64; ++y) {
    // Steps of 4 over 64 columns and rows reach 252 and give 4096 different colours, far more than
    // the 32 allowed.
    for (int x = 0; x < 64; ++x) many(y, x, 0) = std::uint8_t(4 * x), many(y, x, 1) = std::uint8_t(4 * y);
  }
  auto [midx, mpal] = ap::detail::median_cut(many, 32);
  EXPECT_EQ(mpal.size(), 32u);
  for (auto v : midx) EXPECT_LT(v, 32);
}

TEST(AutoPresetLab, WhiteIsNotQuiteNeutral) {
  auto w = ap::_lab({255, 255, 255});
  // The tolerance of 1e-4 is smaller than both offsets below, so an exactly neutral white would
  // fail here.
  EXPECT_NEAR(w[0], 100.0, 1e-9);
  EXPECT_NEAR(w[1], 0.0053, 1e-4);
  EXPECT_NEAR(w[2], -0.0104, 1e-4);
  auto k = ap::_lab({0, 0, 0});
  EXPECT_NEAR(k[0], 0.0, 1e-12);
  auto red = ap::_lab({255, 0, 0});
  EXPECT_NEAR(red[0], 53.24, 0.01);
  EXPECT_NEAR(red[1], 80.09, 0.02);
}

}  // namespace
