/*
 * Checks how an SVG on disk becomes the record of a finished job, beginning with the search for
 * its source picture. The tests write small files first, since the search depends on what exists
 * in the folder, then call find_source or open_svg_job. The main record is compared as serialized
 * text, so the order of its keys counts as well as their values. Refusals are expected as typed
 * exceptions.
 */
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "fixture.hpp"
#include "vexel_svg/polish/open_job.hpp"

namespace {

using namespace polish_test;
namespace po = vexel_svg::polish;

class OpenJob : public Folder {};

TEST_F(OpenJob, SourcePictureByName) {
  struct Case {
    const char* name;
    // A name ending in a slash makes a folder instead of a file.
    std::vector<std::string> files;  // pictures present, relative to the folder
    const char* svg;
    const char* want;  // "" for none
  };
  // The full stem is tried before the one without its copy number: for "logo (2).svg", "logo
  // (2).bmp" wins over "logo.png", which is used only when no such picture exists. The space
  // matters, as "logo(2)" is not shortened to "logo".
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
    // Pictures left from the case before could be found here and spoil the cases that expect none.
    fs::remove_all(at("X"));
    for (const std::string& f : c.files) {
      if (f.back() == '/') fs::create_directories(at(f));
      else put(f, "picture");
    }
    const auto got = po::find_source(at(c.svg));
    // A missing result and an empty want both become the empty string, so one comparison covers
    // both outcomes.
    EXPECT_EQ(got ? got->string() : "", *c.want ? at(c.want).string() : "") << c.name;
  }
}

TEST_F(OpenJob, FinishedJobRecord) {
  put("pics/logo.png", "picture");
  const fs::path svg = put(
      "pics/logo.svg", document({SvgShape{"#abcdef", {rect(0, 0, 5, 5), rect(10, 10, 20, 20)}},
                                 SvgShape{"#000000", {rect(30, 30, 40, 40)}}},
                                100, 100));
  const po::OpenChoices choices{"icon", {"eps"}, true, false};
  // The id and the time added are passed in, which keeps the text predictable. The record puts svg
  // ahead of the chosen eps, and counts two paths for two shapes although they hold three
  // subpaths. The anchors are copied from the record itself, so their number is not checked here.
  const core::Json j = po::open_svg_job(svg, std::nullopt, choices, true, "00aa11bb22cc", 7.5);
  const std::string s = svg.string(), d = at("pics").string(), src = at("pics/logo.png").string();
  EXPECT_EQ(core::dumps(j),
            "{\"id\": \"00aa11bb22cc\", \"name\": \"logo.svg\", \"src\": \"" + src +
                "\", \"uploaded\": false, \"out\": \"" + d +
                "\", \"preset\": \"icon\", \"status\": \"done\", \"origin\": \"open\", "
                "\"nosrc\": false, \"formats\": [\"svg\", \"eps\"], \"split\": false, "
                "\"abut\": true, \"remove_bg\": false, \"icons\": 0, \"chosen\": \"\", "
                "\"tips\": [], \"added\": 7.5, \"started\": null, \"seconds\": null, "
                "\"dst\": \"" + s + "\", \"message\": \"\", \"paths\": 2, \"anchors\": " +
                std::to_string(j["anchors"].get<long long>()) + ", \"colors\": 2}");

  // A display name wins unless empty; without the source search the SVG is its own source.
  EXPECT_EQ(po::open_svg_job(svg, "Mine.svg", choices, true, "x", 0)["name"], "Mine.svg");
  EXPECT_EQ(po::open_svg_job(svg, "", choices, true, "x", 0)["name"], "logo.svg");
  // The picture beside the SVG still exists, so src falling back to the SVG shows that the search
  // was skipped.
  const core::Json phone = po::open_svg_job(svg, "up.svg", choices, false, "x", 0);
  EXPECT_EQ(phone["nosrc"], true);
  EXPECT_EQ(phone["src"], s);
}

TEST_F(OpenJob, RefusesAnSvgWithoutShapes) {
  const fs::path svg = put("e.svg", document({}, 10, 10));
  try {
    po::open_svg_job(svg, std::nullopt, {}, true, "x", 0);
    ADD_FAILURE();
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), po::NOTHING_TO_POLISH);
  }
  // A file that does not exist raises a different error type from one that opens but holds no
  // shapes.
  EXPECT_THROW(po::open_svg_job(at("none.svg"), std::nullopt, {}, true, "x", 0),
               core::FileNotFoundError);
}

}  // namespace
