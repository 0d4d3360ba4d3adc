/*
 * Feeds SVG text to read_svg and bare path strings to read_path_data, then compares the shapes,
 * page sizes and error types that come back. doc() builds the small documents from a viewBox,
 * style rules and path elements. The grouping and round-trip tests take their input from build_svg
 * instead, so they tie reader and writer together and can fail through a change in either. The
 * last test turns to very large, unclosed and random input, where the outcome matters more than
 * the exact shapes.
 */
#include "vexel_svg/svg/svgread.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "fixtures.hpp"
#include "vexel_svg/svg/svgwriter.hpp"

using core::Point;
using core::Segment;
using core::Subpath;
using namespace vexel_svg;
using svgtest::poly;
using svgtest::square;

namespace {

// The three parts are pasted in unescaped, so a test can place malformed text exactly where it
// wants it.
std::string doc(const std::string& viewbox, const std::string& style, const std::string& paths) {
  return "<?xml version=\"1.0\"?>\n<svg viewBox=\"" + viewbox + "\">\n<style>" + style +
         "</style>\n" + paths + "</svg>\n";
}

}  // namespace

TEST(SvgRead, ViewBox) {
  for (const char* vb : {"0 0 300 150", "10,20,300,150", " 0, 0 ,300 150 "}) {
    SvgDocument d = read_svg(doc(vb, "", ""));
    EXPECT_EQ(d.width, 300.0) << vb;
    EXPECT_EQ(d.height, 150.0) << vb;
    EXPECT_TRUE(d.shapes.empty());
  }
  // The first viewBox attribute with four numbers counts.
  EXPECT_EQ(read_svg("viewBox=\"a\" viewBox=\"0 0 5 6\"").width, 5.0);
  // The message is part of the contract here, so the exception is caught by hand; FAIL is reached
  // when nothing is thrown.
  try {
    read_svg("<svg width=\"10\"></svg>");
    FAIL();
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "no viewBox");
  }
  // Two points in one number, a lone sign, a lone point and a sign inside a number are refused
  // rather than read in part.
  for (const char* bad : {"0 0 1.2.3 5", "0 0 - 5", "0 0 . 5", "0 0 1-2 5"})
    EXPECT_THROW(read_svg(doc(bad, "", "")), core::ValueError) << bad;
  // viewBox numbers have no exponent form.
  EXPECT_THROW(read_svg(doc("0 0 1e9 1", "", "")), core::ValueError);
}

TEST(SvgRead, ClassRules) {
  std::string style =
      ".st0{fill:#ff0000;}\n"
      ".st1{fill:none;stroke:#1a1a1a;stroke-width:2.5;stroke-linecap:round;}\n"
      ".st2{fill:#00FF00;stroke:#000000;stroke-width:3}\n"
      ".st3{fill:none;stroke:#000000;}\n"
      ".st4{fill-rule:evenodd;clip-rule:evenodd;fill:#0000FF;}\n"
      ".st5 {x-fill:#111111;}\n";
  std::string paths;
  for (int i = 0; i <= 6; ++i)
    paths += "<path class=\"st" + std::to_string(i) + "\" d=\"M0,0h1v1h-1z\"/>\n";
  SvgDocument d = read_svg(doc("0 0 10 10", style, paths));
  // Seven paths give four shapes. st3 has a stroke colour but no width, st5 sets x-fill, which is
  // not fill, and st6 has no rule, so those three drop out; shape 3 therefore comes from st4.
  ASSERT_EQ(d.shapes.size(), 4u);
  EXPECT_EQ(d.shapes[0].fill, "#FF0000");
  EXPECT_EQ(d.shapes[0].stroke, 0.0);
  EXPECT_EQ(d.shapes[1].fill, "#1A1A1A");
  EXPECT_EQ(d.shapes[1].stroke, 2.5);
  // A class with both a fill and a stroke in one rule is read as a filled shape, hence the stroke
  // of 0 below.
  EXPECT_EQ(d.shapes[2].fill, "#00FF00");
  EXPECT_EQ(d.shapes[2].stroke, 0.0);
  EXPECT_EQ(d.shapes[3].fill, "#0000FF");

  // A later rule overwrites only what it sets.
  d = read_svg(doc("0 0 1 1",
                   ".st0{fill:none;stroke:#222222;stroke-width:4}.st0{fill:#333333}",
                   "<path class=\"st0\" d=\"M0,0h1v1z\"/>"));
  ASSERT_EQ(d.shapes.size(), 1u);
  EXPECT_EQ(d.shapes[0].fill, "#333333");
  // The second rule names fill alone, so the width 4 taken from the first rule stays.
  EXPECT_EQ(d.shapes[0].stroke, 4.0);
  // The bad width is an error even though no path uses the class.
  EXPECT_THROW(read_svg(doc("0 0 1 1", ".st0{stroke:#222222;stroke-width:4.4.4}", "")),
               core::ValueError);
}

