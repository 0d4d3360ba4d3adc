// Layer groups, icon finding and icon artboards on small made-up pictures.
#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.hpp"
#include "fixtures.hpp"
#include "vexel_svg/split/split.hpp"
#include "vexel_svg/split/split_detail.hpp"
#include "vexel_svg/svg/svgwriter.hpp"
#include "vexel_svg/options/options.hpp"

using core::Point;
using core::Segment;
using core::Subpath;
using namespace vexel_svg;
using namespace vexel_svg::split;
using splittest::idx_of;
using splittest::rect;
using splittest::rect_ring;

namespace {

using Idx = std::vector<size_t>;
const char* kWhite = "#FFFFFF";

// Every index 0 .. n-1 exactly once across the groups, each list ascending.
void expect_partition(const std::vector<LayerGroup>& gs, size_t n) {
  std::vector<int> seen(n, 0);
  for (const auto& [name, idx] : gs) {
    EXPECT_TRUE(std::is_sorted(idx.begin(), idx.end())) << name;
    for (size_t i : idx) {
      ASSERT_LT(i, n);
      ++seen[i];
    }
  }
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], 1) << i;
}

}  // namespace

// ---- Layer groups ------------------------------------------------------------------------

TEST(LayerGroups, BackgroundThenObjectsInReadingOrder) {
  // Painted right square first: the reading order, not the paint order, numbers the objects.
  std::vector<SvgShape> shapes{rect(0, 0, 1200, 600, kWhite), rect(800, 100, 100, 100),
                               rect(100, 100, 100, 100), rect(120, 120, 20, 20, kWhite)};
  std::vector<LayerGroup> gs = layer_groups(shapes, 1200, 600);
  EXPECT_EQ(gs, (std::vector<LayerGroup>{{"background", {0}}, {"object-1", {2, 3}},
                                         {"object-2", {1}}}));
  expect_partition(gs, shapes.size());
}

TEST(LayerGroups, OneDrawingIsArtwork) {
  EXPECT_TRUE(layer_groups({}, 100, 100).empty());
  // The last shape is never background, however it looks.
  EXPECT_EQ(layer_groups({rect(0, 0, 100, 100, kWhite)}, 100, 100),
            (std::vector<LayerGroup>{{"artwork", {0}}}));
  std::vector<SvgShape> one{rect(0, 0, 100, 100), rect(10, 10, 30, 30), rect(35, 35, 30, 30)};
  EXPECT_EQ(layer_groups(one, 100, 100),
            (std::vector<LayerGroup>{{"background", {0}}, {"artwork", {1, 2}}}));
  // Every shape but the last passes the test.
  std::vector<SvgShape> all_bg{rect(0, 0, 100, 100), rect(0, 0, 100, 95, kWhite),
                               rect(2, 2, 96, 96)};
  EXPECT_EQ(layer_groups(all_bg, 100, 100),
            (std::vector<LayerGroup>{{"background", {0, 1}}, {"artwork", {2}}}));
}

TEST(LayerGroups, OnlyALeadingRunIsBackground) {
  std::vector<SvgShape> shapes{rect(0, 0, 1200, 600), rect(0, 0, 1200, 600, kWhite),
                               rect(100, 100, 100, 100), rect(0, 0, 1200, 600),
                               rect(900, 100, 100, 100)};
  std::vector<LayerGroup> gs = layer_groups(shapes, 1200, 600);
  ASSERT_FALSE(gs.empty());
  EXPECT_EQ(gs[0], (LayerGroup{"background", {0, 1}}));
  // The full-artboard shape 3 after a drawing is a drawing itself, spanning the others.
  EXPECT_EQ(gs.size(), 2u);
  EXPECT_EQ(gs[1], (LayerGroup{"artwork", {2, 3, 4}}));
}

