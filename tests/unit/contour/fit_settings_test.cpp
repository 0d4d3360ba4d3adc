// The loop fitter's settings from the trace options.
#include <gtest/gtest.h>

#include <numbers>
#include <vector>

#include "vexel_svg/contour/fit_settings.hpp"

namespace {

using vexel_svg::contour::fit_settings;
using vexel_svg::contour::LoopFitSettings;
using vexel_svg::tracer::TraceOptions;

// The scale of 2 makes a length that was wrongly left alone, or an angle that was wrongly scaled,
// show up as a different number.
TEST(FitSettings, LengthsScaleAnglesBecomeRadians) {
  TraceOptions o;
  o.tolerance = 0.35;
  o.max_turn = 90;
  o.corner_angle = 60;
  o.curve_smooth = 0.8;
  o.line_min = 12;
  o.line_band = 0.6;
  o.arc_tol = 0.4;
  o.line_radius = 900;
  o.min_segment = 1.25;
  o.corner_sharpen = 1.5;
  o.curve_unshrink = 0.3;
  o.small_loops = true;
  const LoopFitSettings s = fit_settings(o, 2.0);
  // Each length set above comes back doubled, such as 0.35 to 0.7 and 900 to 1800. The lists
  // compare by position and without tolerance, so both must keep the same order.
  EXPECT_EQ(std::vector<double>({s.err, s.corner_window, s.curve_sigma, s.line_len, s.line_band,
                                 s.detect_sigma, s.arc_tol, s.line_radius, s.min_seg, s.sharpen}),
            std::vector<double>({0.7, 6.0, 1.6, 24, 1.2, 5.0, 0.8, 1800, 2.5, 3.0}));
  // Angles ignore the scale: 90 degrees gives pi / 2, not pi.
  EXPECT_DOUBLE_EQ(s.max_turn, std::numbers::pi / 2);
  EXPECT_DOUBLE_EQ(s.corner_angle, std::numbers::pi / 3);
  EXPECT_EQ(s.corner_conc, 0.6);
  EXPECT_EQ(s.line_dev, 3.0);  // degrees, not scaled
  EXPECT_EQ(s.unshrink, 0.3);  // a share, not scaled
  EXPECT_TRUE(s.small_loops);
}

TEST(FitSettings, ATurningLimitOfZeroOrLessIsNone) {
  TraceOptions o;
  // Plain conversion would turn -5 into about -0.087 radians; it must come out as exactly 0.0
  // instead.
  for (double turn : {0.0, -5.0}) {
    o.max_turn = turn;
    EXPECT_EQ(fit_settings(o, 3.0).max_turn, 0.0) << turn;
  }
}

}  // namespace
