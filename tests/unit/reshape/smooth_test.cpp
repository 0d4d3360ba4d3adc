#include <gtest/gtest.h>

#include <algorithm>

#include "core/kdtree.hpp"
#include "shapes.hpp"
#include "vexel_svg/reshape/detail.hpp"

using namespace vexel_svg::reshape;
using namespace reshape_test;

namespace {

// A radius-100 circle (work pixels) with a wiggle of +-0.4 every few degrees.
Polyline wiggly_circle() {
  Polyline P;
  for (int k = 0; k < 1200; ++k) {
    const double t = 2 * pi * k / 1200;
    const double r = 100 + 0.4 * std::sin(40 * t);
    P.push_back({150 + r * std::cos(t), 150 + r * std::sin(t)});
  }
  return P;
}

double largest_move(const Polyline& a, const Polyline& b, const std::vector<std::size_t>& only) {
  double m = 0;
  for (const std::size_t i : only) m = std::max(m, dist(a[i], b[i]));
  return m;
}

}  // namespace

TEST(SmoothLoop, EveryMoveStaysWithinItsLimit) {
  const Polyline P = wiggly_circle();
  const Polyline R = _resample(P).first;
  std::vector<std::size_t> all(R.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  for (const int level : {1, 2, 3}) {
    const SmoothRow row = SMOOTH_LEVELS[level];
    const Polyline S = _smooth_loop(P, row.sigma, row.limit);
    ASSERT_EQ(S.size(), R.size());
    EXPECT_LE(largest_move(R, S, all), row.limit + 1e-12) << level;
  }
  // Pins on a quarter of the loop, a little off the outline: the samples within 1.0 of one
  // move at most 0.75 at level 2, the others up to 1.5.
  Polyline pins;
  for (std::size_t i = 0; i < R.size() / 4; i += 7) pins.push_back(R[i] + Point{0.3, 0.0});
  const core::KdTree tree(pins);
  const Polyline S = _smooth_loop(P, 3.0, 1.5, &tree);
  const std::vector<double> d = tree.nearest_dist(R);
  std::vector<std::size_t> pinned, free;
  for (std::size_t i = 0; i < R.size(); ++i) (d[i] <= 1.0 ? pinned : free).push_back(i);
  ASSERT_FALSE(pinned.empty());
  EXPECT_LE(largest_move(R, S, pinned), 0.75 + 1e-12);
  EXPECT_LE(largest_move(R, S, free), 1.5 + 1e-12);
  EXPECT_GT(largest_move(R, S, free), 0.15);  // the wiggles did move
}

TEST(SmoothLoop, CornersNeverMove) {
  const Polyline sq{{0, 0}, {40, 0}, {40, 40}, {0, 40}};
  const auto [R, ds] = _resample(sq);
  const Polyline S = _smooth_loop(sq, 6.0, 2.5);
  for (const int c : {0, 80, 160, 240}) EXPECT_EQ(S[c], R[c]) << c;
  // The sides are straight already: samples may slide along them but never off them.
  for (const Point& p : S)
    EXPECT_NEAR(std::min({std::abs(p.x), std::abs(p.x - 40), std::abs(p.y), std::abs(p.y - 40)}),
                0.0, 1e-9);
}

TEST(Smooth, WigglesGoAndTinyOrEmptyLoopsStay) {
  const double px = 0.5;
  Subpath wig{wiggly_circle()[0] * px, {}};
  for (const Point& p : wiggly_circle()) wig.segs.push_back(Segment::line(p * px));
  wig.segs.push_back(Segment::line(wig.start));
  const Subpath tiny = rect(10, 10, 10.75, 10.75);  // 1.5 work pixels wide
  const Subpath bare{{3, 3}, {}};
  const Shape sub{tiny, wig, bare};
  const Shape out = smooth(sub, px, 2);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], tiny);
  EXPECT_EQ(out[2], bare);
  // The refit needs a few dozen anchors where the polygon had 1200 and stays near the circle.
  EXPECT_LT(out[1].segs.size(), 60u);
  EXPECT_LE(moved({wig}, {out[1]}, px) / px, AUTO_CAP[2]);
  for (const Point& p : dense(out[1].start, out[1].segs))
    EXPECT_NEAR(dist(p / px, {150, 150}), 100.0, 0.5);
  EXPECT_TRUE(smooth({}, px).empty());
}