TEST(LayerGroups, SpecksJoinTheNearestDrawing) {
  // Drawings of 100x100 far apart; a 5x5 speck (0.25 % of the largest) near the right one,
  // painted before it so that its index has to be sorted into place.
  std::vector<SvgShape> shapes{rect(100, 100, 100, 100), rect(1000, 50, 5, 5),
                               rect(800, 100, 100, 100)};
  std::vector<LayerGroup> gs = layer_groups(shapes, 1200, 600);
  EXPECT_EQ(gs, (std::vector<LayerGroup>{{"object-1", {0}}, {"object-2", {1, 2}}}));
  // With only specks beside one drawing, the drawing is the artwork.
  std::vector<SvgShape> specks{rect(1000, 500, 5, 5), rect(100, 100, 100, 100),
                               rect(600, 400, 8, 8)};
  EXPECT_EQ(layer_groups(specks, 1200, 600), (std::vector<LayerGroup>{{"artwork", {0, 1, 2}}}));
}

TEST(LayerGroups, NameTheGroupsOfTheWrittenDocument) {
  std::vector<SvgShape> shapes{rect(0, 0, 1200, 600, kWhite), rect(100, 100, 100, 100),
                               rect(800, 100, 100, 100)};
  const std::string svg = build_svg(shapes, 1200, 600, GENERATOR, true, layer_groups);
  const size_t bg = svg.find("<g id=\"background\">"), o1 = svg.find("<g id=\"object-1\">"),
               o2 = svg.find("<g id=\"object-2\">");
  ASSERT_NE(bg, std::string::npos);
  ASSERT_NE(o1, std::string::npos);
  ASSERT_NE(o2, std::string::npos);
  EXPECT_LT(bg, o1);
  EXPECT_LT(o1, o2);
}

TEST(LayerGroups, ShapeWithoutSubpathsIsAnError) {
  EXPECT_THROW(layer_groups({rect(0, 0, 10, 10), SvgShape{"#000000"}}, 100, 100),
               core::ValueError);
}

// ---- Icon finding ------------------------------------------------------------------------

namespace {

// A 3 x 2 sheet on a 1200 x 800 artboard with a white page: icons of 200 x 200 (a frame of
// two rings and a dot), painted column by column so that paint order differs from reading
// order. Returns the shapes; icon (row r, column c) starts at shape index 1 + 3 * (2c + r).
std::vector<SvgShape> sheet() {
  std::vector<SvgShape> shapes{rect(0, 0, 1200, 800, kWhite)};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 2; ++r) {
      const double x = 100 + 400.0 * c, y = 100 + 400.0 * r;
      shapes.push_back(SvgShape{"#203040", {rect_ring(x, y, 200, 200), rect_ring(x + 20, y + 20, 160, 160)}});
      shapes.push_back(rect(x + 80, y + 80, 40, 40, "#D04020"));
      shapes.push_back(splittest::line({{x + 20, y + 190}, {x + 180, y + 190}}, 3));
    }
  return shapes;
}

}  // namespace

TEST(FindIcons, SheetGivesIconsInReadingOrder) {
  const std::vector<SvgShape> shapes = sheet();
  std::vector<Piece> icons = find_icons(shapes, 1200, 800);
  ASSERT_EQ(icons.size(), 6u);
  std::vector<Idx> want;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      const size_t i = 1 + 3 * (2 * c + r);
      want.push_back({i, i + 1, i + 2});
    }
  EXPECT_EQ(idx_of(icons), want);
  EXPECT_EQ(icons[0].box, (Box{100, 100, 300, 300}));
  EXPECT_EQ(icons[5].box, (Box{900, 500, 1100, 700}));
}

TEST(FindIcons, NotASheet) {
  EXPECT_TRUE(find_icons({}, 100, 100).empty());
  EXPECT_TRUE(find_icons({rect(10, 10, 20, 20)}, 100, 100).empty());
  // All background but one.
  EXPECT_TRUE(find_icons({rect(0, 0, 100, 100), rect(10, 10, 20, 20)}, 100, 100).empty());
  // One icon of many shapes.
  std::vector<SvgShape> one{rect(0, 0, 1200, 800, kWhite), rect(100, 100, 200, 200),
                            rect(150, 150, 40, 40, "#FF0000"), rect(200, 200, 40, 40, "#00FF00")};
  EXPECT_TRUE(find_icons(one, 1200, 800).empty());
}

