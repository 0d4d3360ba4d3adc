/*
 * Pins how a TraceOptions record behaves when it is built from a preset name, written to JSON,
 * read back and validated. The table-driven value checks compare text from core::dumps, so a float
 * that turns into an integer fails even when the number is equal. Failures pass through error_of,
 * which turns an exception into a string that can be compared whole. Loose values go in through
 * from_dict, which converts, clamps and reports in one call; validate is called directly where the
 * record's state after a failure or a second pass matters.
 */
#include "vexel_svg/options/options.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "core/errors.hpp"

namespace {

using core::Json;
using vexel_svg::tracer::OPTION_FIELDS;
using vexel_svg::tracer::PRESET_NAMES;
using vexel_svg::tracer::PRESETS;
using vexel_svg::tracer::TraceOptions;

// NaN fails every ordered comparison, so a naive range check can let it through. The cases below
// fix where it lands: 0.0 for tolerance, 0.1 for line_band, 1.0 for source_scale.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// The rendered error ("ValueError: ...") of running f, or "" when it succeeds.
template <class F>
std::string error_of(F&& f) {
  // Catching by const reference keeps the exception's dynamic type for render_error. Anything not
  // derived from std::exception escapes to the test runner.
  try {
    f();
  } catch (const std::exception& e) {
    return core::render_error(e);
  }
  return "";
}

const std::string PRESET_ERROR =
    "ValueError: preset must be one of ('icon', 'illustration', 'illustration-medium', "
    "'illustration-simple', 'auto')";

// The published preset table: every field a preset names, its default and its value in "icon",
// "illustration", "illustration-medium", "illustration-simple" and "auto" (nullptr: the
// preset keeps the default), as JSON text so that the kind counts (16.0 is a float, 1500 an
// integer).
struct PresetRow {
  const char* field;
  const char* def;
  // The columns must stay in the order of PRESET_NAMES, because the test uses one index for both.
  // A new preset needs a new column here.
  const char* value[5];
};
const PresetRow PRESET_TABLE[] = {
    {"colors", "1", nullptr, "85", "30", "10", nullptr},
    {"palette", "\"full-tone\"", nullptr, "\"limited\"", "\"limited\"", "\"limited\"", nullptr},
    {"tolerance", "0.5", "0.35", "0.3", "0.3", "0.3", "0.35"},
    {"smoothing", "0.5", nullptr, "0.25", "0.25", "0.25", nullptr},
    {"artboard_mp", "0.0", "16.0", "16.0", "16.0", "16.0", "16.0"},
    {"work_size", "2000", nullptr, "3700", "3700", "3700", nullptr},
    {"corner_sharpen", "0.0", nullptr, "3.0", "3.0", "3.0", nullptr},
    {"fills", "0.45", nullptr, "0.0", "0.0", "0.0", nullptr},
    {"shades", "0.0", "6.0", nullptr, nullptr, nullptr, "6.0"},
    {"wisp", "1.5", nullptr, "2.5", "2.5", "2.5", nullptr},
    {"fine_palette", "false", nullptr, "true", "true", "true", nullptr},
    {"line_merge", "0.0", nullptr, "10.0", "10.0", "10.0", nullptr},
    {"antiring", "false", nullptr, "true", "true", "true", nullptr},
    {"denoise", "0.0", nullptr, "12.0", "12.0", "12.0", nullptr},
    {"soft_merge", "0.0", "0.5", "0.5", "0.5", "0.5", "0.5"},
    {"hairline", "0.0", "2.0", "2.0", "2.0", "2.0", "2.0"},
    {"even_outline", "0.0", nullptr, "5.0", "5.0", "5.0", nullptr},
    {"align_edges", "0.0", nullptr, "1.25", "1.25", "1.25", nullptr},
    {"ink_merge", "0.0", nullptr, "3.0", "3.0", "3.0", nullptr},
    {"blend_band", "0.0", nullptr, "4.0", "4.0", "4.0", nullptr},
    {"flicker", "0.0", nullptr, "2.5", "2.5", "2.5", nullptr},
    {"dust", "0.0", nullptr, "60.0", "60.0", "60.0", nullptr},
    {"shade_flat", "0.0", nullptr, "18.0", "18.0", "18.0", nullptr},
    {"drop_specks", "false", "true", "true", "true", "true", "true"},
    {"max_path_anchors", "0", nullptr, "1500", "1500", "1500", nullptr},
    {"ai_upscale", "false", "true", "true", "true", "true", "true"},
    {"self_repair", "false", "true", "true", "true", "true", "true"},
    {"subpixel", "0.0", "1.5", "1.5", "1.5", "1.5", "1.5"},
    {"curve_fit", "\"classic\"", "\"keys\"", "\"keys\"", "\"keys\"", "\"keys\"", "\"keys\""},
    {"auto_preset", "false", nullptr, nullptr, nullptr, nullptr, "true"},
    {"straighten", "0.0", "1.5", "1.5", "1.5", "1.5", "1.5"},
    {"fair_curves", "0.0", "0.6", "0.6", "0.6", "0.6", "0.6"},
    {"small_loops", "false", "true", "true", "true", "true", "true"},
    {"primitives", "false", "true", nullptr, nullptr, nullptr, "true"},
    {"split_fills", "0.0", "3.0", nullptr, nullptr, nullptr, "3.0"},
    {"crisp_edges", "0.0", "0.35", nullptr, nullptr, nullptr, "0.35"},
    {"edge_regions", "false", "true", nullptr, nullptr, nullptr, "true"},
    {"halos", "false", "true", nullptr, nullptr, nullptr, "true"},
    {"hidden_edges", "false", "true", nullptr, nullptr, nullptr, "true"},
    {"join_hidden", "false", "true", nullptr, nullptr, nullptr, "true"},
    {"same_ink", "0.0", "3.0", nullptr, nullptr, nullptr, "3.0"},
    {"bw_snap", "0.0", "8.0", nullptr, nullptr, nullptr, "8.0"},
};

TEST(TraceOptionsPresets, EveryPresetHasThePublishedValuesAfterValidation) {
  const Json defaults = TraceOptions{}.to_dict();
  ASSERT_EQ(PRESET_NAMES.size(), 5u);
  for (std::size_t p = 0; p < PRESET_NAMES.size(); ++p) {
    const Json got = TraceOptions::for_preset(PRESET_NAMES[p]).to_dict();
    // Starting from the full defaults means a preset that changes a field missing from the table
    // is caught too, since its value would differ from the default kept here.
    Json want = defaults;
    for (const PresetRow& r : PRESET_TABLE) {
      // The name is checked before the const object is subscripted, and a failed ASSERT leaves the
      // test at once, so a misspelt row never reaches the lookups below.
      ASSERT_TRUE(defaults.contains(r.field)) << r.field;
      EXPECT_EQ(core::dumps(defaults[r.field]), core::dumps(Json::parse(r.def))) << r.field;
      if (r.value[p]) want[r.field] = Json::parse(r.value[p]);
    }
    // dumps compares kinds too; the fields the table leaves out keep their defaults.
    for (const auto& [k, v] : want.items())
      EXPECT_EQ(core::dumps(got[k]), core::dumps(v)) << PRESET_NAMES[p] << " " << k;
  }
  // The counts catch what the comparison above cannot: a preset entry that merely repeats the
  // default gives the same record but one more entry. 22 and 31 are the non-null cells in the
  // first two columns of the table.
  EXPECT_EQ(PRESETS()["icon"].size(), 22u);
  EXPECT_EQ(PRESETS()["illustration"].size(), 31u);
}

TEST(TraceOptionsPresets, RelationsBetweenPresets) {
  auto icon = TraceOptions::for_preset("icon");
  EXPECT_EQ(icon.colors, 1);
  EXPECT_FALSE(icon.auto_preset);
  EXPECT_EQ(icon.curve_fit, "keys");
  EXPECT_DOUBLE_EQ(icon.artboard_mp, 16.0);

  auto autop = TraceOptions::for_preset("auto");
  EXPECT_TRUE(autop.auto_preset);
  // The flag is the one permitted difference between the two presets. Once it is cleared, the
  // whole records must be equal, so a change to "icon" has to be made in "auto" as well.
  autop.auto_preset = false;
  EXPECT_EQ(autop, icon);

  auto ill = TraceOptions::for_preset("illustration");
  EXPECT_EQ(ill.colors, 85);
  EXPECT_EQ(ill.palette, "limited");
  EXPECT_DOUBLE_EQ(ill.fills, 0.0);
  EXPECT_EQ(ill.max_path_anchors, 1500);
  // The three illustration presets may differ in colors alone (10, 30 and 85). Setting 85 on the
  // smaller ones must therefore give exactly the "illustration" record.
  for (auto [name, colors] : {std::pair{"illustration-simple", 10}, {"illustration-medium", 30}}) {
    auto o = TraceOptions::for_preset(name);
    EXPECT_EQ(o.colors, colors) << name;
    o.colors = 85;
    EXPECT_EQ(o, ill) << name;
  }
}

TEST(TraceOptionsPresets, UnknownNamesGiveTheExactMessage) {
  // Names must match exactly: case is not folded and the trailing space in "illustration " is not
  // trimmed.
  for (const char* name : {"Icon", "", "ICON", "illustration ", "photo"}) {
    EXPECT_EQ(error_of([&] { TraceOptions::for_preset(name); }), PRESET_ERROR) << name;
  }
}

TEST(TraceOptionsDict, HoldsEveryFieldInDeclarationOrderAndRoundTrips) {
  Json d = TraceOptions{}.to_dict();
  ASSERT_EQ(d.size(), 69u);
  std::size_t i = 0;
  // Iteration follows the order in which to_dict wrote the keys, so this ties the JSON order to
  // OPTION_FIELDS. Reordering that table changes the written form.
  for (const auto& [k, v] : d.items()) EXPECT_EQ(k, OPTION_FIELDS[i++].name);
  EXPECT_EQ(d.begin().key(), "colors");
  EXPECT_EQ((--d.end()).key(), "bw_snap");
  EXPECT_EQ(core::dumps(d["detail"]), "6.0");
  EXPECT_EQ(core::dumps(d["colors"]), "1");

  for (auto name : PRESET_NAMES) {
    auto o = TraceOptions::for_preset(name);
    // from_dict validates what it reads, so equality also requires every preset value to lie
    // within its range already.
    EXPECT_EQ(TraceOptions::from_dict(o.to_dict()), o) << name;
  }
  TraceOptions odd;
  odd.colors = 500;
  odd.noise = -4;
  odd.source_scale = 2.5;
  odd.strokes = true;
  odd.engine = "potrace";
  // Validating first is needed for the comparison below: colors goes from 500 to 100 and noise
  // from -4 to 0. Without it, from_dict would return the clamped values and differ from the raw
  // record.
  odd.validate();
  EXPECT_EQ(TraceOptions::from_dict(odd.to_dict()), odd);
}

TEST(TraceOptionsDict, AbsentEmptyAndUnknownEntries) {
  EXPECT_EQ(TraceOptions::from_dict(), TraceOptions{});
  EXPECT_EQ(TraceOptions::from_dict(Json()), TraceOptions{});
  EXPECT_EQ(TraceOptions::from_dict(Json::object()), TraceOptions{});
  // An unknown key is ignored without an error, and the known key beside it is still applied and
  // clamped, 500 to 100.
  auto o = TraceOptions::from_dict(Json{{"colors", 500}, {"no_such_field", "x"}});
  EXPECT_EQ(o.colors, 100);
  EXPECT_FALSE(error_of([] { TraceOptions::from_dict(Json::array()); }).empty());
}

// One field's loose value in, the stored value out (compared as written by dumps, so kinds count).
struct Case {
  const char* field;
  // Being Json, one table can mix integers, floats, booleans, strings and null as input.
  Json in;
  const char* out;
};

TEST(TraceOptionsValidate, ConvertsAndClamps) {
  // Integer fields truncate toward zero before clamping: 7.9 gives 7, and -3.2 gives -3, then the
  // lower bound 1. Numeric text may have spaces around it, and "1e500" ends at dirt's upper bound.
  // Booleans follow truthiness, so the text "no" is true because it is not empty. split_fills and
  // crisp_edges keep finite values such as -1.0 and 5.0 as they are, but NaN or -Inf becomes 0.0.
  const Case cases[] = {
      {"colors", 0, "1"}, {"colors", 250, "100"}, {"colors", 7.9, "7"}, {"colors", -3.2, "1"},
      {"colors", true, "1"}, {"colors", " 12 ", "12"}, {"colors", 1e300, "100"},
      {"work_size", 100, "500"}, {"work_size", 10000, "8000"}, {"work_size", 2500.7, "2500"},
      {"noise", -5, "0"}, {"size", -5, "0"}, {"max_path_anchors", -5, "0"},
      {"noise", 10000000, "10000000"}, {"size", -0.9, "0"},
      {"line_band", 0.0, "0.1"}, {"line_radius", 5, "10.0"}, {"line_radius", 1e9, "100000.0"},
      {"corners", 2, "1.334"}, {"tolerance", 3, "3.0"}, {"tolerance", "2.5", "2.5"},
      {"tolerance", NaN, "0.0"}, {"line_band", NaN, "0.1"}, {"line_radius", NaN, "10.0"},
      {"tolerance", "nan", "0.0"}, {"tolerance", Inf, "5.0"}, {"tolerance", -Inf, "0.0"},
      {"dirt", "1e500", "10000.0"}, {"denoise", false, "0.0"},
      {"upscale_small", 0, "false"}, {"upscale_small", 2, "true"}, {"drop_specks", "no", "true"},
      {"drop_specks", "", "false"}, {"drop_specks", nullptr, "false"}, {"abut", NaN, "true"},
      {"groups", 0, "false"}, {"strokes", 1, "true"},
      {"split_fills", -1.0, "-1.0"}, {"crisp_edges", 5.0, "5.0"},
      // A scale that is not a positive number would divide every pixel threshold by zero.
      {"source_scale", 0, "1.0"}, {"source_scale", -2.0, "1.0"}, {"source_scale", NaN, "1.0"},
      {"source_scale", Inf, "1.0"}, {"source_scale", 2.5, "2.5"}, {"source_scale", "0.5", "0.5"},
      {"split_fills", NaN, "0.0"}, {"crisp_edges", -Inf, "0.0"}, {"crisp_edges", 0.35, "0.35"},
      // Integers without an upper bound saturate instead of overflowing.
      {"noise", 1e12, "2147483647"}, {"size", "99999999999999999999999", "2147483647"},
      {"max_path_anchors", 3000000000LL, "2147483647"}, {"noise", -1e300, "0"},
      {"engine", "potrace", "\"potrace\""}, {"curve_fit", "keys", "\"keys\""},
  };
  for (const auto& c : cases) {
    // Each case sets a single field and leaves the rest at their defaults, so no other entry can
    // cause a failure or hide one.
    auto o = TraceOptions::from_dict(Json{{c.field, c.in}});
    EXPECT_EQ(core::dumps(o.to_dict()[c.field]), c.out) << c.field << " <- " << core::dumps(c.in);
  }
}

TEST(TraceOptionsValidate, RejectsWhatCannotBeConvertedOrChecked) {
  // Integer fields refuse NaN and infinities, which float fields accept and clamp, and they refuse
  // the text "7.5" although the number 7.9 is truncated. Echoed values are written in Python
  // style: null as None, text in single quotes, or in double quotes when it contains an
  // apostrophe. The engine, palette and background messages list the choices without echoing the
  // value.
  const std::pair<Json, std::string> cases[] = {
      {Json{{"colors", NaN}}, "ValueError: colors must be an integer, not nan"},
      {Json{{"work_size", Inf}}, "ValueError: work_size must be an integer, not inf"},
      {Json{{"noise", -Inf}}, "ValueError: noise must be an integer, not -inf"},
      {Json{{"size", "7.5"}}, "ValueError: size must be an integer, not '7.5'"},
      {Json{{"max_path_anchors", nullptr}},
       "ValueError: max_path_anchors must be an integer, not None"},
      {Json{{"colors", "abc"}}, "ValueError: colors must be an integer, not 'abc'"},
      {Json{{"tolerance", "1.5x"}}, "ValueError: tolerance must be a number, not '1.5x'"},
      {Json{{"tolerance", Json::array({1})}}, "ValueError: tolerance must be a number, not [1]"},
      {Json{{"source_scale", "+-1"}}, "ValueError: source_scale must be a number, not '+-1'"},
      {Json{{"engine", "Contour"}}, "ValueError: engine must be one of ('potrace', 'contour')"},
      {Json{{"palette", ""}}, "ValueError: palette must be one of ('full-tone', 'limited')"},
      {Json{{"background", 3}}, "ValueError: background must be one of ('white', 'transparent')"},
      {Json{{"curve_fit", "Keys"}}, "ValueError: curve_fit must be classic or keys, not 'Keys'"},
      {Json{{"curve_fit", 5}}, "ValueError: curve_fit must be classic or keys, not 5"},
      {Json{{"curve_fit", nullptr}}, "ValueError: curve_fit must be classic or keys, not None"},
      {Json{{"curve_fit", "it's"}},
       "ValueError: curve_fit must be classic or keys, not \"it's\""},
  };
  for (const auto& [d, msg] : cases) {
    EXPECT_EQ(error_of([&] { TraceOptions::from_dict(d); }), msg) << core::dumps(d);
  }
}

TEST(TraceOptionsValidate, StopsAtTheFirstFailingStepInVisitingOrder) {
  // curve_fit is visited before engine; fields visited later stay as they were.
  auto d = Json{{"engine", "x"}, {"curve_fit", "x"}};
  // The object lists engine first, yet the curve_fit message comes out, so the order of the
  // entries does not decide which error is reported.
  EXPECT_EQ(error_of([&] { TraceOptions::from_dict(d); }),
            "ValueError: curve_fit must be classic or keys, not 'x'");

  // A throwing from_dict hands back no record, so partial progress can only be seen by validating
  // a local one. Validation works in place and does not roll back: a caller that catches the error
  // holds a half-validated record.
  TraceOptions o;
  o.colors = 500;
  o.fair_curves = 50.0;
  o.bw_snap = 99.0;
  o.curve_fit = "x";
  o.engine = "x";
  EXPECT_FALSE(error_of([&] { o.validate(); }).empty());
  EXPECT_EQ(o.colors, 100);              // before the failure: done
  EXPECT_DOUBLE_EQ(o.bw_snap, 20.0);      // visited early, though declared last
  EXPECT_DOUBLE_EQ(o.fair_curves, 50.0);  // after the failure: untouched
}

TEST(TraceOptionsValidate, ReturnsTheSameRecordAndIsIdempotent) {
  TraceOptions o;
  o.colors = -7;
  o.tolerance = NaN;
  o.line_radius = 1e12;
  o.source_scale = 0.0;
  // validate returns a reference to the record itself, which allows chaining; comparing addresses
  // rules out a returned copy.
  TraceOptions* same = &o.validate();
  EXPECT_EQ(same, &o);
  // This must be a copy, since the next validate call works on o in place and a reference would
  // compare o with itself.
  TraceOptions once = o;
  EXPECT_EQ(o.validate(), once);
  EXPECT_EQ(o.colors, 1);
  EXPECT_DOUBLE_EQ(o.tolerance, 0.0);
  // Zero is replaced by 1.0 rather than moved to a nearby bound, the same result as for negative
  // and non-finite scales.
  EXPECT_DOUBLE_EQ(o.source_scale, 1.0);
}

}  // namespace
