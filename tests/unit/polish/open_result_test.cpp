/*
 * Checks what opening an SVG reports: its name and folder, its counts and the picture it came
 * from. As the picture is found by name alone, the tests first lay out files, then compare what
 * find_source or open_result returns. An SVG that is empty of shapes and one that is missing must
 * fail with different errors.
 */
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "fixture.hpp"
#include "vexel_svg/polish/open_result.hpp"

namespace {

using namespace polish_test;
namespace po = vexel_svg::polish;

class OpenResult : public Folder {};

TEST_F(OpenResult, SourcePictureByName) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // pictures present, relative to the folder
    const char* svg;
    const char* want;  // "" for none
  };
  // For an SVG in the output folder the parent is searched first, and a jpeg counts there:
  // X/logo.jpg wins over X/svg_output/logo.png. Directly beside the SVG a jpeg is passed over.
  // Between equal stems the suffix decides, so .bmp comes before .png.
  const Case cases[] = {
      {"copy number falls back", {"X/logo.png"}, "X/svg_output/logo (2).svg", "X/logo.png"},
      {"stem with copy number first", {"X/logo.png", "X/logo (2).bmp"},
       "X/svg_output/logo (2).svg", "X/logo (2).bmp"},
      {"own jpeg is the preview", {"X/logo.jpg"}, "X/logo.svg", ""},
      {"own png", {"X/logo.jpg", "X/logo.png"}, "X/logo.svg", "X/logo.png"},
      {"parent first, jpeg allowed there", {"X/logo.jpg", "X/svg_output/logo.png"},
       "X/svg_output/logo.svg", "X/logo.jpg"},
      {"output folder in any case", {"X/logo.webp"}, "X/SVG_Output/logo.svg", "X/logo.webp"},
      {"suffixes in text order", {"X/logo.png", "X/logo.bmp"}, "X/logo.svg", "X/logo.bmp"},
      {"a folder is no picture", {"X/logo.png/"}, "X/logo.svg", ""},
      {"not a copy number", {"X/logo.png"}, "X/logo(2).svg", ""},
      {"missing folder", {}, "Y/svg_output/a.svg", ""},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty tree, or an earlier picture could answer for it.
    fs::remove_all(at("X"));
    for (const std::string& f : c.files) {
      if (f.back() == '/') fs::create_directories(at(f));
      else put(f, "picture");
    }
    const auto got = po::find_source(at(c.svg));
    EXPECT_EQ(got ? got->string() : "", *c.want ? at(c.want).string() : "") << c.name;
  }
}

TEST_F(OpenResult, WhereItLiesItsCountsAndItsPicture) {
  put("pics/logo.png", "picture");
  const fs::path svg = put(
      "pics/logo.svg", document({SvgShape{"#abcdef", {rect(0, 0, 5, 5), rect(10, 10, 20, 20)}},
                                 SvgShape{"#000000", {rect(30, 30, 40, 40)}}},
                                100, 100));
  const po::OpenedResult r = po::open_result(svg, true);
  EXPECT_EQ(r.file, "logo.svg");
  EXPECT_EQ(r.folder, at("pics").string());
  EXPECT_EQ(r.source, at("pics/logo.png"));
  // Paths count shapes, not subpaths: the first shape holds two squares but adds one.
  EXPECT_EQ(r.counts.paths, 2);
  EXPECT_EQ(r.counts.colors, 2);
  // This holds the two ways of counting to the same answer without fixing the number.
  EXPECT_EQ(r.counts.anchors, po::counts(svg).anchors);
  // Without the search no picture is adopted.
  EXPECT_FALSE(po::open_result(svg, false).source);
}

TEST_F(OpenResult, RefusesAnSvgWithoutShapes) {
  const fs::path svg = put("e.svg", document({}, 10, 10));
  try {
    po::open_result(svg, true);
    // Reached only if nothing was thrown, as a normal return must fail the test.
    ADD_FAILURE();
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), po::NOTHING_TO_POLISH);
  }
  EXPECT_THROW(po::open_result(at("none.svg"), true), core::FileNotFoundError);
}

}  // namespace
