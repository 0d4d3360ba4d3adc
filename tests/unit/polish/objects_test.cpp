/*
 * Checks how a shape is divided into separate objects, and then, one by one, the outline
 * measurements, the inside, probe and crossing tests and the path data parser. The splitting tests
 * compare lists of input indexes, which members derives from the returned objects, so they fix
 * both which outlines belong together and the order in which they come back. The polygon tests
 * pass either outlines flattened by _poly or hand-written rings to the other helpers.
 */
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "fixture.hpp"
#include "vexel_svg/polish/objects_detail.hpp"

namespace {

using namespace polish_test;
namespace po = vexel_svg::polish;

// Which input subpaths each object holds, by index.
std::vector<std::vector<int>> members(const std::vector<SvgShape>& parts, const SvgShape& sh) {
  // Subpaths are looked up by value, so the subpaths of one case must all differ. One that is not
  // in the input gets the index past the end, such as 2 for a shape of two, which no expected list
  // contains.
  std::vector<std::vector<int>> out;
  for (const SvgShape& p : parts) {
    EXPECT_EQ(p.fill, sh.fill);
    EXPECT_EQ(p.stroke, sh.stroke);
    std::vector<int> idx;
    for (const Subpath& s : p.subpaths) {
      auto it = std::find(sh.subpaths.begin(), sh.subpaths.end(), s);
      idx.push_back(int(it - sh.subpaths.begin()));
    }
    out.push_back(idx);
  }
  return out;
}

TEST(SplitShape, OuterOutlinesCarryTheirOwnHoles) {
  const Subpath outer = rect(0, 0, 100, 100), hole = rect(20, 20, 80, 80, true),
                island = rect(30, 30, 70, 70), inner_hole = rect(40, 40, 60, 60, true);
  struct Case {
    const char* name;
    std::vector<Subpath> subs;
    double stroke;
    std::vector<std::vector<int>> want;
  };
  // Objects come in the order of their lowest input index, not of their outer outlines. In the
  // inside-out case the island (2) owns inner_hole (0) and outer (1) owns hole (3), so {0, 2}
  // precedes {1, 3}. The crossing circles have radius 30 and centres 30 apart; they stay together
  // even with another subpath listed between them.
  const Case cases[] = {
      {"stroke stays whole", {rect(0, 0, 10, 10), rect(50, 0, 60, 10), rect(0, 50, 10, 60)},
       1.5, {{0, 1, 2}}},
      {"one subpath", {outer}, 0.0, {{0}}},
      {"square in square", {outer, hole}, 0.0, {{0, 1}}},
      {"inner square listed first", {hole, outer}, 0.0, {{0, 1}}},
      {"two squares apart", {rect(0, 0, 10, 10), rect(50, 50, 60, 60)}, 0.0, {{0}, {1}}},
      {"four nested rings", {outer, hole, island, inner_hole}, 0.0, {{0, 1}, {2, 3}}},
      {"four nested rings, inside out", {inner_hole, outer, island, hole}, 0.0,
       {{0, 2}, {1, 3}}},
      {"crossing circles", {circle(40, 50, 30), circle(70, 50, 30)}, 0.0, {{0, 1}}},
      {"crossing circles around a far square",
       {circle(40, 50, 30), rect(300, 300, 310, 310), circle(70, 50, 30)}, 0.0,
       {{0, 2}, {1}}},
  };
  for (const Case& c : cases) {
    const SvgShape sh{"#112233", c.subs, c.stroke};
    EXPECT_EQ(members(po::split_shape(sh), sh), c.want) << c.name;
  }
  // A shape without subpaths still gives one object, whereas an empty list of shapes gives none.
  EXPECT_EQ(po::split_shape(SvgShape{"#112233"}).size(), 1u);  // a fill with no subpath
}

TEST(SplitShape, ObjectsFollowShapeOrder) {
  const SvgShape a{"#AA0000", {rect(0, 0, 10, 10), rect(50, 50, 60, 60)}};
  const SvgShape b{"#00BB00", {circle(5, 5, 3)}, 2.0};
  // The filled shape gives two objects and the stroked one stays whole, hence three.
  const auto objs = po::objects({a, b});
  ASSERT_EQ(objs.size(), 3u);
  EXPECT_EQ(objs[0].subpaths, std::vector<Subpath>{a.subpaths[0]});
  EXPECT_EQ(objs[1].subpaths, std::vector<Subpath>{a.subpaths[1]});
  EXPECT_EQ(objs[2], b);
  EXPECT_TRUE(po::objects({}).empty());
}

TEST(OutlinePolygon, PointsAreaAndPerimeter) {
  const Subpath sq = rect(0, 0, 2, 2), back = rect(0, 0, 2, 2, true);
  // The start plus the ends of four lines makes five points, so the start appears again at the
  // end. The area is signed: the same square drawn in reverse gives -4.
  const po::Polygon p = po::_poly(sq.start, sq.segs);
  EXPECT_EQ(p.size(), 5u);
  EXPECT_EQ(po::_area(p), 4.0);
  EXPECT_EQ(po::_perimeter(p), 8.0);
  EXPECT_EQ(po::_area(po::_poly(back.start, back.segs)), -4.0);
  // One cubic gives its start and eight samples, the last exactly the end point.
  const Segment c = Segment::cubic({1, 3}, {4, 3}, {5.3, 0.7});
  const po::Polygon q = po::_poly({0.1, 0.2}, {c});
  ASSERT_EQ(q.size(), 9u);
  // Neither 5.3 nor 0.7 is exact in binary, so a last sample worked out with rounding could miss
  // the end point.
  EXPECT_EQ(q.back(), (Point{5.3, 0.7}));
  // An outline stopping short is closed by its implied edge; a single point measures nothing.
  EXPECT_EQ(po::_perimeter({{0, 0}, {3, 0}, {3, 4}}), 12.0);
  EXPECT_EQ(po::_area({{1, 1}}), 0.0);
  EXPECT_EQ(po::_perimeter({{1, 1}}), 0.0);
}

TEST(OutlinePolygon, InsideByEvenOddWithLowSidesIn) {
  const Subpath sq = rect(0, 0, 2, 2);
  const po::Polygon p = po::_poly(sq.start, sq.segs);
  // The square counts as 0 <= x < 2 and 0 <= y < 2, so a point on an edge shared by two
  // neighbouring squares belongs to just one of them.
  for (Point in : {Point{1, 1}, Point{1, 0}, Point{0, 1}, Point{0, 0}})
    EXPECT_TRUE(po::_inside(in, p)) << in.x << "," << in.y;
  for (Point out : {Point{3, 1}, Point{1, 2}, Point{2, 1}, Point{2, 2}, Point{2, 0}, Point{0, 2}})
    EXPECT_FALSE(po::_inside(out, p)) << out.x << "," << out.y;
}

TEST(OutlinePolygon, ProbeAndCrossing) {
  const po::Polygon small = {{10, 10}, {12, 10}, {12, 12}, {10, 12}};
  EXPECT_EQ(po::_probe(small, {}), (Point{10, 10}));
  // The probe is the candidate farthest from the other ring: here the corner away from it.
  const po::Polygon near = {{0, 0}, {10.5, 0}, {10.5, 10.5}, {0, 10.5}};
  // Corner (12, 12) is about 2.12 from the ring, (12, 10) and (10, 12) are 1.5 away and (10, 10)
  // only 0.5.
  EXPECT_EQ(po::_probe(small, {&near}), (Point{12, 12}));

  const po::Polygon big = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  const po::Box big_box{0, 0, 100, 100};
  const po::Polygon far = {{200, 200}, {210, 200}, {210, 210}};
  EXPECT_FALSE(po::_crosses(far, big, big_box));  // nothing in the box
  EXPECT_FALSE(po::_crosses(small, big, big_box));  // wholly inside
  // Two corners at x = 90 lie within big and two at x = 150 beyond its side at x = 100, so this
  // ring is neither apart nor nested.
  const po::Polygon across = {{90, 40}, {150, 40}, {150, 60}, {90, 60}};
  EXPECT_TRUE(po::_crosses(across, big, big_box));  // partly outside the box
}

TEST(ParsePathData, KeepsDrawnSubpathsAndRefusesNonFiniteNumbers) {
  EXPECT_TRUE(po::_parse(std::nullopt).empty());
  EXPECT_TRUE(po::_parse("").empty());
  // The moves to 5 5 and 3 3 draw nothing and are dropped, which leaves the triangle at index 0.
  const auto subs = po::_parse("M5 5 M0 0 L10 0 L10 10 Z M3 3");
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].start, (Point{0, 0}));
  EXPECT_EQ(subs[0].segs.size(), 3u);  // two lines and the closing one
  // These cover numbers too large for a double and spelled-out nan and infinity, in end points,
  // control points and starts. One bad number refuses the whole path.
  for (const char* bad : {"M0 0 L1e999 0 L5 5 Z", "M-1e400 0 L5 5 L0 5 Z",
                          "M0 0 C1 1 1e999 2 3 3 Z", "M nan nan L 1 1 z", "M0 0 L5 NaN L0 5 Z",
                          "M0 0 L-inf 0 L5 5 Z", "M0 0 L5 5 LInfinity 3 Z"}) {
    try {
      po::_parse(bad);
      ADD_FAILURE() << bad;
    } catch (const core::ValueError& e) {
      EXPECT_STREQ(e.what(), "data path berisi angka yang tidak valid");
    }
  }
}

}  // namespace
