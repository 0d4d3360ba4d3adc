/*
 * Compares the text of the EPS writer with expected lines and reads the binary preview header back
 * byte by byte. lines_of splits an EPS text, and shape_lines then cuts off the fixed head and
 * tail, so the shape tests look at drawing operators alone. That cut relies on the line counts
 * pinned by the empty-document test, so a change to the page setup has to touch both.
 */
#include "vexel_svg/eps/epswriter.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/errors.hpp"
#include "fixtures.hpp"

using core::Point;
using core::Segment;
using core::Subpath;
using namespace vexel_svg;
using svgtest::poly;
using svgtest::square;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}
// The shape lines: everything between the page setup and the five closing lines.
std::vector<std::string> shape_lines(const std::string& eps) {
  // An empty document has 28 lines, 23 of setup (0 to 22, ending in newpath) and 5 of trailer,
  // which leaves an empty range here; a shorter text would make the two iterators cross.
  auto l = lines_of(eps);
  return {l.begin() + 23, l.end() - 5};
}

}  // namespace

TEST(Eps, EmptyDocumentHeaderAndTrailer) {
  std::string eps = build_eps_at({}, 10.5, 512, "", "nimbalVector 1.0.0", 0);
  auto l = lines_of(eps);
  ASSERT_EQ(l.size(), 28u);
  EXPECT_EQ(l[0], "%!PS-Adobe-3.0 EPSF-3.0");
  EXPECT_EQ(l[1], "%%Creator: nimbalVector 1.0.0");
  EXPECT_EQ(l[2], "%%Title: untitled");
  EXPECT_EQ(l[3].substr(0, 16), "%%CreationDate: ");
  EXPECT_EQ(l[3].size(), 16u + 19u);
  // The width 10.5 goes up to 11 so that the whole-number box still covers the page; the next line
  // keeps the half.
  EXPECT_EQ(l[4], "%%BoundingBox: 0 0 11 512");
  EXPECT_EQ(l[5], "%%HiResBoundingBox: 0 0 10.5 512");
  EXPECT_EQ(l[11], "/nimbalVector_dict 12 dict def nimbalVector_dict begin");
  EXPECT_EQ(l[12], "/m {moveto} bind def /l {rlineto} bind def /c {rcurveto} bind def "
                   "/h {closepath} bind def");
  EXPECT_EQ(l[22], "0 setlinejoin 0 setlinecap 4 setmiterlimit newpath");
  EXPECT_EQ(eps.substr(eps.size() - 51),
            "end restore\nshowpage\n%%PageTrailer\n%%Trailer\n%%EOF\n");
  for (unsigned char c : eps) EXPECT_TRUE(c == '\n' || (c >= 32 && c < 127));
}

TEST(Eps, FreeTextsArePrintableAscii) {
  struct { std::string in, out; } cases[] = {
      {"", "untitled"}, {"caf\xC3\xA9", "caf_"}, {"a\nb\tc%(x)", "a_b_c%(x)"},
      {std::string(300, 'x'), std::string(200, 'x')}};
  // The two UTF-8 bytes of the accented letter become one underscore, so replacement goes by
  // character; 300 letters are cut to 200.
  for (auto& c : cases) EXPECT_EQ(detail::ps_text(c.in), c.out);
  // The newline must go, or the title would put a stray %%EOF on a line of its own.
  auto l = lines_of(build_eps_at({}, 1, 1, "t\n%%EOF", "c", 0));
  EXPECT_EQ(l[2], "%%Title: t_%%EOF");
}

TEST(Eps, Colours) {
  // Each fraction expected here, times 255, lands just above its byte: 0.502 gives 128.01 and
  // 0.1491 gives 38.02, while 0.149 would give 37.995.
  struct { const char* fill; const char* text; } cases[] = {
      {"#000000", "0 0 0"},       {"#FFFFFF", "1 1 1"},
      {"#808080", "0.502 0.502 0.502"}, {"#262626", "0.1491 0.1491 0.1491"},
      {"#ff8000", "1 0.502 0"},   {"#01000A", "0.004 0 0.04"}};
  for (auto& c : cases) EXPECT_EQ(detail::eps_colour(c.fill), c.text) << c.fill;
  int two = 0, three = 0, four = 0;
  for (int v = 0; v < 256; ++v) {
    char f[8];
    std::snprintf(f, sizeof f, "#%02X0000", v);
    std::string t = detail::eps_colour(f);
    // Counts the decimals of the red part: "0.502 0 0" has its space at 5 and its point at 1, so 5
    // - 2 = 3. Without a point the difference is 0, which falls under `two`.
    size_t dec = t.find(' ') - (t.find('.') == std::string::npos ? t.find(' ') : t.find('.') + 1);
    (dec <= 2 ? two : dec == 3 ? three : four)++;
  }
  EXPECT_EQ(two, 26);
  EXPECT_EQ(three, 225);
  EXPECT_EQ(four, 5);
  for (const char* bad : {"#F00", "#FF0000AA", "#GG0000", "FF0000"})
    EXPECT_THROW(detail::eps_colour(bad), core::ValueError) << bad;
}

