// Stroke lines: a bar of one width becomes a stroked centre line that lies on the bar.
#include <gtest/gtest.h>

#include <cmath>

#include "vexel_svg/pipeline/pipeline.hpp"

using namespace vexel_svg;
using namespace vexel_svg::tracer;

namespace {

// White picture with a black horizontal bar over rows [y0, y1), columns [x0, x1).
core::Image bar(int n, int y0, int y1, int x0, int x1) {
  core::Image im(n, n, 4, 255.0f);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) im(y, x, 0) = im(y, x, 1) = im(y, x, 2) = 0.0f;
  return im;
}

}  // namespace

// The recogniser puts pixel centres on whole coordinates while fills put pixel corners there;
// the centre line must come out in the fills' frame, on the bar's middle row line. (A bar of
// odd width, so that its middle runs through a row of pixel centres.)
TEST(StrokeLines, CentreLineLiesOnTheBarInTheFillsFrame) {
  TraceOptions opt;
  opt.strokes = true;
  opt.upscale_small = false;  // work pixels are picture pixels
  opt.underlap = 0.0;
  const TraceResult res = trace_image(bar(96, 40, 49, 12, 84), opt);
  const SvgShape* stroke = nullptr;
  for (const auto& s : res.shapes)
    if (s.stroke > 0) stroke = &s;
  ASSERT_NE(stroke, nullptr) << res.svg;
  EXPECT_EQ(stroke->fill, "#000000");
  EXPECT_GT(stroke->stroke, 9.0);  // the recognised width plus the seam, in artboard units
  ASSERT_FALSE(stroke->subpaths.empty());
  const auto& sp = stroke->subpaths[0];
  std::vector<core::Point> pts{sp.start};
  for (const auto& seg : sp.segs) pts.push_back(seg.p);
  double lo = 1e9, hi = -1e9;
  for (const auto& p : pts) {
    EXPECT_NEAR(p.y, 44.5, 0.25);  // the bar spans y 40 .. 49 in the fills' frame
    lo = std::min(lo, p.x), hi = std::max(hi, p.x);
  }
  // Inside the bar's length (x 12 .. 84), about its middle.
  EXPECT_GE(lo, 12.0);
  EXPECT_LE(hi, 84.0);
  EXPECT_NEAR((lo + hi) / 2, 48.0, 1.0);
}