TEST(SvgRead, GroupsDoNotMatter) {
  std::vector<SvgShape> shapes{SvgShape{"#000000", {square(0, 0, 1)}},
                               SvgShape{"#FFFFFF", {square(2, 2, 1)}}};
  // The groups keep the shapes in their given order; a grouper that reordered them would change
  // the order read back and break the comparison.
  LayerGrouper g = [](const std::vector<SvgShape>&, double, double) {
    return std::vector<LayerGroup>{{"background", {0}}, {"artwork", {1}}};
  };
  EXPECT_EQ(read_svg(build_svg(shapes, 5, 5, GENERATOR, true, g)).shapes,
            read_svg(build_svg(shapes, 5, 5, GENERATOR, false)).shapes);
}

TEST(SvgRead, PathData) {
  // z adds a line back to the start unless the point is already there, within a tolerance that
  // accepts 0.0000005. A move followed by another move leaves an empty subpath, but a trailing
  // move leaves nothing. Further pairs after M are lines, Q becomes two lines through its control
  // point, and drawing after z starts a new subpath at the closed one's start.
  struct Case {
    const char* d;
    std::vector<Subpath> want;
  } cases[] = {
      {"M0,0L10,0L10,10z", {poly({0, 0}, {{10, 0}, {10, 10}, {0, 0}})}},
      {"M0,0L10,0L0,0z", {poly({0, 0}, {{10, 0}, {0, 0}})}},
      {"M0,0L10,0L0.0000005,0z", {poly({0, 0}, {{10, 0}, {0.0000005, 0}})}},
      {"M5,5z", {Subpath{{5, 5}, {}}}},
      {"M0,0M5,5L6,6", {Subpath{{0, 0}, {}}, poly({5, 5}, {{6, 6}})}},
      {"M1,1L2,2M7,7", {poly({1, 1}, {{2, 2}})}},
      {"M1,2 3,4 5,6", {poly({1, 2}, {{3, 4}, {5, 6}})}},
      {"m1,2 3,4", {poly({1, 2}, {{4, 6}})}},
      {"L10,10", {poly({0, 0}, {{10, 10}})}},
      {"M1,1h2v2zh5", {poly({1, 1}, {{3, 1}, {3, 3}, {1, 1}}), poly({1, 1}, {{6, 1}})}},
      {"M0,0Q5,5,10,10", {poly({0, 0}, {{5, 5}, {10, 10}})}},
      {"M1.5.5-2e1,3", {poly({1.5, 0.5}, {{-20, 3}})}},
      {"M10,20c1,2,3,4,5,6 1,1,1,1,1,1H0V0", {Subpath{{10, 20},
        {Segment::cubic({11, 22}, {13, 24}, {15, 26}), Segment::cubic({16, 27}, {16, 27}, {16, 27}),
         Segment::line({0, 27}), Segment::line({0, 0})}}}},
      {"M0 0C1 2 3 4 5 6", {Subpath{{0, 0}, {Segment::cubic({1, 2}, {3, 4}, {5, 6})}}}},
      {"", {}},
      {"z", {}},
  };
  // Numbers may touch: "1.5.5-2e1,3" reads as 1.5, 0.5, -20 and 3. A repeated c group counts from
  // the end of the previous one, so 1,1 after (15, 26) gives (16, 27).
  for (auto& c : cases) EXPECT_EQ(read_path_data(c.d), c.want) << c.d;
}