TEST(FindIcons, BackgroundAnywhereIsLeftOut) {
  std::vector<SvgShape> shapes{rect(100, 100, 200, 200), rect(0, 0, 1200, 800),
                               rect(700, 100, 200, 200)};
  EXPECT_EQ(idx_of(find_icons(shapes, 1200, 800)), (std::vector<Idx>{{0}, {2}}));
}

TEST(FindIcons, DetailsJoinCrumbsDropAtTheExactShares) {
  // Areas: four icons of 10000, a drawing of exactly 15 % (1500) and one of exactly 1 %
  // (100) of the median 10000, and a crumb just under 1 %.
  std::vector<SvgShape> shapes{rect(100, 100, 100, 100), rect(400, 100, 100, 100),
                               rect(700, 100, 100, 100), rect(1000, 100, 30, 50),
                               rect(100, 400, 10, 10),   rect(700, 400, 9.9, 10),
                               rect(1000, 400, 100, 100)};
  std::vector<Piece> icons = find_icons(shapes, 1200, 800);
  EXPECT_EQ(idx_of(icons), (std::vector<Idx>{{0, 4}, {1}, {2}, {3}, {6}}));
  EXPECT_EQ(icons[0].box, (Box{100, 100, 200, 410}));
}

TEST(FindIcons, ManySpecksLowerTheTypicalSize) {
  // Two icons and a drawing of 10 % of their size: alone, the drawing is a detail...
  std::vector<SvgShape> shapes{rect(100, 100, 100, 100), rect(700, 100, 100, 100),
                               rect(400, 500, 25, 40)};
  EXPECT_EQ(idx_of(find_icons(shapes, 1200, 800)), (std::vector<Idx>{{0, 2}, {1}}));
  // ... but three specks pull the median down to (25 + 1000) / 2 and it becomes an icon; the
  // specks (above 1 % of that) are joined, not dropped.
  for (int j = 0; j < 3; ++j) shapes.push_back(rect(100 + 200.0 * j, 700, 5, 5));
  std::vector<Piece> icons = find_icons(shapes, 1200, 800);
  ASSERT_EQ(icons.size(), 3u);
  size_t members = 0;
  for (const Piece& p : icons) members += p.idx.size();
  EXPECT_EQ(members, shapes.size());
  EXPECT_EQ(icons[2].idx.front(), 2u);
}

// ---- Icon artboards ----------------------------------------------------------------------

TEST(IconShapes, MarginAndAreaOfTheArtboard) {
  const Box box{200, 300, 300, 350};  // 100 x 50: margin 6, grown 112 x 62 from (194, 294)
  std::vector<SvgShape> shapes{rect(200, 300, 100, 50)};
  // Area equal to the grown box: scale 1, shapes only moved.
  IconArtboard same = icon_shapes(shapes, box, {0}, 112.0 * 62.0);
  EXPECT_DOUBLE_EQ(same.width, 112.0);
  EXPECT_DOUBLE_EQ(same.height, 62.0);
  ASSERT_EQ(same.shapes.size(), 1u);
  EXPECT_EQ(same.shapes[0].subpaths[0], rect_ring(6, 6, 100, 50));
  // The sheet's area: same area, the grown box's proportions, margin m * k inside every edge.
  const double area = 1200.0 * 800.0;
  IconArtboard a = icon_shapes(shapes, box, {0}, area);
  const double k = std::sqrt(area / (112.0 * 62.0));
  EXPECT_NEAR(a.width * a.height, area, 1e-6);
  EXPECT_DOUBLE_EQ(a.width / a.height, 112.0 / 62.0);
  const Subpath& ring = a.shapes[0].subpaths[0];
  EXPECT_DOUBLE_EQ(ring.start.x, 6 * k);
  EXPECT_DOUBLE_EQ(ring.start.y, 6 * k);
  EXPECT_DOUBLE_EQ(ring.segs[1].p.x, a.width - 6 * k);
  EXPECT_DOUBLE_EQ(ring.segs[1].p.y, a.height - 6 * k);
  EXPECT_EQ(a.shapes[0].fill, shapes[0].fill);
  EXPECT_EQ(a.shapes[0].stroke, 0.0);
}

