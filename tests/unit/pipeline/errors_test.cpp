// What a trace refuses, what it reports and what it leaves in the caller's options.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "vexel_svg/svg/svgwriter.hpp"
#include "vexel_svg/pipeline/pipeline.hpp"

using namespace vexel_svg;
using namespace vexel_svg::tracer;

namespace {

// White, opaque RGBA picture with a black square over the half-open range a0 to a1 on both axes:
// (64, 16, 48) gives a 32 by 32 square. Alpha stays 255, so the whole picture is traced.
core::Image square_picture(int n, int a0, int a1) {
  core::Image im(n, n, 4, 255.0f);
  for (int y = a0; y < a1; ++y)
    for (int x = a0; x < a1; ++x) im(y, x, 0) = im(y, x, 1) = im(y, x, 2) = 0.0f;
  return im;
}

}  // namespace

TEST(TraceErrors, EmptyPictureIsAValueError) {
  // A zero in either dimension is enough, so each is tried alone and then both together.
  for (auto [h, w] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{0, 0}}) {
    core::Image im(h, w, 4);
    EXPECT_THROW(trace_image(im), core::ValueError) << h << "x" << w;
  }
}

TEST(TraceErrors, InvalidEngineStopsBeforeAnyWork) {
  TraceOptions opt;
  opt.engine = "other";
  // Out of range on purpose: the options are changed in place, so the clamped value shows how far
  // the call got before it threw.
  opt.colors = 500;
  // Caught by hand because the message is checked too; FAIL() ends the test if nothing is thrown.
  try {
    trace_image(square_picture(16, 4, 12), opt);
    FAIL();
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "engine must be one of ('potrace', 'contour')");
  }
  EXPECT_EQ(opt.colors, 100);  // adjustments before the error stay
}

TEST(TraceErrors, PotraceEngine) {
  TraceOptions opt;
  opt.engine = "potrace";
#ifdef NIMBAL_WITH_POTRACE
  const TraceResult res = trace_image(square_picture(64, 16, 48), opt);
  // The white ground and the black square.
  EXPECT_EQ(res.paths, 2);
#else
  try {
    trace_image(square_picture(64, 16, 48), opt);
    FAIL();
  } catch (const core::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "mesin potrace tidak tersedia di build ini; pakai mesin contour");
  }
#endif
}

TEST(TraceResultTest, OptionsClampedInPlaceAndStatsInOrder) {
  TraceOptions opt;
  opt.tolerance = 9.0;
  opt.work_size = 10;
  const TraceResult res = trace_image(square_picture(64, 16, 48), opt);
  EXPECT_EQ(opt.tolerance, 5.0);
  EXPECT_EQ(opt.work_size, 500);
  std::vector<std::string> keys;
  // Collected by iteration, so the order of the keys is checked as well as their names.
  for (auto it = res.stats.begin(); it != res.stats.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"quantize", "cleanup", "trace", "upscale", "repaired",
                                             "primitives", "hidden_edges"}));
  // The factor comes from the clamped 500, not from the 10 that was set: 500 / 64 is 7.8, rounded
  // up to 8.
  EXPECT_EQ(res.stats["upscale"], 8);  // ceil(500 / 64)
  // The total also covers work outside these three stages, so it may exceed their sum.
  EXPECT_GE(res.seconds, res.stats["quantize"].get<double>() + res.stats["cleanup"].get<double>() +
                             res.stats["trace"].get<double>());
  EXPECT_EQ(res.palette_size, 2);
  EXPECT_EQ(res.colors, 2);
  long long anchors = 0;
  for (const auto& s : res.shapes) anchors += count_anchors(s.subpaths);
  EXPECT_EQ(res.anchors, anchors);
}

TEST(TraceResultTest, ArtboardFollowsSizeAndMinimumArea) {
  TraceOptions opt;
  opt.size = 1024;
  // Height comes first: 32 high and 64 wide. The longer side becomes 1024 and the height follows
  // as 1024 * 32 / 64 = 512.
  core::Image wide(32, 64, 4, 255.0f);
  const TraceResult a = trace_image(wide, opt);
  EXPECT_DOUBLE_EQ(a.width, 1024.0);
  EXPECT_DOUBLE_EQ(a.height, 512.0);
  TraceOptions mp;
  // For a square picture, 16 million square units means a side of 4000.
  mp.artboard_mp = 16.0;
  const TraceResult b = trace_image(square_picture(64, 16, 48), mp);
  EXPECT_DOUBLE_EQ(b.width, 4000.0);
  EXPECT_NE(b.svg.find("viewBox=\"0 0 4000 4000\""), std::string::npos);
}

TEST(TraceResultTest, TransparentBackgroundLeavesUntracedPixelsOut) {
  core::Image im(64, 64, 4, 0.0f);  // fully transparent ...
  for (int y = 16; y < 48; ++y)
    for (int x = 16; x < 48; ++x) im(y, x, 0) = 200, im(y, x, 3) = 255;  // ... but a red square
  TraceOptions opt;
  opt.background = "transparent";
  opt.upscale_small = false;  // no enlargement, so the colours stay exactly as stored
  const TraceResult res = trace_image(im, opt);
  // The clear surround gives no path of its own, and 200 is C8 in hex.
  ASSERT_EQ(res.paths, 1);
  EXPECT_EQ(res.shapes[0].fill, "#C80000");
}

TEST(TraceResultTest, HalfAlphaIsTheUntracedLimit) {
  // Two 20 by 48 bars, 8 columns apart, differ in alpha by one step across the limit: 127 is left
  // out, 128 is traced.
  core::Image im(64, 64, 4, 0.0f);
  for (int y = 8; y < 56; ++y)
    for (int x = 8; x < 28; ++x) im(y, x, 2) = 200, im(y, x, 3) = 127;  // untraced
  for (int y = 8; y < 56; ++y)
    for (int x = 36; x < 56; ++x) im(y, x, 1) = 200, im(y, x, 3) = 128;  // traced, colour as stored
  TraceOptions opt;
  opt.background = "transparent";
  opt.upscale_small = false;
  const TraceResult res = trace_image(im, opt);
  ASSERT_EQ(res.paths, 1);
  EXPECT_EQ(res.shapes[0].fill, "#00C800");
  // On white the same picture is composited and every pixel is traced.
  TraceOptions white;
  white.upscale_small = false;
  // The ground and both bars. Blended over white, the bars become about (128, 128, 228) and (127,
  // 227, 127), far enough from white and from each other to stay separate.
  EXPECT_EQ(trace_image(im, white).paths, 3);
}

TEST(TraceResultTest, AnUnreachableAnchorBudgetStillEmitsEveryRegion) {
  core::Image im = square_picture(64, 16, 48);
  TraceOptions loose;
  loose.max_path_anchors = 2;  // a cap of 1 anchor: no trace can meet it
  const TraceResult capped = trace_image(im, loose);
  TraceOptions free;
  const TraceResult plain = trace_image(im, free);
  // The budget gives way before a region is dropped, so the path count matches an unrestricted
  // trace.
  EXPECT_EQ(capped.paths, plain.paths);
  EXPECT_GT(capped.anchors, 1);
}
