/*
 * Tests the SVG writer from the bottom up: numbers in hundredths, then path commands, wrapped path
 * data and whole documents compared byte for byte. Coordinates are rounded to hundredths before
 * they are compared, merged or written, which is why many cases sit just beside a half step. The
 * later tests generate random shapes and compare build_svg under several thread budgets with
 * plain_svg, a simple sequential writer kept in this test. The last one fixes which error surfaces
 * when several shapes are bad, so that the result does not depend on the thread count.
 */
#include "vexel_svg/svg/svgwriter.hpp"
#include "vexel_svg/svg/svgwriter_detail.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "fixtures.hpp"
#include "../thread_budget.hpp"

using core::Point;
using core::Segment;
using core::Subpath;
using namespace vexel_svg;
using svgtest::poly;
using svgtest::square;

namespace {

// Joins the commands without line wrapping, so merging and closing can be tested apart from the
// wrap width.
std::string tokens(const CommandList& cmds) {
  std::string t;
  for (const PathCommand& c : cmds) t += command_token(c);
  return t;
}

// Stops before the viewBox line, the first one that depends on the page size; the tests append the
// rest themselves.
const char* kHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<!-- Generator: nimbalVector image trace -->\n"
    "<svg version=\"1.1\" id=\"Layer_1\" xmlns=\"http://www.w3.org/2000/svg\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" x=\"0px\" y=\"0px\"\n";

}  // namespace

TEST(PathNumbers, QuantiseRoundsHalfToEvenOnTheProduct) {
  // 0.125 gives 12.5 and goes to the even 12, 0.375 gives 37.5 and goes to 38. In binary 1.005 *
  // 100 is slightly less than 100.5, so it gives 100: the rounding applies to the product, not to
  // the decimal text.
  struct { double v; int64_t q; } cases[] = {
      {0.125, 12}, {0.375, 38}, {-0.125, -12}, {-0.005, 0}, {1.005, 100}, {12.0, 1200}};
  for (auto c : cases) EXPECT_EQ(hundredths(c.v), c.q) << c.v;
  EXPECT_THROW(hundredths(std::nan("")), core::ValueError);
  EXPECT_THROW(hundredths(std::numeric_limits<double>::infinity()), core::OverflowError);
  // Finite, but its hundredths do not fit an int64_t, so it must be refused before the conversion.
  EXPECT_THROW(hundredths(1e300), core::OverflowError);
}

TEST(PathNumbers, NumberTextAndJoin) {
  // Trailing zeros go, so 1250 is 12.5 and 100000 is 1000. The smallest int64_t is included
  // because its magnitude has no int64_t value and a plain negation would overflow.
  struct { int64_t h; const char* s; } cases[] = {
      {0, "0"},       {7, "0.07"}, {50, "0.5"}, {1205, "12.05"}, {1250, "12.5"},
      {100000, "1000"}, {-5, "-0.05"}, {-100, "-1"},
      {std::numeric_limits<int64_t>::min(), "-92233720368547758.08"}};
  for (auto c : cases) EXPECT_EQ(hundredths_text(c.h), c.s) << c.h;
  // A minus sign separates by itself, so a comma is written only before a number without one.
  EXPECT_EQ(_join({"1", "-2", "3.5", "-0.05"}), "1-2,3.5-0.05");
  EXPECT_EQ(_join({"7"}), "7");
}

TEST(PathNumbers, Collinear) {
  // The vectors are steps in hundredths. For (1000, 0) and (1000, 2) the middle point lies about 1
  // off the straight line between the ends, for (1000, 3) about 1.5, which is too much. A step
  // straight back does not count as collinear. The dot product of the last pair is near 2 to the
  // power 124, beyond 64 bits.
  struct { std::array<int64_t, 2> a, b; bool r; } cases[] = {
      {{1000, 0}, {1000, 2}, true},   {{1000, 0}, {1000, 3}, false},
      {{100, 0}, {-100, 0}, false},   {{2000, 1}, {2000, -1}, true},
      {{0, 5}, {5, 0}, false},        {{INT64_MAX / 2, 1}, {INT64_MAX / 2, 1}, true}};
  for (auto c : cases) EXPECT_EQ(_collinear(c.a, c.b), c.r) << c.a[0] << "," << c.a[1];
}