TEST(IconShapes, MoveSubtractsTheOriginBeforeScaling) {
  std::vector<Subpath> sub{Subpath{{10, 20}, {Segment::line({12, 20}),
                                              Segment::cubic({13, 21}, {14, 22}, {10, 20})}}};
  std::vector<Subpath> m = _move(sub, 3, 10, 20);
  EXPECT_EQ(m[0], (Subpath{{0, 0}, {Segment::line({6, 0}),
                                    Segment::cubic({9, 3}, {12, 6}, {0, 0})}}));
}

TEST(IconShapes, StrokesScaleAndKeepEveryPart) {
  // Grown box (0, 0, 112, 112) from the box (6, 6, 106, 106); area 9 x 112^2 gives k = 3.
  const Box box{6, 6, 106, 106};
  SvgShape stroke{"#112233", {svgtest::poly({10, 10}, {{50, 10}}), Subpath{{60, 60}, {}}}, 2.0};
  IconArtboard a = icon_shapes({stroke}, box, {0}, 9.0 * 112 * 112);
  ASSERT_EQ(a.shapes.size(), 1u);
  EXPECT_DOUBLE_EQ(a.shapes[0].stroke, 6.0);
  EXPECT_EQ(a.shapes[0].subpaths.size(), 2u);
  EXPECT_EQ(a.shapes[0].subpaths[1].start, (Point{180, 180}));
}

TEST(IconShapes, SpeckRingsAreDropped) {
  // k = 1 and the grown box starts at the origin, so rings keep their exact coordinates.
  const Box box{6, 6, 106, 106};
  const double area = 112.0 * 112.0, speck = tracer::SPECK_AREA * area;
  auto strip = [](double a) { return rect_ring(0, 0, a, 1); };
  std::vector<SvgShape> shapes{
      SvgShape{"#000001", {rect_ring(10, 10, 50, 50), rect_ring(20, 20, 0.1, 0.1)}},
      SvgShape{"#000002", {strip(std::nextafter(speck, 0.0))}},  // only a speck: left out
      SvgShape{"#000003", {strip(speck)}},                       // exactly a speck: stays
      SvgShape{"#000004", {rect_ring(30, 30, 10, 10)}, 0.0},     // not in idx
  };
  IconArtboard a = icon_shapes(shapes, box, {2, 1, 0}, area);
  ASSERT_EQ(a.shapes.size(), 2u);
  EXPECT_EQ(a.shapes[0].fill, "#000003");
  EXPECT_EQ(a.shapes[1].fill, "#000001");
  EXPECT_EQ(a.shapes[1].subpaths, (std::vector<Subpath>{rect_ring(10, 10, 50, 50)}));
}

TEST(IconShapes, PointBoxGetsASquareArtboard) {
  SvgShape dot{"#000000", {Subpath{{5, 5}, {}}}, 1.0};
  IconArtboard a = icon_shapes({dot}, {5, 5, 5, 5}, {0}, 100.0);
  EXPECT_DOUBLE_EQ(a.width, 10.0);
  EXPECT_DOUBLE_EQ(a.height, 10.0);
  ASSERT_EQ(a.shapes.size(), 1u);
  EXPECT_EQ(a.shapes[0].subpaths[0].start, (Point{5, 5}));
  EXPECT_DOUBLE_EQ(a.shapes[0].stroke, 1.0);
}

TEST(IconShapes, BadInputIsAnError) {
  EXPECT_THROW(icon_shapes({rect(0, 0, 1, 1)}, {0, 0, 1, 1}, {0}, -1.0), core::ValueError);
  EXPECT_THROW(icon_shapes({rect(0, 0, 1, 1)}, {0, 0, 1, 1}, {0}, std::nan("")),
               core::ValueError);
  EXPECT_THROW(icon_shapes({rect(0, 0, 1, 1)}, {0, 0, 1, 1}, {1}, 10.0), core::IndexError);
}
