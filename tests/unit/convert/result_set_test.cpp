// The result-set writer: every SVG of a set followed by its own extras, titled by its own stem,
// and the whole set written at once.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "fixture.hpp"
#include "vexel_svg/convert/result_set.hpp"
#include "vexel_svg/svg/svgread.hpp"

namespace {

using namespace convert_test;
using vexel_svg::SvgShape;
using vexel_svg::convert::ResultSet;

std::vector<SvgShape> squares(int n) {
  std::vector<SvgShape> out;
  for (int i = 0; i < n; ++i) {
    const double x = 10 + 30 * i;
    core::Subpath ring{{x, 10},
                       {core::Segment::line({x + 20, 10}), core::Segment::line({x + 20, 30}),
                        core::Segment::line({x, 30}), core::Segment::line({x, 10})}};
    out.push_back(SvgShape{"#00008" + std::to_string(i), {ring}});
  }
  return out;
}

std::vector<std::string> names(const ResultSet& set) {
  std::vector<std::string> out;
  for (const auto& [p, bytes] : set.files()) out.push_back(p.filename().string());
  return out;
}

using ResultSets = TempFolder;

TEST_F(ResultSets, EachSvgIsFollowedByItsOwnExtras) {
  struct Case {
    std::vector<std::string> formats;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"svg"}, {"pic.svg", "pic_01.svg"}},
      {{"svg", "eps"}, {"pic.svg", "pic.eps", "pic_01.svg", "pic_01.eps"}},
      {{"eps", "jpg"},
       {"pic.svg", "pic.jpg", "pic.eps", "pic_01.svg", "pic_01.jpg", "pic_01.eps"}},
  };
  for (const Case& c : cases) {
    ResultSet set;
    set.add(at("pic.svg"), "as traced", squares(3), 120, 40, c.formats);
    set.add(at("pic_ikon/pic_01.svg"), squares(2), 70, 40, c.formats);
    EXPECT_EQ(names(set), c.want);
    EXPECT_EQ(set.files()[0].second, "as traced");
    // The second SVG is written from its shapes; every EPS is titled by its own SVG's stem.
    const vexel_svg::SvgDocument icon =
        vexel_svg::read_svg(set.files()[c.want.size() / 2].second);
    EXPECT_EQ(icon.shapes.size(), 2u);
    EXPECT_EQ(icon.width, 70);
    for (const auto& [p, bytes] : set.files()) {
      if (p.extension() == ".eps") {
        EXPECT_NE(bytes.find("%%Title: " + p.stem().string() + "\n"), std::string::npos) << p;
      }
    }
  }
}

TEST_F(ResultSets, AFailedAddLeavesTheSetAndWriteWritesItWhole) {
  ResultSet set;
  set.add(at("pic.svg"), squares(1), 40, 40, {"jpg"});
  // A zero-sized artboard cannot be rendered: nothing of that SVG joins the set.
  EXPECT_THROW(set.add(at("bad.svg"), squares(1), 0, 40, {"jpg"}), core::ValueError);
  EXPECT_EQ(names(set), (std::vector<std::string>{"pic.svg", "pic.jpg"}));
  put(at("pic.svg"), "old");
  set.write();
  for (const auto& [p, bytes] : set.files()) EXPECT_EQ(get(p), bytes) << p;
  EXPECT_EQ(TempFolder::listing(dir_), (std::vector<std::string>{"pic.jpg", "pic.svg", "tmp"}));
}

}  // namespace