TEST(PathCommands, MergingDroppingAndClosing) {
  // In the second case h1 and h1 merge to h2, v0.5 and v1 to v1.5, and the repeated point
  // vanishes. A reversal such as h5h-3 has to stay, since merging it would lose the far end. The
  // bend of 0.01 at the middle of a 40 unit line is dropped. The tiny cubic rounds onto its start
  // in all its points and disappears.
  struct { Subpath sp; bool closed; const char* toks; } cases[] = {
      {square(0, 0, 10), true, "M0,0h10v10h-10v-10z"},
      {poly({0, 0}, {{1, 0}, {2, 0}, {3, 0.5}, {3, 1}, {3, 2}, {3, 2}, {2, 2}}), true,
       "M0,0h2l1,0.5v1.5h-1z"},
      {poly({0, 0}, {{5, 0}, {2, 0}}), false, "M0,0h5h-3"},
      {poly({0, 0}, {{20, 0.01}, {40, 0}}), false, "M0,0l40,0"},
      {Subpath{{1, 1}, {Segment::cubic({1.001, 1}, {1, 1.002}, {1.004, 1}),
                         Segment::line({2, 1}), Segment::line({3, 1})}},
       true, "M1,1h2z"},
      {Subpath{{0, 0}, {Segment::cubic({1, 0}, {2, 1}, {3, 1})}}, false, "M0,0c1,0,2,1,3,1"},
  };
  for (auto& c : cases) EXPECT_EQ(tokens(path_commands(c.sp.start, c.sp.segs, c.closed)), c.toks);
}

TEST(PathCommands, DrawableNeedsAreaOrCurve) {
  EXPECT_FALSE(drawable({0, 0}, {Segment::line({5, 5})}));
  // Two lines are enough, because the implied edge back to the start closes a triangle.
  EXPECT_TRUE(drawable({0, 0}, {Segment::line({5, 0}), Segment::line({5, 5})}));
  // A cubic counts even when its control points lie on one line; no area is worked out for it.
  EXPECT_TRUE(drawable({0, 0}, {Segment::cubic({1, 0}, {2, 0}, {3, 0})}));
  EXPECT_FALSE(drawable({0, 0}, {}));
  EXPECT_FALSE(drawable({0, 0}, {Segment::line({0, 0}), Segment::line({0.001, 0})}));
}

TEST(PathData, FilledAndStrokedSubpaths) {
  Subpath diag = poly({0, 0}, {{1, 1}});
  // The last argument selects stroked output: a single line is visible as a stroke but has no area
  // to fill, so the next call, without the flag, returns nothing.
  EXPECT_EQ(path_data({diag}, 100, true), "M0,0l1,1");
  EXPECT_EQ(path_data({diag}), "");
  // A stroked segment that rounds onto its start still leaves a closed point, unlike a subpath
  // without segments, which writes nothing.
  EXPECT_EQ(path_data({poly({0, 0}, {{0, 0}})}, 100, true), "M0,0z");
  EXPECT_EQ(path_data({Subpath{{0, 0}, {}}}, 100, true), "");
  EXPECT_EQ(path_data({square(0, 0, 10), diag, square(20, 0, 1)}),
            "M0,0h10v10h-10v-10zM20,0h1v1h-1v-1z");
}

