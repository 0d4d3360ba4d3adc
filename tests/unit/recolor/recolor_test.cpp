/*
 * Checks recolouring on real files: which texts count as hex colours, how the colours of a drawing
 * are counted and near ones paired for merging, and how a colour mapping is applied to a result
 * and the files beside it. Each file test builds a small document from coloured squares, puts it
 * in the fixture's folder and runs the recolour calls on its path. The outcome is then read back
 * from disk, either as parsed fills or as raw bytes, so a test sees what was really written. The
 * failure cases compare the same files before and after, since a refused or failed call must leave
 * them as they were.
 */
#include <gtest/gtest.h>

#include "../polish/fixture.hpp"
#include "core/errors.hpp"
#include "vexel_svg/polish/session.hpp"
#include "vexel_svg/recolor/recolor.hpp"
#include "vexel_svg/svg/svgread.hpp"

namespace {

using namespace polish_test;
namespace rc = vexel_svg::recolor;
namespace po = vexel_svg::polish;

// One 20-unit square per fill, 30 units apart, so none overlap: the third spans x 70 to 90 and
// still fits the 100-wide documents.
std::vector<SvgShape> shapes_of(const std::vector<std::string>& fills) {
  std::vector<SvgShape> out;
  for (std::size_t i = 0; i < fills.size(); ++i)
    out.push_back(SvgShape{fills[i], {rect(10 + 30 * double(i), 10, 30 + 30 * double(i), 30)}});
  return out;
}

std::vector<std::string> fills(const fs::path& p) {
  std::vector<std::string> out;
  for (const SvgShape& s : vexel_svg::read_svg(read_bytes(p)).shapes) out.push_back(s.fill);
  return out;
}

class Recolor : public Folder {};

// The digit counts either side of six, the trailing newline and the letter just past f pin a match
// over the whole text.
TEST(RecolorHex, WholeTextOnly) {
  for (const char* ok : {"#abcdef", "#ABCDEF", "#012345"}) EXPECT_TRUE(rc::HEX(ok)) << ok;
  for (const char* bad : {"red", "#abcde", "#abcdef0", "#abcdef\n", "abcdef", "#abcdeg", ""})
    EXPECT_FALSE(rc::HEX(bad)) << bad;
}

TEST_F(Recolor, ColourListAndProposal) {
  // A (three shapes), B within reach of A, C within reach of B only; a stroke counts too.
  std::vector<SvgShape> s = shapes_of({"#949494", "#808080", "#8a8a8a", "#808080", "#8A8A8A"});
  // The stroke lifts #808080 to three uses against two for #8A8A8A, whose two spellings count as
  // one colour.
  s.push_back(SvgShape{"#808080", {{{0, 90}, {Segment::line({50, 90})}}}, 2.0});
  const fs::path p = put("c.svg", document(s, 300, 100));
  EXPECT_EQ(rc::colours(p), (std::vector<rc::ColourCount>{
                                {"#808080", 3}, {"#8A8A8A", 2}, {"#949494", 1}}));
  // The greys lie at 128, 138 and 148. #949494 reaches only #8A8A8A, which is itself merged away,
  // so it gets no pair: merges do not chain.
  EXPECT_EQ(rc::similar_map(p), (rc::ColourMapping{{"#8A8A8A", "#808080"}}));
  EXPECT_TRUE(rc::similar_map(p, 3.0).empty());

  // Equal counts: first in paint order is listed first and kept.
  const fs::path q = put("q.svg", document(shapes_of({"#8A8A8A", "#808080"}), 300, 100));
  EXPECT_EQ(rc::colours(q), (std::vector<rc::ColourCount>{{"#8A8A8A", 1}, {"#808080", 1}}));
  EXPECT_EQ(rc::similar_map(q), (rc::ColourMapping{{"#808080", "#8A8A8A"}}));

  const fs::path e = put("e.svg", document({}, 10, 10));
  EXPECT_TRUE(rc::colours(e).empty());
  EXPECT_TRUE(rc::similar_map(e).empty());
  EXPECT_THROW(rc::colours(at("none.svg")), core::FileNotFoundError);
}

TEST_F(Recolor, RewritesTheResultAndItsExistingCompanions) {
  const fs::path p =
      put("r.svg", document(shapes_of({"#ABCDEF", "#111111", "#abcdef"}), 300, 100));
  put("r.eps", "old");
  // Keys match in either letter case. The pairs with "red" and the five-digit value are dropped
  // singly, so #111111 stays while the valid pair still applies.
  const std::size_t n = rc::recolor(
      p, {{"#abcdef", "#00ff00"}, {"red", "#000000"}, {"#111111", "#12345"}});
  EXPECT_EQ(n, 2u);  // the SVG and its EPS; no JPEG is made
  EXPECT_EQ(fills(p), (std::vector<std::string>{"#00FF00", "#111111", "#00FF00"}));
  EXPECT_NE(read_bytes(at("r.eps")), "old");
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"r.eps", "r.svg"}));

  // A later pair wins; same-colour and absent pairs still rewrite.
  EXPECT_EQ(rc::recolor(p, {{"#00FF00", "#222222"}, {"#00ff00", "#333333"}}), 2u);
  EXPECT_EQ(fills(p), (std::vector<std::string>{"#333333", "#111111", "#333333"}));
  // The return value counts files written, not fills changed, so a pair that alters nothing still
  // gives 2.
  EXPECT_EQ(rc::recolor(p, {{"#999999", "#999999"}}), 2u);

  // Invalid pairs only: nothing read or written.
  const std::string stamp = po::stamp(p), eps_stamp = po::stamp(at("r.eps"));
  EXPECT_EQ(rc::recolor(p, {{"red", "#000000"}, {"#000000", "#0000000"}}), 0u);
  // With no usable pair the path is never opened, so even a missing file gives 0 instead of an
  // error.
  EXPECT_EQ(rc::recolor(at("missing.svg"), {}), 0u);
  EXPECT_EQ(po::stamp(p), stamp);
  EXPECT_EQ(po::stamp(at("r.eps")), eps_stamp);
}

