#include <gtest/gtest.h>

#include <cmath>

#include "lines_shapes.hpp"
#include "vexel_svg/contour/flats.hpp"

namespace vc = vexel_svg::contour;
using core::Point;

namespace {
constexpr double kPi = 3.141592653589793;

// Closed circle of radius R about the origin, 1 px steps, first point repeated at the end.
core::Polyline closed_circle(double R) {
  const int n = static_cast<int>(std::round(2 * kPi * R));
  core::Polyline P;
  for (int i = 0; i <= n; ++i) P.push_back({R * std::cos(2 * kPi * i / n), R * std::sin(2 * kPi * i / n)});
  P.back() = P.front();
  return P;
}

// A run over points i0..i1 of P along the chord.
vc::LineRun chord_run(const core::Polyline& P, int i0, int i1) {
  const Point a = P[static_cast<size_t>(i0)], b = P[static_cast<size_t>(i1)];
  const double l = std::hypot(b.x - a.x, b.y - a.y);
  return {i0, i1, a, b, (b - a) / l};
}

}  // namespace

TEST(LinesFlatSpot, FlatStretchOfACircleIsOne) {
  const core::Polyline C = closed_circle(100.0);
  const vc::LineRun r = chord_run(C, 100, 120);
  EXPECT_TRUE(vc::flat_spot(C, r, 20.0, true));
  // The same stretch as an open polyline, walks inside it.
  EXPECT_TRUE(vc::flat_spot(C, r, 20.0, false));
  // Across the closing point: the walk back from point 0 wraps to the end.
  const core::Polyline C2 = closed_circle(100.0);
  EXPECT_TRUE(vc::flat_spot(C2, chord_run(C2, 0, 20), 20.0, true));
}

TEST(LinesFlatSpot, WalkFromTheRepeatedClosingPoint) {
  // A run ending on the repeated last point of a loop walks on from point 0: the same answer as
  // for the loop's first point, and a loop of no length ends after one round instead of never.
  const core::Polyline C = closed_circle(100.0);
  const int m = static_cast<int>(C.size()) - 1;
  vc::LineRun r = chord_run(C, m - 20, m);
  EXPECT_TRUE(vc::flat_spot(C, r, 20.0, true));
  const core::Polyline dot(9, Point{4, 4});
  EXPECT_FALSE(vc::flat_spot(dot, {0, 8, {4, 4}, {4, 4}, {1, 0}}, 5.0, true));
}

TEST(LinesFlatSpot, StraightContinuationOrNoRoomIsNone) {
  core::Polyline line;
  for (int i = 0; i < 60; ++i) line.push_back({static_cast<double>(i), 0.5 * i});
  EXPECT_FALSE(vc::flat_spot(line, chord_run(line, 20, 40), 15.0));
  // A run starting at the first point of an open polyline takes no step on that side.
  const core::Polyline C = closed_circle(100.0);
  core::Polyline open(C.begin(), C.begin() + 200);
  EXPECT_FALSE(vc::flat_spot(open, chord_run(open, 0, 20), 20.0));
  // A walk cut short by the end after at least 0.6 * span still gives an estimate.
  EXPECT_TRUE(vc::flat_spot(open, chord_run(open, 12, 32), 20.0));
  EXPECT_FALSE(vc::flat_spot(open, chord_run(open, 11, 31), 20.0));
}

TEST(LinesDropFlatSpots, FilletsOnBothSidesKeepAFlatSpot) {
  const auto [P, runs] = lines_test::rounded_square();
  for (const auto& r : runs) EXPECT_TRUE(vc::flat_spot(P, r, 20.0, true));
  // Without fillets every flat spot goes; with them all four sides stay (the first run's
  // neighbour before it is the last run, across the closing point).
  EXPECT_TRUE(vc::drop_flat_spots(P, runs, true, 20.0, 0.0).empty());
  EXPECT_EQ(vc::drop_flat_spots(P, runs, true, 20.0, 0.01).size(), 4u);
  // Open: the last run lacks a neighbour after it and goes; the first starts at point 0, has no
  // outline to walk before it and so is no flat spot.
  const auto open = vc::drop_flat_spots(P, runs, false, 20.0, 0.01);
  ASSERT_EQ(open.size(), 3u);
  EXPECT_EQ(open[2].i0, runs[2].i0);
  // A single run of a closed list has no neighbours at all.
  EXPECT_TRUE(vc::drop_flat_spots(P, {runs[0]}, true, 20.0, 0.01).empty());
  // An empty list stays empty; a run that is no flat spot stays whatever the neighbours.
  EXPECT_TRUE(vc::drop_flat_spots(P, {}, true, 20.0, 0.01).empty());
  core::Polyline line;
  for (int i = 0; i < 60; ++i) line.push_back({static_cast<double>(i), 0.5 * i});
  EXPECT_EQ(vc::drop_flat_spots(line, {chord_run(line, 20, 40)}, false, 15.0, 0.0).size(), 1u);
}