TEST(PathData, WrapsWholeTokens) {
  std::vector<Subpath> six;
  for (int i = 0; i < 6; ++i) six.push_back(poly({double(i), 0}, {{i + 1.0, 0}, {i + 1.0, 1}, {double(i), 1}}));
  // Three squares of 12 characters and "M3,0" make exactly 40, so the limit is inclusive and the
  // next token opens a new line.
  std::string d = path_data(six, 40);
  std::string first = d.substr(0, d.find('\n'));
  EXPECT_EQ(first, "M0,0h1v1h-1zM1,0h1v1h-1zM2,0h1v1h-1zM3,0");
  EXPECT_EQ(d.substr(first.size(), 5), "\n\t\th1");
  // A token longer than the wrap width stands alone.
  EXPECT_EQ(path_data({square(0, 0, 10)}, 3), "M0,0\n\t\th10\n\t\tv10\n\t\th-10\n\t\tv-10\n\t\tz");
}

TEST(SubpathTests, ClosedPruneAndAnchors) {
  EXPECT_FALSE(is_closed({3, 4}, {}));
  // The end is compared on hundredths: 10.004 rounds to 10.00 and meets the start, 10.006 rounds
  // to 10.01 and does not.
  EXPECT_TRUE(is_closed({10, 5}, {Segment::line({0, 0}), Segment::line({10.004, 5})}));
  EXPECT_FALSE(is_closed({10, 5}, {Segment::line({0, 0}), Segment::line({10.006, 5})}));
  EXPECT_TRUE(is_closed(square(0, 0, 10).start, square(0, 0, 10).segs));

  std::vector<Subpath> none{poly({0, 0}, {{0, 0}, {0, 0}}), poly({0, 0}, {{5, 5}})};
  EXPECT_TRUE(prune_subpaths({}).empty());
  EXPECT_TRUE(prune_subpaths(none).empty());
  // Pruning returns a new list and leaves its argument as it was; the entries are used again in
  // `mixed`.
  EXPECT_EQ(none.size(), 2u);
  std::vector<Subpath> mixed{none[0], square(0, 0, 10), none[1], square(1, 1, 2)};
  EXPECT_EQ(prune_subpaths(mixed), (std::vector<Subpath>{mixed[1], mixed[3]}));

  EXPECT_EQ(count_anchors({}), 0);
  EXPECT_EQ(count_anchors(none), 0);
  // The fourth segment ends on the start, so the square has four anchors, not five; undrawable
  // subpaths add none.
  EXPECT_EQ(count_anchors({square(0, 0, 10)}), 4);
  EXPECT_EQ(count_anchors(mixed), 8);
}

TEST(BuildSvg, EmptyDocumentIsByteExact) {
  std::string expect = std::string(kHead) +
      "\t viewBox=\"0 0 1024 768.5\" style=\"enable-background:new 0 0 1024 768.5;\" "
      "xml:space=\"preserve\">\n</svg>\n";
  // Without shapes there is no style block at all, not an empty one.
  EXPECT_EQ(build_svg({}, 1024, 768.5), expect);
  // Shapes that prune to nothing leave the same document.
  EXPECT_EQ(build_svg({SvgShape{"#FF0000", {poly({0, 0}, {{1, 1}})}}, SvgShape{"#00FF00"}},
                      1024, 768.5, GENERATOR, true),
            expect);
}

