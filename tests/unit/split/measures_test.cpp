// Outline points, boxes, flat polygons and the background test.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "fixtures.hpp"
#include "vexel_svg/split/split.hpp"
#include "vexel_svg/split/split_detail.hpp"

using core::Point;
using core::Segment;
using core::Subpath;
using namespace vexel_svg;
using namespace vexel_svg::split;

namespace {

// One ring: (0,0) L (10,0) C (10,5) (0,20) -> (0,10) L (0,0).
Subpath curved_ring() {
  return Subpath{{0, 0},
                 {Segment::line({10, 0}), Segment::cubic({10, 5}, {0, 20}, {0, 10}),
                  Segment::line({0, 0})}};
}

void expect_points(const std::vector<Point>& got, const std::vector<Point>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_DOUBLE_EQ(got[i].x, want[i].x) << i;
    EXPECT_DOUBLE_EQ(got[i].y, want[i].y) << i;
  }
}

}  // namespace

TEST(OutlinePoints, ControlPointsCountAndBoxEnclosesTheControlPolygon) {
  expect_points(_points({curved_ring()}), {{0, 0}, {10, 0}, {10, 5}, {0, 20}, {0, 10}, {0, 0}});
  // The curve itself only reaches y ~ 13.36; the box follows the control points.
  EXPECT_EQ(_bbox(SvgShape{"#000000", {curved_ring()}}), (Box{0, 0, 10, 20}));
  // A second ring outside widens the box; a hole inside changes nothing.
  SvgShape two{"#000000", {splittest::rect_ring(0, 0, 10, 10), splittest::rect_ring(20, -5, 2, 2)}};
  EXPECT_EQ(_bbox(two), (Box{0, -5, 22, 10}));
  SvgShape holed{"#000000", {splittest::rect_ring(0, 0, 10, 10), splittest::rect_ring(2, 2, 3, 3)}};
  EXPECT_EQ(_bbox(holed), (Box{0, 0, 10, 10}));
  EXPECT_TRUE(_points({}).empty());
  expect_points(_points({Subpath{{3, 4}, {}}}), {{3, 4}});
}

TEST(OutlinePoints, ShapeWithoutSubpathsHasNoBox) {
  EXPECT_THROW(_bbox(SvgShape{"#000000"}), core::ValueError);
}

TEST(FlatOutline, SamplesCubicsAtEighthsAndScales) {
  expect_points(_flat({1, 2}, {}, 3), {{3, 6}});
  expect_points(_flat({0, 0}, {Segment::cubic({0, 8}, {8, 8}, {8, 0})}, 0.5),
                {{0, 0}, {0.171875, 1.3125}, {0.625, 2.25}, {1.265625, 2.8125}, {2, 3},
                 {2.734375, 2.8125}, {3.375, 2.25}, {3.828125, 1.3125}, {4, 0}});
  // No closing point for a ring that stops short of its start.
  expect_points(_flat({0, 0}, {Segment::line({4, 0}), Segment::line({4, 4})}, 2),
                {{0, 0}, {8, 0}, {8, 8}});
  // A cubic after a line starts from the line's end.
  std::vector<Point> f = _flat({0, 0}, {Segment::line({8, 0}), Segment::cubic({8, 8}, {8, 8}, {8, 8})}, 1);
  ASSERT_EQ(f.size(), 10u);
  EXPECT_DOUBLE_EQ(f[2].x, 8.0);
  EXPECT_DOUBLE_EQ(f[2].y, 8.0 * (1 - 0.875 * 0.875 * 0.875));
}

TEST(Boxes, AreaIsUnclampedAndUnionCoversTheNamedBoxes) {
  EXPECT_DOUBLE_EQ(_area({2, 3, 5, 7}), 12.0);
  EXPECT_DOUBLE_EQ(_area({4, 4, 4, 4}), 0.0);
  EXPECT_DOUBLE_EQ(_area({5, 3, 2, 7}), -12.0);
  const std::vector<Box> boxes{{0, 0, 1, 1}, {5, -2, 6, 0}, {2, 2, 3, 9}};
  EXPECT_EQ(_box_of(boxes, {0, 1}), (Box{0, -2, 6, 1}));
  EXPECT_EQ(_box_of(boxes, {2}), (Box{2, 2, 3, 9}));
  EXPECT_EQ(_box_of(boxes, {2, 0, 1}), (Box{0, -2, 6, 9}));
  EXPECT_THROW(_box_of(boxes, {}), core::ValueError);
  EXPECT_THROW(_box_of(boxes, {0, 3}), core::IndexError);
}

TEST(Background, SpanOrLightQuarter) {
  const double w = 200, h = 100;
  struct Case {
    Box box;
    const char* fill;
    bool bg;
  } cases[] = {
      {{0, 0, 0.9 * w, 0.9 * h}, "#000000", true},          // spans exactly 0.9 both ways
      {{0, 0, w, 0.8 * h}, "#000000", false},               // dark, spans only 80 % in height
      {{0, 0, 100, 50}, "#C8C8C8", true},                   // 200,200,200 on exactly a quarter
      {{0, 0, 100, 50}, "#c8c8c8", true},                   // lower case reads the same
      {{0, 0, 100, 49.99}, "#FFFFFF", false},               // just under a quarter
      {{0, 0, 150, 80}, "#FFC7FF", false},                  // a channel at 199 is not light
      {{0, 0, w, h}, "#FFC7FF", true},                      // ... but spanning still counts
      {{0, 0, 150, 80}, "#FFF", false},                     // unreadable colours: not light
      {{0, 0, 150, 80}, "", false},
      {{0, 0, 150, 80}, "#FFFFGG", false},
      {{0, 0, 150, 80}, "white", false},
      {{-10, -10, w + 10, h + 10}, "not a colour", true},   // spans: colour never read
  };
  for (const Case& c : cases)
    EXPECT_EQ(_is_background(c.box, c.fill, w, h), c.bg) << c.fill << " " << c.box.x1 << "x"
                                                         << c.box.y1;
}

TEST(Background, LightNeedsEveryChannelAt200) {
  struct Case {
    const char* fill;
    bool light;
  } cases[] = {{"#C8C8C8", true}, {"#FFFFFF", true}, {"#c7ffff", false}, {"#FFFFC7", false},
               {"#FFFFFFzz", true}, {"#FF FF FF", false}, {"#+FFFFF", false}};
  for (const Case& c : cases) EXPECT_EQ(_light(c.fill), c.light) << c.fill;
}
