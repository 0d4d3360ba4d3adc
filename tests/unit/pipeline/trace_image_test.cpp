// End-to-end traces of small pictures made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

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

// A picture thinner than the outline smoothing reaches (one pixel, a strip one pixel high or
// wide, three pixels across a long side) keeps its shapes: every colour of it is traced, with
// the bands of a strip as separate shapes.
TEST(TraceImage, PicturesThinnerThanTheSmoothingKeepTheirShapes) {
  struct Case {
    int h, w;
    bool bands;  // red bands 37 px long on white across the long side, else all green
  };
  for (const char* preset : {"icon", "illustration", "illustration-medium", "illustration-simple"}) {
    for (const Case& c : {Case{1, 1, false}, Case{1, 5000, false}, Case{5000, 1, false},
                          Case{1, 4000, true}, Case{4000, 1, true}, Case{3, 8000, true}}) {
      SCOPED_TRACE(std::string(preset) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
      core::Image im = c.bands ? blank(c.h, c.w) : blank(c.h, c.w, 10, 200, 30);
      const int n = std::max(c.h, c.w);
      for (int i = 37; c.bands && i < n; i += 74)
        c.w >= c.h ? paint_rect(im, 0, i, c.h, std::min(i + 37, n), 200, 30, 30)
                   : paint_rect(im, i, 0, std::min(i + 37, n), c.w, 200, 30, 30);
      TraceOptions opt = TraceOptions::for_preset(preset);
      const TraceResult res = trace_image(im, opt);
      std::set<std::string> fills;
      for (const auto& s : res.shapes) fills.insert(s.fill);
      if (!c.bands) {
        ASSERT_EQ(res.shapes.size(), 1u);
        EXPECT_EQ(*fills.begin(), "#0AC81E");
        continue;
      }
      EXPECT_EQ(fills, (std::set<std::string>{"#FFFFFF", "#C81E1E"}));
      EXPECT_GE(res.shapes.size(), static_cast<std::size_t>(n / 74));
    }
  }
}
