/*
 * Checks the curve sample positions and the scaling of vectors to unit length, singly and in rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vexel_svg/fair/fair.hpp"

using core::Point;
using namespace vexel_svg::fair;

namespace {

TEST(Bez, RunSamplesAreExactEighths) {
  // Eighths are exact in binary, so equality is safe to demand.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(BZ_SAMPLES[k], (k + 1) / 8.0);
}

TEST(Unit, ThresholdIsStrict) {
  EXPECT_FALSE(_unit({1e-9, 0}).has_value());
  EXPECT_FALSE(_unit({0, 0}).has_value());
  EXPECT_FALSE(_unit({NAN, 1}).has_value());
  ASSERT_TRUE(_unit({3, 4}).has_value());
  EXPECT_EQ(*_unit({3, 4}), (Point{0.6, 0.8}));
  ASSERT_TRUE(_unit({2e-9, 0}).has_value());

  // Rejected rows keep their place as zero vectors, so out and ok stay aligned with the input.
  const std::vector<Point> rows{{3, 4}, {0, 0}, {1e-9, 0}, {NAN, 0}};
  const UnitRows r = _unit_rows(rows);
  EXPECT_EQ(r.out[0], (Point{0.6, 0.8}));
  EXPECT_EQ(r.out[1], (Point{0, 0}));
  EXPECT_EQ(r.out[3], (Point{0, 0}));
  EXPECT_EQ(r.ok, (std::vector<bool>{true, false, false, false}));
}

}  // namespace