TEST(Eps, FilledShapes) {
  std::vector<SvgShape> shapes{
      SvgShape{"#FF0000", {square(0, 0, 10)}},
      SvgShape{"#00ff00", {square(0, 0, 4), square(1, 1, 2), poly({0, 0}, {{3, 3}})}},
      SvgShape{"#0000FF", {poly({0, 0}, {{3, 3}})}},  // nothing drawable: no lines at all
      SvgShape{"#000000", {Subpath{{0, 0}, {Segment::cubic({1, 0}, {2, 1}, {3, 1.5})}}}},
  };
  // With page height 10 the y axis is flipped: (0, 0) becomes "0 10 m" and steps down the drawing
  // turn negative. The second shape loses its undrawable line but keeps two subpaths, so it ends
  // in e instead of f.
  auto l = shape_lines(build_eps_at(shapes, 10, 10, "", "c", 0));
  std::vector<std::string> expect{
      "1 0 0 k", "0 10 m 10 0 l 0 -10 l -10 0 l 0 10 l h f",
      "0 1 0 k", "0 10 m 4 0 l 0 -4 l -4 0 l 0 4 l h 1 9 m 2 0 l 0 -2 l -2 0 l 0 2 l h e",
      "0 0 0 k", "0 10 m 1 0 2 -1 3 -1.5 c h f"};
  EXPECT_EQ(l, expect);
}

TEST(Eps, StrokedShapes) {
  std::vector<SvgShape> shapes{
      SvgShape{"#000000", {poly({0, 0}, {{5, 0}})}, 2.5},
      SvgShape{"#000000", {poly({0, 0}, {{5, 0}, {5, 5}, {0.001, 0}})}, 1},
      SvgShape{"#000000", {}, 1},
  };
  // The open line gets no h; the triangle ending 0.001 from its start does. A stroked shape
  // without subpaths still writes its state and S.
  auto l = shape_lines(build_eps_at(shapes, 10, 10, "", "c", 0));
  std::vector<std::string> expect{
      "0 0 0 k 2.5 setlinewidth 1 setlinecap 1 setlinejoin",
      "0 10 m 5 0 l S 0 setlinejoin 0 setlinecap",
      "0 0 0 k 1 setlinewidth 1 setlinecap 1 setlinejoin",
      "0 10 m 5 0 l 0 -5 l -5 5 l h S 0 setlinejoin 0 setlinecap",
      "0 0 0 k 1 setlinewidth 1 setlinecap 1 setlinejoin",
      "S 0 setlinejoin 0 setlinecap"};
  EXPECT_EQ(l, expect);
}

TEST(Eps, LongPathsWrapOnWholeTokens) {
  Subpath zig = poly({0, 0}, {});
  for (int i = 1; i <= 200; ++i) zig.segs.push_back(Segment::line({i * 1.25, (i % 2) * 3.5}));
  auto l = shape_lines(build_eps_at({SvgShape{"#000000", {zig}}}, 300, 10, "", "c", 0));
  ASSERT_GT(l.size(), 3u);
  std::string joined;
  for (size_t i = 1; i < l.size(); ++i) {
    EXPECT_LE(l[i].size(), WRAP);
    EXPECT_FALSE(l[i].empty());
    EXPECT_EQ(l[i].find("  "), std::string::npos);
    joined += (i > 1 ? " " : "") + l[i];
  }
  // Lines break only between tokens: every line starts a token ("0 10 m" or a number pair).
  EXPECT_EQ(joined.substr(0, 7), "0 10 m ");
  EXPECT_EQ(joined.substr(joined.size() - 4), " h f");
  // The last line ends in the paint operator, so the check stops at the line before it.
  for (size_t i = 2; i < l.size(); ++i) {
    auto prev = l[i - 1];
    EXPECT_TRUE(prev.back() == 'l' || prev.back() == 'm') << prev;
  }
}

TEST(Eps, DosEpsHeader) {
  std::string ps(1000, 'p'), tiff(500, 't');
  std::string f = with_preview(ps, tiff);
  ASSERT_EQ(f.size(), 1530u);
  EXPECT_EQ(f.substr(0, 4), "\xC5\xD0\xD3\xC6");
  // Reads a little-endian 32-bit value, highest byte first; the cast keeps bytes above 127 from
  // being sign-extended.
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(f[at + i]);
    return v;
  };
  EXPECT_EQ(u32(4), 30u);
  EXPECT_EQ(u32(8), 1000u);
  EXPECT_EQ(u32(12), 0u);
  EXPECT_EQ(u32(16), 0u);
  EXPECT_EQ(u32(20), 1030u);
  EXPECT_EQ(u32(24), 500u);
  EXPECT_EQ(static_cast<unsigned char>(f[28]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(f[29]), 0xFF);
  EXPECT_EQ(f.substr(30, 1000), ps);
  EXPECT_EQ(f.substr(1030), tiff);
}
