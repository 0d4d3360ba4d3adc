/*
 * Checks that an SvgShape made from a fill alone starts empty and unstroked, and that equality
 * covers subpaths and stroke.
 */
#include "vexel_svg/svg/svgshape.hpp"

#include <gtest/gtest.h>

using core::Point;
using core::Segment;
using core::Subpath;
using vexel_svg::SvgShape;

TEST(SvgShape, ConstructionDefaultsAndEquality) {
  SvgShape a{"#FF0000"};
  SvgShape b{"#FF0000"};
  EXPECT_TRUE(a.subpaths.empty());
  EXPECT_EQ(a.stroke, 0.0);
  a.subpaths.push_back(Subpath{Point{1, 2}, {Segment::line(Point{3, 4})}});
  EXPECT_TRUE(b.subpaths.empty());  // lists are never shared
  EXPECT_NE(a, b);

  SvgShape c{"#FF0000", a.subpaths};
  EXPECT_EQ(a, c);
  // Differs from c in the stroke alone.
  SvgShape d{"#FF0000", a.subpaths, 2.5};
  EXPECT_NE(c, d);
}