TEST(BuildSvg, ClassesByFirstUse) {
  std::vector<SvgShape> shapes{
      SvgShape{"#aa0000", {square(0, 0, 1)}},
      SvgShape{"#00FF00", {poly({0, 0}, {{1, 1}})}},  // not drawable: no class consumed
      SvgShape{"#BB0000", {square(0, 0, 1)}},
      SvgShape{"#AA0000", {square(0, 0, 1)}},
      SvgShape{"#AA0000", {square(0, 0, 1), square(5, 5, 1)}},
      SvgShape{"#123456", {poly({0, 0}, {{3, 0}})}, 2.004},
      SvgShape{"#123456", {}, 2.0},  // no subpaths: not written
      SvgShape{"#123456", {Subpath{{0, 0}, {}}}, 2.0},  // kept, empty data
      SvgShape{"#123456", {poly({0, 0}, {{0, 0.001}})}, 2.0},  // rounds onto its start
  };
  // Fills are put in upper case before classes are matched, so the first and fourth shapes share
  // st0. The same red with two subpaths needs the even-odd rule and becomes st2. The width 2.004
  // is written as 2, so it shares st3 with the shapes of width 2.0.
  std::string svg = build_svg(shapes, 10, 10, GENERATOR, false);
  std::string expect = std::string(kHead) +
      "\t viewBox=\"0 0 10 10\" style=\"enable-background:new 0 0 10 10;\" "
      "xml:space=\"preserve\">\n"
      "<style type=\"text/css\">\n"
      "\t.st0{fill:#AA0000;}\n"
      "\t.st1{fill:#BB0000;}\n"
      "\t.st2{fill-rule:evenodd;clip-rule:evenodd;fill:#AA0000;}\n"
      "\t.st3{fill:none;stroke:#123456;stroke-width:2;stroke-linecap:round;"
      "stroke-linejoin:round;stroke-miterlimit:10;}\n"
      "</style>\n"
      "<path class=\"st0\" d=\"M0,0h1v1h-1v-1z\"/>\n"
      "<path class=\"st1\" d=\"M0,0h1v1h-1v-1z\"/>\n"
      "<path class=\"st0\" d=\"M0,0h1v1h-1v-1z\"/>\n"
      "<path class=\"st2\" d=\"M0,0h1v1h-1v-1zM5,5h1v1h-1v-1z\"/>\n"
      "<path class=\"st3\" d=\"M0,0h3\"/>\n"
      "<path class=\"st3\" d=\"\"/>\n"
      "<path class=\"st3\" d=\"M0,0z\"/>\n"
      "</svg>\n";
  EXPECT_EQ(svg, expect);
}

TEST(BuildSvg, GroupsIndentMembersAndFollowTheGrouper) {
  // The zigzag has no lines to merge and is long enough to wrap, which the indent check below
  // needs.
  Subpath big = poly({0, 0}, {});
  for (int i = 1; i <= 40; ++i) big.segs.push_back(Segment::line({double(i), double(i % 2) * i}));
  std::vector<SvgShape> shapes{SvgShape{"#000000", {square(0, 0, 1)}},
                               SvgShape{"#111111", {big}},
                               SvgShape{"#222222", {square(2, 2, 1)}}};
  size_t calls = 0;
  LayerGrouper grouper = [&](const std::vector<SvgShape>& kept, double w, double h) {
    ++calls;
    EXPECT_EQ(kept.size(), 3u);
    EXPECT_EQ(w, 30.0);
    EXPECT_EQ(h, 20.0);
    // The second group names shape 2 before shape 1. Paths follow this order, while class numbers
    // keep the order of the shapes, so st2 appears before st1 in the body.
    return std::vector<LayerGroup>{{"background", {0}}, {"object-1", {2, 1}}};
  };
  std::string svg = build_svg(shapes, 30, 20, GENERATOR, true, grouper);
  EXPECT_EQ(calls, 1u);
  // The 9 skips "</style>" and its newline, so the body starts at the first group.
  std::string body = svg.substr(svg.find("</style>\n") + 9);
  std::string d1 = path_data({big});
  ASSERT_NE(d1.find('\n'), std::string::npos);
  std::string d1g;
  // Inside a group the wrapped lines of the path data take one more tab as well, not just the path
  // element.
  for (char c : d1) d1g += c == '\n' ? std::string("\n\t") : std::string(1, c);
  EXPECT_EQ(body,
            "<g id=\"background\">\n\t<path class=\"st0\" d=\"M0,0h1v1h-1v-1z\"/>\n</g>\n"
            "<g id=\"object-1\">\n\t<path class=\"st2\" d=\"M2,2h1v1h-1v-1z\"/>\n"
            "\t<path class=\"st1\" d=\"" + d1g + "\"/>\n</g>\n</svg>\n");
  EXPECT_NE(body.find("\n\t\t\t"), std::string::npos);

  // Grouping off, or a single shape, writes no group element and does not ask for groups.
  EXPECT_EQ(build_svg(shapes, 30, 20, GENERATOR, false, grouper).find("<g "), std::string::npos);
  EXPECT_EQ(build_svg({shapes[0]}, 30, 20, GENERATOR, true, grouper).find("<g "),
            std::string::npos);
  // Still 1 after two more documents, so the grouper was not called for either of them.
  EXPECT_EQ(calls, 1u);
}

