// End-to-end traces of small pictures made here.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "vexel_svg/svg/svgwriter.hpp"
#include "vexel_svg/pipeline/pipeline.hpp"

using namespace vexel_svg;
using namespace vexel_svg::tracer;

namespace {

core::Image blank(int h, int w, float r = 255, float g = 255, float b = 255, float a = 255) {
  core::Image im(h, w, 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      im(y, x, 0) = r, im(y, x, 1) = g, im(y, x, 2) = b, im(y, x, 3) = a;
    }
  return im;
}

void paint_rect(core::Image& im, int y0, int x0, int y1, int x1, float r, float g, float b) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) im(y, x, 0) = r, im(y, x, 1) = g, im(y, x, 2) = b;
}

}  // namespace

TEST(TraceImage, BlackSquareOnWhite) {
  core::Image im = blank(64, 64);
  paint_rect(im, 16, 16, 48, 48, 0, 0, 0);
  TraceResult res = trace_image(im);
  ASSERT_EQ(res.shapes.size(), 2u);
  EXPECT_EQ(res.shapes[0].fill, "#FFFFFF");
  EXPECT_EQ(res.shapes[1].fill, "#000000");
  EXPECT_NE(res.svg.find("viewBox=\"0 0 64 64\""), std::string::npos) << res.svg;
  EXPECT_DOUBLE_EQ(res.width, 64.0);
  EXPECT_EQ(count_anchors(res.shapes[1].subpaths), 4);
  std::cerr << res.svg << "\n" << core::dumps(res.stats) << "\n";
}
