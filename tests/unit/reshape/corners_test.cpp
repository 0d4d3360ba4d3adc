#include <gtest/gtest.h>

#include "shapes.hpp"
#include "vexel_svg/reshape/detail.hpp"

using namespace vexel_svg::reshape;
using namespace reshape_test;

namespace {

std::vector<int> corners_of(const std::vector<Point>& poly, double deg = 50.0, double reach = 1.5) {
  const auto [P, ds] = _resample(poly);
  return _corners(P, ds, deg, reach);
}

}  // namespace

TEST(Corners, RectanglesOfSeveralWidths) {
  EXPECT_EQ(corners_of({{0, 0}, {20, 0}, {20, 20}, {0, 20}}), (std::vector<int>{0, 40, 80, 120}));
  // The corners of a short side 4 samples apart suppress each other; 7 apart they do not.
  EXPECT_EQ(corners_of({{0, 0}, {20, 0}, {20, 2}, {0, 2}}).size(), 2u);
  EXPECT_EQ(corners_of({{0, 0}, {20, 0}, {20, 3.5}, {0, 3.5}}).size(), 4u);
}

TEST(Corners, BendsCirclesAndTinyLoops) {
  // A 45-degree bend between two long sides; the other joints are sharp.
  const std::vector<Point> bend{
      {0, 0}, {40, 0}, {40 + 40 / std::sqrt(2.0), 40 / std::sqrt(2.0)}, {0, 60}};
  const auto [P, ds] = _resample(bend);
  const int at_bend = 80;  // 40 / 0.5 samples along the first side (spacing close to 0.5)
  const auto has_bend = [&](const std::vector<int>& cs) {
    for (const int c : cs)
      if (std::abs(c - at_bend) <= 2) return true;
    return false;
  };
  EXPECT_FALSE(has_bend(_corners(P, ds)));
  EXPECT_TRUE(has_bend(_corners(P, ds, 35.0, 3.0)));

  Polyline round;
  for (int k = 0; k < 400; ++k)
    round.push_back({30 * std::cos(2 * pi * k / 400), 30 * std::sin(2 * pi * k / 400)});
  EXPECT_TRUE(corners_of(round).empty());
  // A triangle of perimeter 5.6: every sample lies in the first corner's window.
  const double k = 5.6 / 7.2;
  EXPECT_EQ(corners_of({{0, 0}, {2.4 * k, 0}, {0, 1.8 * k}}).size(), 1u);
  // A loop of no length has no corners.
  EXPECT_TRUE(_corners(Polyline(16, Point{1, 1}), 0.0).empty());
}