TEST(SvgRead, MalformedPathData) {
  // The error type tells the cases apart: numbers without a command give KeyError, data that runs
  // out gives IndexError, and a letter where a number is due gives ValueError.
  EXPECT_THROW(read_path_data("5 5"), core::KeyError);
  EXPECT_THROW(read_path_data("M0,0z 5 5"), core::KeyError);
  EXPECT_THROW(read_path_data("M10"), core::IndexError);
  EXPECT_THROW(read_path_data("M0,0C1,2,3,4,5"), core::IndexError);
  EXPECT_THROW(read_path_data("M 10 L 20 30"), core::ValueError);
  // Errors of the data reach read_svg's caller; a path of a class without a rule is skipped.
  EXPECT_THROW(read_svg(doc("0 0 1 1", ".st0{fill:#000000}", "<path class=\"st0\" d=\"M10\"/>")),
               core::IndexError);
  EXPECT_TRUE(read_svg(doc("0 0 1 1", "", "<path class=\"st9\" d=\"M0,0h1v1z\"/>")).shapes.empty());
  // A lone move yields no subpath, so the path makes no shape although its class has a fill.
  EXPECT_TRUE(read_svg(doc("0 0 1 1", ".st0{fill:#000000}", "<path class=\"st0\" d=\"M0,0\"/>"))
                  .shapes.empty());
}

TEST(SvgRead, HugeNumbersReadAsInfinityAndTheWriterRefusesThem) {
  auto subs = read_path_data("M0,0L1e999,0L0,-1e999z");
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_TRUE(std::isinf(subs[0].segs[0].p.x));
  EXPECT_EQ(read_path_data("M1e-999,0h1").at(0).start.x, 0.0);
  SvgDocument d = read_svg(doc("0 0 1 1", ".st0{fill:#000000}",
                               "<path class=\"st0\" d=\"M0,0L1e999,0L0,1z\"/>"));
  // Reading lets the infinity through; it is refused when the coordinate has to be turned into
  // hundredths.
  EXPECT_THROW(build_svg(d.shapes, d.width, d.height), core::OverflowError);
}

TEST(SvgRead, RoundTripsTheWritersDocuments) {
  core::Random rng;
  std::vector<SvgShape> shapes;
  for (int k = 0; k < 30; ++k) {
    Subpath sp{{rng.below(10000) / 100.0, rng.below(10000) / 100.0}, {}};
    // Tracks the end of the previous segment, so that the cubics leave horizontally from it.
    Point cur = sp.start;
    for (int s = 0; s < 12; ++s) {
      Point p{rng.below(10000) / 100.0, rng.below(10000) / 100.0};
      if (s % 3 == 0)
        sp.segs.push_back(Segment::cubic({rng.below(10000) / 100.0, cur.y}, {p.x, cur.y}, p));
      else
        sp.segs.push_back(Segment::line(p));
      cur = p;
    }
    // The closing line is written out, so the z read back adds no segment and the counts below
    // agree.
    sp.segs.push_back(Segment::line(sp.start));
    char fill[8];
    std::snprintf(fill, sizeof fill, "#%02X%02X%02X", unsigned(rng.below(256)),
                  unsigned(rng.below(256)), unsigned(rng.below(256)));
    std::vector<Subpath> subs{sp};
    // A second subpath brings the even-odd class into play, and every fifth shape is stroked, so
    // the three kinds of class all occur.
    if (k % 4 == 1) subs.push_back(square(1, 1, 3));
    shapes.emplace_back(fill, subs, k % 5 == 2 ? 1.5 : 0.0);
  }
  std::string svg = build_svg(shapes, 100, 100, GENERATOR, false);
  SvgDocument d = read_svg(svg);
  EXPECT_EQ(d.width, 100.0);
  ASSERT_EQ(d.shapes.size(), shapes.size());
  // Coordinates on hundredths come back within rounding of the relative sums, and writing
  // what was read gives the same document.
  EXPECT_EQ(build_svg(d.shapes, d.width, d.height, GENERATOR, false), svg);
  // Fills were made in upper case, the form the writer uses, so they can be compared directly.
  // Points are compared for the first subpath alone; the text comparison above covers the rest.
  for (size_t i = 0; i < shapes.size(); ++i) {
    EXPECT_EQ(d.shapes[i].fill, shapes[i].fill);
    EXPECT_EQ(d.shapes[i].stroke, shapes[i].stroke);
    ASSERT_EQ(d.shapes[i].subpaths.size(), shapes[i].subpaths.size());
    const Subpath& a = d.shapes[i].subpaths[0];
    const Subpath& b = shapes[i].subpaths[0];
    EXPECT_NEAR(a.start.x, b.start.x, 1e-9);
    ASSERT_EQ(a.segs.size(), b.segs.size());
    for (size_t s = 0; s < a.segs.size(); ++s) {
      EXPECT_EQ(a.segs[s].kind, b.segs[s].kind);
      EXPECT_NEAR(a.segs[s].p.x, b.segs[s].p.x, 1e-6);
      EXPECT_NEAR(a.segs[s].p.y, b.segs[s].p.y, 1e-6);
    }
  }
}

