/*
 * Tests the files written beside a main SVG: which extra formats are made and in what order, the
 * byte layout of the EPS, icon file naming, and the refusal to write over the source picture. The
 * extras tests render one small shape in memory and inspect the returned path and bytes pairs,
 * while the refusal test works on real files and links in a temporary folder.
 */
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "fixture.hpp"
#include "vexel_svg/convert/convert.hpp"

namespace {

using namespace convert_test;
using vexel_svg::convert::FileSet;
using vexel_svg::convert::OutputPaths;
using vexel_svg::SvgShape;
namespace tr = vexel_svg::tracer;
namespace cv = vexel_svg::convert;

// An 80 by 30 rectangle that fits the 100 by 50 artboard used below; its last segment returns to
// the start, closing the ring explicitly.
std::vector<SvgShape> square() {
  core::Subpath ring{{10, 10},
                     {core::Segment::line({90, 10}), core::Segment::line({90, 40}),
                      core::Segment::line({10, 40}), core::Segment::line({10, 10})}};
  return {SvgShape{"#cc2200", {ring}}};
}

// Keeps the order of the set, so comparing the result checks the sequence of members as well as
// their names.
std::vector<std::string> keys(const FileSet& fs) {
  std::vector<std::string> out;
  for (const auto& [p, b] : fs) out.push_back(p.string());
  return out;
}

TEST(Extras, OneMemberPerExtraFormatJpegFirst) {
  const auto shapes = square();
  struct Case {
    OutputPaths paths;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{{"svg", "o/p.svg"}}, {}},
      {{{"eps", "o/p.eps"}}, {}},  // a single member never gets extras, whatever it is
      {{{"svg", "o/p.svg"}, {"jpg", "o/p.jpg"}}, {"o/p.jpg"}},
      {{{"svg", "o/p.svg"}, {"eps", "o/p.eps"}}, {"o/p.eps"}},
      {{{"svg", "o/p.svg"}, {"eps", "o/p.eps"}, {"jpg", "o/p.jpg"}}, {"o/p.jpg", "o/p.eps"}},
  };
  for (const Case& c : cases) {
    const FileSet got = cv::extras(shapes, 100, 50, "p", c.paths);
    EXPECT_EQ(keys(got), c.want);
    for (const auto& [p, bytes] : got) {
      if (p.extension() == ".jpg") {
        EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
      } else {
        // The binary EPS header takes 30 bytes, so the PostScript text begins at offset 30.
        EXPECT_EQ(bytes.substr(0, 4), "\xC5\xD0\xD3\xC6");
        EXPECT_EQ(bytes.substr(30, 11), "%!PS-Adobe-");
      }
    }
  }
}

TEST(Extras, EpsCarriesCreatorAndTitleAndItsTiffPreview) {
  const FileSet got = cv::extras(square(), 100, 50, "ph\xC3\xB6to_01",
                                  {{"svg", "x.svg"}, {"eps", "x.eps"}});
  ASSERT_EQ(got.size(), 1u);
  const std::string& b = got[0].second;
  // Reads a little-endian header field. Each char goes through uint8_t first, since a signed char
  // of 0x80 or more would otherwise spread its sign bits over the higher bytes.
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
  };
  // Header offset 8 holds the PostScript length; offsets 20 and 24 hold the start and length of
  // the TIFF preview.
  const std::string ps = b.substr(30, u32(8));
  EXPECT_NE(ps.find("%%Creator: nimbalVector 1.0.0\n"), std::string::npos);
  // The two UTF-8 bytes of the one non-ASCII letter become a single underscore, so replacement
  // goes by character, not by byte.
  EXPECT_NE(ps.find("%%Title: ph_to_01\n"), std::string::npos);
  const std::string tiff = b.substr(u32(20), u32(24));
  // The preview must end exactly where the file does, with nothing after it.
  EXPECT_EQ(u32(20) + u32(24), b.size());
  EXPECT_TRUE(tiff.substr(0, 4) == "II*" + std::string(1, '\0') || tiff.substr(0, 4) == "MM\0*");
  EXPECT_EQ(cv::creator_text(), "nimbalVector 1.0.0");
}

TEST(Extras, ZeroArtboardFailsButNeedsNoRenderWithoutExtras) {
  EXPECT_THROW(cv::extras(square(), 0, 50, "p", {{"svg", "p.svg"}, {"jpg", "p.jpg"}}),
               core::ValueError);
  EXPECT_TRUE(cv::extras(square(), 0, 50, "p", {{"svg", "p.svg"}}).empty());
}

// Numbers are padded to at least two digits and widen from 100 on. Only the last extension is
// dropped, so photo.final.svg keeps photo.final.
TEST(IconNames, FolderAndNumbersBesideTheSvg) {
  EXPECT_EQ(cv::icon_folder("out/photo.svg"), fs::path("out/photo_ikon"));
  EXPECT_EQ(cv::icon_path("out/photo.svg", 1), fs::path("out/photo_ikon/photo_01.svg"));
  EXPECT_EQ(cv::icon_path("out/photo.svg", 99), fs::path("out/photo_ikon/photo_99.svg"));
  EXPECT_EQ(cv::icon_path("out/photo.svg", 100), fs::path("out/photo_ikon/photo_100.svg"));
  EXPECT_EQ(cv::icon_path("photo.final.svg", 3), fs::path("photo.final_ikon/photo.final_03.svg"));
}

class Refusal : public TempFolder {};

TEST_F(Refusal, AnyOutputThatIsTheSourceIsRefused) {
  put(at("pic.jpg"), "x");
  // The folder must exist for sub/../pic.jpg to resolve to the picture.
  fs::create_directories(at("sub"));
  fs::create_symlink(at("pic.jpg"), at("link.jpg"));
  fs::create_hard_link(at("pic.jpg"), at("hard.jpg"));
  struct Case {
    fs::path out;
    bool refused;
  };
  // Links count as the source although their names differ. PIC.jpg is expected to pass, which
  // presumes a case-sensitive file system.
  const Case cases[] = {
      {at("pic.jpg"), true},          {at("sub/../pic.jpg"), true}, {at("./pic.jpg"), true},
      {at("link.jpg"), true},         {at("hard.jpg"), true},       {at("PIC.jpg"), false},
      {at("other/pic.jpg"), false},   {at("pic.svg"), false},
  };
  for (const Case& c : cases) {
    try {
      cv::detail::refuse_overwrite(at("pic.jpg"), {{"svg", at("pic.svg")}, {"jpg", c.out}});
      // Reached only when nothing was thrown, so it fails for a case that should have been
      // refused.
      EXPECT_FALSE(c.refused) << c.out;
    } catch (const core::ValueError& e) {
      EXPECT_TRUE(c.refused) << c.out;
      EXPECT_STREQ(e.what(),
                   "the JPG would overwrite the picture itself: choose another output folder");
    }
  }
  // A relative source against an absolute output of the same place.
  const fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process, so it is put back below; EXPECT_THROW
  // carries on after a failure, so that line still runs.
  fs::current_path(dir_);
  EXPECT_THROW(cv::detail::refuse_overwrite("pic.jpg", {{"svg", at("pic.jpg")}}), core::ValueError);
  fs::current_path(cwd);
}

}  // namespace
