// Output scale, coordinate mapping and fill text.
#include <gtest/gtest.h>

#include <cmath>

#include "vexel_svg/pipeline/pipeline.hpp"
#include "vexel_svg/pipeline/pipeline_detail.hpp"

using namespace vexel_svg;
using namespace vexel_svg::tracer;

TEST(ArtboardScale, Table) {
  struct Case {
    long long w, h;
    double scale;
  };
  // Both sides share one scale, and the expected values reach at least 16 million pixels. 1536 x
  // 1024 gives 4899 x 3266 and 1920 x 1080 gives 5344 x 3006, whole numbers on both sides. For
  // 1000 x 997 the factor 4.007 makes only the width whole (4007). Pictures already at or above
  // the target stay at 1.0 and are not shrunk.
  const Case cases[] = {
      {1024, 1024, 3.90625},       {1536, 1024, 3.189453125}, {640, 480, 7.21875},
      {1920, 1080, 5344.0 / 1920}, {1023, 1024, 4.0},        {1000, 997, 4.007},
      {4000, 4000, 1.0},           {5000, 4000, 1.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(artboard_scale(c.w, c.h, 16.0), c.scale) << c.w << "x" << c.h;
  EXPECT_EQ(artboard_scale(10, 10, 0.0), 1.0);
}

TEST(ShiftScale, AddsBeforeMultiplyingAndKeepsLetters) {
  const std::vector<core::Subpath> in{
      core::Subpath{{400, 100}, {core::Segment::line({1, 2}), core::Segment::cubic({0, 0}, {1, 1}, {2, 2})}},
      core::Subpath{{0, 0}, {}}};
  // (400 + 40) * 0.9765625 = 429.6875, while scaling first would give 430.625. The subpath without
  // segments must survive as an entry.
  const auto out = _shift_scale(in, 40, 10, 0.9765625);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_DOUBLE_EQ(out[0].start.x, 429.6875);
  EXPECT_DOUBLE_EQ(out[0].start.y, 107.421875);
  ASSERT_EQ(out[0].segs.size(), 2u);
  EXPECT_EQ(out[0].segs[0].kind, 'L');
  EXPECT_EQ(out[0].segs[1].kind, 'C');
  EXPECT_DOUBLE_EQ(out[0].segs[1].c2.x, 41 * 0.9765625);
  EXPECT_TRUE(_shift_scale({}, 1, 1, 2).empty());
}

TEST(HexColour, RoundsHalfToEvenAndClips) {
  EXPECT_EQ(hex_colour({255.4, 127.5, -3.2}), "#FF8000");
  // 126.5 goes down to 126 (7E), while 127.5 above goes up to 128 (80).
  EXPECT_EQ(hex_colour({255.6, 126.5, 0.49}), "#FF7E00");
  EXPECT_EQ(hex_colour({2.5, 3.5, 300}), "#0204FF");
}

TEST(StrokesMaxHalf, FromTheWidthLimit) { EXPECT_DOUBLE_EQ(strokes_max_half(1.0), 17.5); }

TEST(MeanColour, InnerPixelsFirstElseAll) {
  core::Image px(1, 3, 3);
  const float v[3][3] = {{0, 0, 0}, {30, 60, 90}, {255, 255, 255}};
  for (int x = 0; x < 3; ++x)
    for (int c = 0; c < 3; ++c) px(0, x, c) = v[x][c];
  core::Mask all(1, 3, 1, 1), inner(1, 3), none(1, 3);
  inner(0, 1) = 1;
  EXPECT_EQ(mean_colour(px, all, inner), (std::array<double, 3>{30, 60, 90}));
  // With no inner pixel the mean runs over the whole mask: red is (0 + 30 + 255) / 3 = 95.
  EXPECT_EQ(mean_colour(px, all, none), (std::array<double, 3>{95, 105, 115}));
}