TEST(BuildSvg, RejectsBadInputSafely) {
  std::vector<SvgShape> two{SvgShape{"#000000", {square(0, 0, 1)}},
                            SvgShape{"#FFFFFF", {square(0, 0, 1)}}};
  auto groups_of = [](std::vector<LayerGroup> g) {
    return [g](const std::vector<SvgShape>&, double, double) { return g; };
  };
  // The groups must hold every written shape exactly once: here index 5 is out of range, then
  // shape 0 comes twice, and last shape 0 is left out.
  EXPECT_THROW(build_svg(two, 1, 1, GENERATOR, true, groups_of({{"a", {0, 5}}})),
               core::ValueError);
  EXPECT_THROW(build_svg(two, 1, 1, GENERATOR, true, groups_of({{"a", {0, 0}}})),
               core::ValueError);
  EXPECT_THROW(build_svg(two, 1, 1, GENERATOR, true, groups_of({{"a", {1}}})), core::ValueError);
  // A group name from outside cannot break out of its attribute.
  std::string svg = build_svg(two, 1, 1, GENERATOR, true, groups_of({{"a\"><x y='1'>&", {0, 1}}}));
  EXPECT_NE(svg.find("<g id=\"a&quot;&gt;&lt;x y=&apos;1&apos;&gt;&amp;\">"), std::string::npos);

  // A fill goes straight into the style text, so the whole string has to be a hash and six hex
  // digits; a valid beginning is not enough.
  for (const char* bad : {"#F00", "red", "#GG0000", "#FF0000\"/><script", "FF00001"})
    EXPECT_THROW(build_svg({SvgShape{bad, {square(0, 0, 1)}}}, 1, 1), core::ValueError) << bad;

  // XML comments may not contain two hyphens in a row, so the second of each pair is written as a
  // character reference, and the newline becomes one too.
  std::string g = build_svg({}, 1, 1, "x --> <svg onload=1>\n<!--");
  EXPECT_NE(g.find("<!-- Generator: x -&#45;&gt; &lt;svg onload=1&gt;&#10;&lt;!-&#45; -->\n"),
            std::string::npos);
  EXPECT_THROW(build_svg({}, std::numeric_limits<double>::infinity(), 1), core::OverflowError);
  EXPECT_THROW(build_svg({SvgShape{"#000000", {poly({0, 0}, {{1e300, 0}, {0, 1}})}}}, 1, 1),
               core::OverflowError);
}