TEST(SvgRead, LargeAndHostileInputs) {
  // Five megabytes of path data in one element.
  std::string d = "M0,0";
  while (d.size() < 5'000'000) d += "h1.25v-0.5l3,4c1,2,3,4,5,6";
  d += "z";
  std::string text = doc("0 0 10 10", ".st0{fill:#000000;}", "<path class=\"st0\" d=\"" + d + "\"/>");
  SvgDocument r = read_svg(text);
  ASSERT_EQ(r.shapes.size(), 1u);
  // Each repeat has 26 characters and four segments, so five million characters give about 769,000
  // segments.
  EXPECT_GT(r.shapes[0].subpaths[0].segs.size(), 700'000u);

  // Unclosed constructs repeated many times stay linear and fail cleanly or read nothing.
  std::string open_rules = "viewBox=\"0 0 1 1\"";
  for (int i = 0; i < 200'000; ++i) open_rules += ".st1{fill:#000000;";
  EXPECT_TRUE(read_svg(open_rules).shapes.empty());
  std::string open_paths = "viewBox=\"0 0 1 1\"";
  for (int i = 0; i < 200'000; ++i) open_paths += "<path class=\"st1\" d=\"M0,0";
  EXPECT_TRUE(read_svg(open_paths).shapes.empty());
  std::string entities =
      "<!DOCTYPE x [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
      "<svg viewBox=\"0 0 2 2\"><style>.st0{fill:#000000}</style>"
      "<path class=\"st0\" d=\"&b;M0,0h1v1z\"/></svg>";
  EXPECT_EQ(read_svg(entities).shapes.size(), 1u);

  // Random bytes never crash: either a result or one of the documented errors.
  core::Random rng;
  const std::string alphabet = "Mmz0123456789.-e,<>\"=/ {}:#stpahcldviewBox\n";
  for (int k = 0; k < 300; ++k) {
    std::string t = "viewBox=\"0 0 1 1\" .st0{fill:#000000}<path class=\"st0\" d=\"";
    size_t n = rng.below(400);
    // Odd rounds draw from characters of the grammar to get deep into the parser, even rounds use
    // arbitrary bytes. The d attribute is closed only if a random quote turns up.
    for (size_t i = 0; i < n; ++i)
      t += k % 2 ? alphabet[rng.below(alphabet.size())] : static_cast<char>(rng.below(256));
    try {
      // Catching core::Error alone is the point: an exception of another kind escapes and fails
      // the test.
      read_svg(t);
    } catch (const core::Error&) {
    }
  }
}