TEST_F(Recolor, IconSetOfTheResult) {
  struct Case {
    const char* stem;
    std::vector<std::string> icons;   // rewritten: each with a JPEG
    std::vector<std::string> others;  // left alone
  };
  // Brackets and stars in a stem are plain characters: read as patterns, a[1] would take in
  // a1_01.svg and x* would take in xy_1.svg. The first case shows that letter case is ignored and
  // the underscore is required.
  const Case cases[] = {
      {"a", {"a_01.svg", "A_02.SVG"}, {"b_01.svg", "a01.svg", "a_01.txt"}},
      {"a[1]", {"a[1]_01.svg"}, {"a1_01.svg"}},
      {"x*", {"x*_1.svg"}, {"xy_1.svg"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string doc = document(shapes_of({"#ABCDEF"}), 100, 100);
    const fs::path p = put(std::string(c.stem) + ".svg", doc);
    const std::string folder = std::string(c.stem) + "_ikon/";
    for (const std::string& i : c.icons) {
      put(folder + i, doc);
      put(folder + fs::path(i).stem().string() + ".jpg", "old");
    }
    for (const std::string& o : c.others) put(folder + o, doc);
    // The result counts once and each icon twice, for its SVG and JPEG: two icons give 5.
    EXPECT_EQ(rc::recolor(p, {{"#ABCDEF", "#FEDCBA"}}), 1 + 2 * c.icons.size()) << c.stem;
    for (const std::string& i : c.icons) {
      EXPECT_EQ(fills(at(folder + i)), std::vector<std::string>{"#FEDCBA"}) << i;
      EXPECT_NE(read_bytes(at(folder + fs::path(i).stem().string() + ".jpg")), "old") << i;
    }
    for (const std::string& o : c.others) EXPECT_EQ(read_bytes(at(folder + o)), doc) << o;
  }
}

TEST_F(Recolor, ReadFailureChangesNothing) {
  const std::string doc = document(shapes_of({"#ABCDEF"}), 100, 100);
  // A number too large for a double reads as infinity, which the rebuilt file cannot carry.
  auto endless = [&](const std::string& from, const std::string& to) {
    std::string t = doc;
    const std::size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // Replacing at npos would throw, so a text that is not found is reported above and returned
    // unchanged.
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  const struct {
    const char* what;
    std::string result, icon;
    const char* error;
  } cases[] = {
      {"an icon without viewBox", doc, "<svg></svg>", "no viewBox"},
      {"an endless coordinate in an icon", doc, endless("M10,10", "M1e999,10"),
       "data path berisi angka yang tidak valid"},
      {"an endless side of the result", endless("viewBox=\"0 0 100", "viewBox=\"0 0 1" +
                                                std::string(400, '0')),
       doc, "ukuran artboard tidak valid"},
  };
  for (const auto& c : cases) {
    const fs::path p = put("m.svg", c.result);
    // A sound icon sits beside the faulty one: it must stay untouched too, so nothing may be
    // written until everything has been read and rebuilt.
    put("m_ikon/m_01.svg", doc);
    put("m_ikon/m_02.svg", c.icon);
    try {
      rc::recolor(p, {{"#ABCDEF", "#000000"}});
      ADD_FAILURE() << c.what << ": no error";
    } catch (const core::ValueError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.what;
    }
    EXPECT_EQ(read_bytes(p), c.result) << c.what;
    EXPECT_EQ(read_bytes(at("m_ikon/m_01.svg")), doc) << c.what;
    EXPECT_EQ(read_bytes(at("m_ikon/m_02.svg")), c.icon) << c.what;
  }
}

}  // namespace