namespace {

// The document build_svg writes, made one shape at a time with a linear class table: the plain
// reading of the writer's contract that the shape-parallel writer must match byte for byte.
std::string plain_svg(const std::vector<SvgShape>& shapes, double width, double height,
                      const LayerGrouper& grouper) {
  std::vector<SvgShape> kept;
  for (const SvgShape& s : shapes) {
    // Stroked shapes keep their subpaths unpruned, since a line without area still shows as a
    // stroke.
    SvgShape c{s.fill, s.stroke > 0 ? s.subpaths : prune_subpaths(s.subpaths), s.stroke};
    if (!c.subpaths.empty()) kept.push_back(c);
  }
  // The position in `classes` is the class number, `styles` holds the matching rule lines, and
  // `paths` has one entry per kept shape, so group indices address it directly.
  std::vector<std::string> classes, styles, paths;
  for (const SvgShape& s : kept) {
    const std::string fill = detail::checked_fill(s.fill);
    std::string style, data;
    if (s.stroke > 0) {
      // The finished style text is the key of the class, so widths that round to the same
      // hundredths share one.
      style = "{fill:none;stroke:" + fill + ";stroke-width:" + hundredths_text(hundredths(s.stroke)) +
              ";stroke-linecap:round;stroke-linejoin:round;stroke-miterlimit:10;}";
      data = path_data(s.subpaths, 100, true);
    } else {
      style = std::string("{") + (s.subpaths.size() > 1 ? "fill-rule:evenodd;clip-rule:evenodd;" : "") +
              "fill:" + fill + ";}";
      data = path_data(s.subpaths);
    }
    // An unknown style gives k == classes.size(), which is just the number it gets when it is
    // appended.
    std::size_t k = std::find(classes.begin(), classes.end(), style) - classes.begin();
    if (k == classes.size()) {
      classes.push_back(style);
      styles.push_back("\t.st" + std::to_string(k) + style + "\n");
    }
    paths.push_back("<path class=\"st" + std::to_string(k) + "\" d=\"" + data + "\"/>");
  }
  std::string body;
  if (kept.size() > 1 && grouper) {
    for (const LayerGroup& g : grouper(kept, width, height)) {
      // The name goes in unescaped, so groupers used with this function must return plain names.
      body += "<g id=\"" + g.first + "\">\n";
      for (std::size_t i : g.second) {
        body += "\t";
        for (char c : paths[i]) body += c == '\n' ? std::string("\n\t") : std::string(1, c);
        body += "\n";
      }
      body += "</g>\n";
    }
  } else {
    for (const std::string& p : paths) body += p + "\n";
  }
  const std::string W = hundredths_text(hundredths(width)), H = hundredths_text(hundredths(height));
  return std::string(kHead) + "\t viewBox=\"0 0 " + W + " " + H +
         "\" style=\"enable-background:new 0 0 " + W + " " + H + ";\" xml:space=\"preserve\">\n" +
         (styles.empty() ? "" : "<style type=\"text/css\">\n" + [&] {
           std::string t;
           for (const std::string& l : styles) t += l;
           return t;
         }() + "</style>\n") +
         body + "</svg>\n";
}

// Many shapes of few fills, filled and stroked, some drawing nothing, with outlines long
// enough to wrap.
std::vector<SvgShape> random_shapes(int n, uint64_t seed) {
  core::Random rnd(seed);
  // Two spellings of the same red must end up in one class.
  const char* fills[] = {"#aa0000", "#AA0000", "#00ff00", "#123456", "#FEDCBA", "#000000"};
  std::vector<SvgShape> shapes;
  for (int i = 0; i < n; ++i) {
    std::vector<Subpath> subs;
    const int parts = static_cast<int>(rnd.below(4));  // 0: no subpaths at all
    for (int p = 0; p < parts; ++p) {
      Subpath sp = poly({rnd.uniform() * 100, rnd.uniform() * 100}, {});
      // About one outline in five has a single segment; if that is a line, a filled shape loses
      // the subpath to pruning.
      const int segs = rnd.below(5) == 0 ? 1 : 2 + static_cast<int>(rnd.below(60));
      for (int k = 0; k < segs; ++k) {
        const Point q{rnd.uniform() * 100, rnd.uniform() * 100};
        sp.segs.push_back(rnd.below(3) ? Segment::line(q)
                                       : Segment::cubic({q.x + 1, q.y}, {q.x, q.y + 1}, q));
      }
      subs.push_back(std::move(sp));
    }
    // About a quarter are stroked, with a width of 0.5, 1.5 or 2.5.
    const double stroke = rnd.below(4) == 0 ? 0.5 + static_cast<double>(rnd.below(3)) : 0.0;
    shapes.push_back(SvgShape{fills[rnd.below(6)], std::move(subs), stroke});
  }
  return shapes;
}

}  // namespace

