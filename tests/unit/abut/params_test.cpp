// The shared-border settings record from the trace options.
#include <gtest/gtest.h>

#include <numbers>
#include <vector>

#include "core/errors.hpp"
#include "vexel_svg/abut/abut.hpp"
#include "vexel_svg/contour/fit_settings.hpp"

namespace {

using vexel_svg::abut::abut_params;
using vexel_svg::abut::AbutParams;
using vexel_svg::tracer::TraceOptions;

TEST(AbutParams, ClassicModeScalesByScaleAndHasNoKeyPointFields) {
  TraceOptions o;
  o.tolerance = 0.35;
  o.max_turn = 90;
  o.corner_angle = 60;
  const AbutParams p = abut_params(o, 2, 2.0);
  // Lengths grow with the third argument: 0.35 * 2.0 = 0.7, and the window of 3 becomes 6. Angles
  // only change from degrees to radians.
  EXPECT_DOUBLE_EQ(p.err, 0.7);
  EXPECT_DOUBLE_EQ(p.corner_window, 6.0);
  EXPECT_DOUBLE_EQ(p.max_turn, std::numbers::pi / 2);
  EXPECT_DOUBLE_EQ(p.corner_angle, std::numbers::pi / 3);
  EXPECT_DOUBLE_EQ(p.detect_sigma, 5.0);
  EXPECT_DOUBLE_EQ(p.curve_sigma, o.curve_smooth * 2.0);
  EXPECT_DOUBLE_EQ(p.corner_conc, 0.6);
  EXPECT_DOUBLE_EQ(p.line_dev, 3.0);
  EXPECT_FALSE(p.keys);
  // These fields are optional, and the test is for presence, so a stored zero would also fail
  // here.
  EXPECT_FALSE(p.unit || p.sigma || p.corner_deg || p.band);
  o.max_turn = 0;
  EXPECT_EQ(abut_params(o, 2, 2.0).max_turn, 0.0);
}

TEST(AbutParams, KeyPointModeMeasuresErrAndArcsInUnits) {
  TraceOptions o;
  o.curve_fit = "keys";
  o.tolerance = 0.35;
  o.corner_angle = 60;
  o.curve_smooth = 0;
  // The factor 1 and the scale 2.96 differ on purpose: an error wrongly measured in scale would be
  // 0.35 * 2.96 = 1.036 and not 0.35.
  AbutParams p = abut_params(o, 1, 2.96);
  EXPECT_TRUE(p.keys);
  EXPECT_DOUBLE_EQ(*p.unit, 1.0);
  EXPECT_DOUBLE_EQ(p.err, 0.35);
  EXPECT_DOUBLE_EQ(p.arc_tol, o.arc_tol * 1.0);
  EXPECT_DOUBLE_EQ(p.corner_window, 3.0 * 2.96);  // stays in scale
  // With smoothing at 0 the key-point sigma is still lifted to 0.5, while curve_sigma stays at
  // exactly 0.
  EXPECT_DOUBLE_EQ(*p.sigma, 0.5);                  // floor
  EXPECT_EQ(p.curve_sigma, 0.0);
  EXPECT_DOUBLE_EQ(*p.corner_deg, 60.0);
  EXPECT_DOUBLE_EQ(p.corner_angle, std::numbers::pi / 3);
  // The band never drops below the pre-upscale factor.
  o.subpixel = 0;
  EXPECT_DOUBLE_EQ(*abut_params(o, 3, 1.0).band, 3.0);
  o.subpixel = 1.5;
  // Here 1.5 * 2 = 3 lies above the factor 2 and is used as it is; in the case before, a subpixel
  // of 0 left the factor 3 itself.
  EXPECT_DOUBLE_EQ(*abut_params(o, 2, 1.0).band, 3.0);
  o.source_scale = 1.5;
  // The unit is the factor times the source scale, 2 * 1.5 = 3.
  EXPECT_DOUBLE_EQ(*abut_params(o, 2, 1.0).unit, 3.0);
}

TEST(AbutParams, FromMapReadsFieldsByName) {
  core::Json j = {{"err", 0.5},         {"max_turn", 0.0},    {"corner_window", 3.0}, {"corner_angle", 1.0},
                  {"corner_conc", 0.6}, {"curve_sigma", 1.5}, {"line_len", 10.0},     {"line_band", 1.5},
                  {"line_dev", 3.0},    {"detect_sigma", 2.5}, {"arc_tol", 1.0},      {"line_radius", 800.0},
                  {"min_seg", 1.5},     {"unshrink", 0.0},    {"small_loops", true}};
  // The map holds no key-point entries, so parsing must accept their absence, leaving keys false
  // and band empty.
  AbutParams p = AbutParams::from_json(j);
  EXPECT_TRUE(p.small_loops);
  EXPECT_FALSE(p.keys);
  EXPECT_FALSE(p.band);
  j["keys"] = true;
  j["band"] = 2.0;
  // An integer in the map must also be accepted for a floating-point field.
  j["unit"] = 1;
  p = AbutParams::from_json(j);
  EXPECT_TRUE(p.keys);
  EXPECT_EQ(*p.band, 2.0);
  EXPECT_EQ(*p.unit, 1.0);
  EXPECT_FALSE(p.sigma);
  j["err"] = "big";
  EXPECT_THROW(AbutParams::from_json(j), core::TypeError);
  j.erase("err");
  // The message is checked as well as the type, so EXPECT_THROW is not enough; FAIL covers the
  // case where nothing is thrown. The text is the missing name in single quotes.
  try {
    AbutParams::from_json(j);
    FAIL();
  } catch (const core::KeyError& e) {
    EXPECT_STREQ(e.what(), "'err'");
  }
}

TEST(AbutParams, ClassicModeIsTheLoopFitterSettingsWithoutSharpening) {
  TraceOptions o;
  o.corner_sharpen = 1.5;
  o.line_band = 0.7;
  o.small_loops = true;
  // Only the scale 2.5 goes into the reference settings below, so the factor 2 must not influence
  // any loop-fitter field in classic mode.
  const AbutParams p = abut_params(o, 2, 2.5);
  vexel_svg::contour::LoopFitSettings want = vexel_svg::contour::fit_settings(o, 2.5);
  // The reference must start with sharpening on, or the later match at 0 would not show that
  // abut_params turns it off.
  EXPECT_GT(want.sharpen, 0.0);
  want.sharpen = 0.0;
  const vexel_svg::contour::LoopFitSettings& got = p;
  // Vector equality compares the doubles exactly, without the tolerance of EXPECT_DOUBLE_EQ, so
  // both paths must arrive at identical values. A new numeric setting has to be added to both
  // lists in the same position to be covered.
  EXPECT_EQ(std::vector<double>({got.err, got.max_turn, got.corner_window, got.corner_angle,
                                 got.corner_conc, got.curve_sigma, got.line_len, got.line_band,
                                 got.line_dev, got.detect_sigma, got.arc_tol, got.line_radius,
                                 got.min_seg, got.sharpen, got.unshrink}),
            std::vector<double>({want.err, want.max_turn, want.corner_window, want.corner_angle,
                                 want.corner_conc, want.curve_sigma, want.line_len, want.line_band,
                                 want.line_dev, want.detect_sigma, want.arc_tol, want.line_radius,
                                 want.min_seg, want.sharpen, want.unshrink}));
  EXPECT_EQ(got.small_loops, want.small_loops);
}

}  // namespace
