// Frame agreement between the tracer and the stages that read its outlines against masks.
// The tracer puts pixel corners on whole coordinates; primitive snapping and hidden-outline
// smoothing look points up in masks with pixel centres on whole coordinates. A circle partly
// covered by a later shape must still be recognised from the part that shows.
#include <gtest/gtest.h>

#include <cmath>

#include "vexel_svg/options/options.hpp"
#include "vexel_svg/pipeline/pipeline.hpp"

namespace {

using vexel_svg::tracer::TraceOptions;

// White page, a large blue disc and a small orange disc painted over its upper-right edge.
core::Image circle_under_dot(int n) {
  core::Image img(n, n, 4);
  const double s = n / 300.0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      float r = 255, g = 255, b = 255;
      if (std::hypot(px - 140 * s, py - 160 * s) <= 100 * s) r = 30, g = 90, b = 200;
      if (std::hypot(px - 215 * s, py - 85 * s) <= 40 * s) r = 245, g = 150, b = 30;
      img(y, x, 0) = r, img(y, x, 1) = g, img(y, x, 2) = b, img(y, x, 3) = 255;
    }
  return img;
}

long long stat(const vexel_svg::tracer::TraceResult& res, const char* key) {
  return res.stats.at(key).get<long long>();
}

TEST(TraceFrames, CircleUnderLaterShapeSnapsToExactCircle) {
  TraceOptions opt = TraceOptions::for_preset("icon");
  const auto res = vexel_svg::tracer::trace_image(circle_under_dot(600), opt);
  // The orange disc (fully visible) and the blue disc (its notch hidden under the orange one)
  // are both exact circles.
  EXPECT_GE(stat(res, "primitives"), 2) << res.svg;
}

}  // namespace
