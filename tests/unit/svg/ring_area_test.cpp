/*
 * Checks ring_area by exact comparison on outlines from the origin, whichever way they turn and
 * whether or not the last edge is written.
 */
#include <gtest/gtest.h>

#include "vexel_svg/svg/ring_area.hpp"

using core::Point;
using core::Segment;
using vexel_svg::ring_area;

TEST(RingArea, PolygonsAndCubics) {
  auto L = [](double x, double y) { return Segment::line({x, y}); };
  // The cubic encloses exactly 60; the expected 58.447 is the polygon through its points at eight
  // equal parameter steps.
  struct Case { std::vector<Segment> segs; double area; const char* what; } cases[] = {
      {{}, 0.0, "no segments"},
      {{L(1, 0), L(1, 1), L(0, 1)}, 1.0, "square stopping short"},
      {{L(1, 0), L(1, 1), L(0, 1), L(0, 0)}, 1.0, "square closed explicitly"},
      {{L(0, 1), L(1, 1), L(1, 0)}, 1.0, "square the other way"},
      {{L(1, 1), L(1, 0), L(0, 1)}, 0.0, "two opposite lobes cancel"},
      {{Segment::cubic({0, 10}, {10, 10}, {10, 0})}, 29925.0 / 512.0, "one cubic, implied edge"},
  };
  for (const auto& c : cases) EXPECT_EQ(ring_area(Point{0, 0}, c.segs), c.area) << c.what;
}