TEST(BuildSvg, ShapesWrittenSideBySideMatchThePlainDocument) {
  // The guard has to exist before the loops below change the thread budget.
  const test_threads::RestoreBudget restore;
  const LayerGrouper odd_even = [](const std::vector<SvgShape>& kept, double, double) {
    std::vector<LayerGroup> g{{"odd", {}}, {"even", {}}};
    // Runs backwards, so with five kept shapes "odd" gets 3, 1 and "even" gets 4, 2, 0. The
    // descending order shows that the output follows the groups and not the shapes.
    for (std::size_t i = kept.size(); i-- > 0;) g[i % 2 == 0].second.push_back(i);
    return g;
  };
  for (int n : {0, 1, 2, 63, 700}) {
    const std::vector<SvgShape> shapes = random_shapes(n, 17 + n);
    // The empty grouper makes plain_svg list its paths without groups.
    for (const LayerGrouper& grouper : {LayerGrouper{}, odd_even}) {
      // Worked out once per grouping and used for each thread count, so the runs are also compared
      // with one another.
      const std::string expect = plain_svg(shapes, 100, 80.5, grouper);
      for (int threads : {1, 3, 8}) {
        core::set_thread_budget(threads);
        EXPECT_EQ(build_svg(shapes, 100, 80.5, GENERATOR, true, grouper), expect)
            << n << " shapes, " << threads << " threads, grouped " << bool(grouper);
      }
    }
  }
}

TEST(BuildSvg, TheFirstErrorOfAPlainRunIsRaised) {
  const test_threads::RestoreBudget restore;
  // The hundredths of 1e300 do not fit an int64_t, so reading this outline raises OverflowError.
  const Subpath too_far = poly({0, 0}, {{1e300, 0}, {0, 1}});
  const LayerGrouper failing = [](const std::vector<SvgShape>&, double, double) -> std::vector<LayerGroup> {
    throw std::runtime_error("grouper");
  };
  for (int threads : {1, 8}) {
    core::set_thread_budget(threads);
    std::vector<SvgShape> shapes = random_shapes(500, 5);
    // Pruning comes before any fill is read: a late unwritable outline wins over an early bad fill.
    shapes[3].fill = "#GG0000";
    // Shape 3 becomes a filled square so that it surely survives pruning and its bad fill gets
    // read.
    shapes[3].subpaths = {square(0, 0, 1)};
    shapes[3].stroke = 0;
    shapes[480] = SvgShape{"#000000", {too_far}};
    EXPECT_THROW(build_svg(shapes, 1, 1, GENERATOR, true, failing), core::OverflowError) << threads;
    // Among the written shapes, the first one's error; the grouping's only after all of them.
    shapes[480] = SvgShape{"#000000", {too_far}, 1e300};
    EXPECT_THROW(build_svg(shapes, 1, 1, GENERATOR, true, failing), core::ValueError) << threads;
    shapes[3].fill = "#000000";
    // Shape 3 is good again, which leaves shape 480 with both a width and an outline that cannot
    // be written.
    EXPECT_THROW(build_svg(shapes, 1, 1, GENERATOR, true, failing), core::OverflowError) << threads;
    shapes[480].stroke = 1;
    // The width is now fine, so the error comes from the path data.
    EXPECT_THROW(build_svg(shapes, 1, 1, GENERATOR, true, failing), core::OverflowError) << threads;
    shapes[480] = SvgShape{"#000000", {square(0, 0, 1)}};
    // Once all shapes can be written, the grouper is reached and its own exception comes through
    // unchanged.
    EXPECT_THROW(build_svg(shapes, 1, 1, GENERATOR, true, failing), std::runtime_error) << threads;
  }
}
