// The editor's file work on a real converted result: an icon sheet with its EPS, JPEG and icon
// files, as a conversion writes them.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "fixture.hpp"
#include "vexel_svg/convert/convert.hpp"
#include "vexel_svg/polish/save.hpp"
#include "vexel_svg/polish/session.hpp"
#include "vexel_svg/recolor/recolor.hpp"

namespace {

using namespace polish_test;
namespace po = vexel_svg::polish;
namespace rc = vexel_svg::recolor;

class ConvertedResult : public Folder {};

TEST_F(ConvertedResult, OpenSaveRecolourTheWholeSet) {
  const fs::path src =
      fs::path(NIMBAL_TEST_DATA).parent_path().parent_path() / "samples" / "icon_sheet.png";
  auto options = vexel_svg::tracer::TraceOptions::for_preset("icon");
  options.split_icons = true;
  const fs::path svg = at("out/icon_sheet.svg");
  const std::vector<std::string> formats{"svg", "eps", "jpg"};
  const auto res = vexel_svg::convert::trace_file(src, svg, options, formats);
  const int icons = res.stats["icons"].get<int>();
  ASSERT_GT(icons, 1);

  const core::Json first = po::open_svg(svg);
  ASSERT_GE(first["objects"].size(), std::size_t(res.paths));
  EXPECT_EQ(first["folder"], at("out").string());

  const core::Json job{{"dst", svg.string()}, {"formats", formats}};
  po::PolesSave r = po::poles_save_files(job, core::Json{{"replace", true}, {"stamp", first["stamp"]}});
  EXPECT_EQ(core::dumps(r.reply["files"]),
            "[\"icon_sheet.svg\", \"icon_sheet.jpg\", \"icon_sheet.eps\"]");
  const core::Json again = po::open_svg(svg);
  EXPECT_EQ(again["objects"], first["objects"]);
  EXPECT_EQ(again["svg"], first["svg"]);

  // The session's old stamp no longer fits: refused, every byte kept.
  const std::string before = read_bytes(svg);
  r = po::poles_save_files(job, core::Json{{"replace", true}, {"deleted", {"o0"}},
                                           {"stamp", first["stamp"]}});
  EXPECT_EQ(r.reply["message"], po::CHANGED_TEXT);
  EXPECT_EQ(read_bytes(svg), before);

  // Recolouring the most frequent colour rewrites the SVG, its two extras and every icon
  // with its own two extras.
  const auto list = rc::colours(svg);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(rc::recolor(svg, {{list[0].fill, "#010203"}}), std::size_t(3 + 3 * icons));
  EXPECT_EQ(rc::colours(svg)[0].fill, "#010203");
}

}  // namespace
