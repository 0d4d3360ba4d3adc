// Notch counting on squares with dents and bumps, and the refit of a hidden stretch.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "vexel_svg/primitives/primitives.hpp"
#include "vexel_svg/primitives/primitives_detail.hpp"

namespace {

using namespace vexel_svg::primitives;

std::vector<Segment> lines(const std::vector<Point>& pts) {
  std::vector<Segment> s;
  for (const Point& p : pts) s.push_back(Segment::line(p));
  return s;
}

// A 40 x 40 square from (0, 0), its top edge interrupted at the given x positions by dents
// 2 wide and `depth` deep (negative: bumps outward).
std::vector<Segment> square_with(const std::vector<double>& at, double depth) {
  std::vector<Point> p;
  for (double x : at) {
    p.push_back({x - 1, 0});
    p.push_back({x - 1, depth});
    p.push_back({x + 1, depth});
    p.push_back({x + 1, 0});
  }
  for (Point q : std::vector<Point>{{40, 0}, {40, 40}, {0, 40}, {0, 0}}) p.push_back(q);
  return lines(p);
}

TEST(NotchCount, Table) {
  struct Case {
    const char* name;
    std::vector<double> at;
    double depth;
    int want;
  } cases[] = {{"square", {}, 1, 0},       {"one dent", {20}, 1, 1},
               {"one bump", {20}, -1, 1},  {"two dents", {10, 30}, 1, 2},
               {"shallow dent", {20}, 0.4, 0}};
  for (const Case& c : cases) EXPECT_EQ(notch_count({0, 0}, square_with(c.at, c.depth), 1.0), c.want) << c.name;
  // Started inside the dent, the notch samples lie at both ends of the sample order. (The
  // square is 40.1 wide so that the loop is no whole number of sample steps long: rounding
  // could then leave a last sample a hair before the first and shift every partner.)
  const std::vector<Segment> seam =
      lines({{21, 1}, {21, 0}, {40.1, 0}, {40.1, 40}, {0, 40}, {0, 0}, {19, 0}, {19, 1}});
  EXPECT_EQ(notch_count({20, 1}, seam, 1.0), 1);
  // That outline stops short of its start; closed explicitly it measures the same.
  std::vector<Segment> closed = seam;
  closed.push_back(Segment::line({20, 1}));
  EXPECT_EQ(notch_count({20, 1}, closed, 1.0), 1);
}

TEST(NotchCount, ShortLoopsAndCircles) {
  EXPECT_EQ(notch_count({3, 3}, {}, 1.0), 0);
  // 12 units of loop: 48 samples, too few to measure whatever the shape.
  EXPECT_EQ(notch_count({0, 0}, lines({{2, 0}, {2, 1}, {3, 1}, {3, 0}, {5, 0}, {0, 0}}), 1.0), 0);
  for (double r : {5.0, 12.0, 40.0}) {
    std::vector<Point> c;
    for (int k = 1; k <= 64; ++k) {
      const double t = 2 * std::numbers::pi * k / 64;
      c.push_back({r * std::cos(t), r * std::sin(t)});
    }
    EXPECT_EQ(notch_count({r, 0}, lines(c), 1.0), 0) << r;
  }
}

TEST(SmoothRefit, NeedsFourWindowsOfLength) {
  const auto line = [](double len) { return Polyline{{0, 0}, {len / 2, 0}, {len, 0}}; };
  EXPECT_FALSE(_smooth_refit(line(19.9), {1, 0}, {1, 0}, 1.0, 5.0));
  EXPECT_TRUE(_smooth_refit(line(19.9), {1, 0}, {1, 0}, 1.0, 3.0));
  EXPECT_FALSE(_smooth_refit(line(11.9), {1, 0}, {1, 0}, 1.0, 3.0));
  EXPECT_FALSE(_smooth_refit(Polyline(5, Point{2, 2}), {1, 0}, {1, 0}, 1.0, 3.0));
  const auto fit = _smooth_refit(line(20.0), {1, 0}, {1, 0}, 1.0, 5.0);
  ASSERT_TRUE(fit);
  // A straight stretch with directions along it: one straight-running cubic.
  ASSERT_EQ(fit->size(), 1u);
  EXPECT_TRUE((*fit)[0].is_cubic());
  EXPECT_EQ((*fit)[0].p, (Point{20, 0}));
  EXPECT_NEAR((*fit)[0].c1.y, 0.0, 1e-12);
  EXPECT_GT((*fit)[0].c1.x, 0.0);
}

TEST(SmoothRefit, EndsExactlyAndLeavesAlongTheDirections) {
  Polyline old;
  for (int i = 0; i <= 60; ++i) old.push_back({0.5 * i, (i % 4 < 2 ? 0.4 : -0.4) + 0.01 * i});
  old.back() = {30.0, 3.0};
  const Point t_in{0.8, -0.6}, t_out{0.6, 0.8};
  const auto fit = _smooth_refit(old, t_in, t_out, 1.0, 3.0);
  ASSERT_TRUE(fit && !fit->empty());
  EXPECT_EQ(fit->back().p, old.back());
  // First handle along t_in from the start, last handle against t_out at the end.
  const Point h0 = fit->front().c1 - old.front();
  EXPECT_NEAR(h0.x * t_in.y - h0.y * t_in.x, 0.0, 1e-9);
  EXPECT_GT(h0.x * t_in.x + h0.y * t_in.y, 0.0);
  const Point h1 = old.back() - fit->back().c2;
  EXPECT_NEAR(h1.x * t_out.y - h1.y * t_out.x, 0.0, 1e-9);
  EXPECT_GT(h1.x * t_out.x + h1.y * t_out.y, 0.0);
}

}  // namespace
