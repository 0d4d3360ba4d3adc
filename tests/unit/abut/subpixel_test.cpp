// Placing border chains on the colour edge of the work picture.
#include <gtest/gtest.h>

#include <cmath>

#include "abut_fixtures.hpp"
#include "core/errors.hpp"
#include "vexel_svg/abut/abut.hpp"
#include "vexel_svg/abut/abut_detail.hpp"

namespace {

using core::Point;
using namespace vexel_svg::abut;

const Rgb RED{200, 30, 30}, BLUE{20, 40, 220};

// h x w picture whose columns hold the given colours.
core::Image columns(int h, const std::vector<Rgb>& cols) {
  core::Image img(h, static_cast<int>(cols.size()), 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < img.width(); ++x)
      for (int c = 0; c < 3; ++c) img(y, x, c) = static_cast<float>(cols[x][c]);
  return img;
}

Rgb mix(const Rgb& a, const Rgb& b, double share_a) {
  return {share_a * a[0] + (1 - share_a) * b[0], share_a * a[1] + (1 - share_a) * b[1],
          share_a * a[2] + (1 - share_a) * b[2]};
}

// The vertical crack chain at column boundary `x` from row h up to row 0: walking up, the
// pixels to the west are on its left.
core::Polyline up(double x, int h) {
  core::Polyline P;
  for (int y = h; y >= 0; --y) P.push_back({x, double(y)});
  return P;
}

TEST(Sample, ClampsToTheOutermostCentres) {
  const core::Image img = columns(2, {{0, 0, 0}, {100, 50, 10}});
  auto at = [&](double x, double y) { return _sample(img, {{x, y}}); };
  EXPECT_EQ(at(0.5, 0.5), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(at(-3, 0.5), (std::vector<double>{0, 0, 0}));
  EXPECT_NEAR(at(1.0, 1.0)[0], 50.0, 1e-9);
  // On or beyond the last centre: 0.999 of it and 0.001 of its neighbour.
  EXPECT_NEAR(at(9, 0.5)[0], 99.9, 1e-9);
  // One pixel wide or high: the single column or row, whatever the position.
  const core::Image narrow = columns(3, {{7, 8, 9}});
  EXPECT_EQ(_sample(narrow, {{5, 1.2}, {-1, 9}}), (std::vector<double>{7, 8, 9, 7, 8, 9}));
  core::Image flat(1, 3, 3, 4.0f);
  EXPECT_EQ(_sample(flat, {{1.7, 0.2}}), (std::vector<double>{4, 4, 4}));
  EXPECT_THROW(_sample(core::Image(0, 0, 3), {{0, 0}}), core::ValueError);
  EXPECT_THROW(_sample(img, {{std::nan(""), 0}}), core::ValueError);
}

TEST(SubpixelChain, UnplaceableChainsComeBackUnchanged) {
  const core::Image img = columns(6, {RED, RED, BLUE, BLUE});
  const core::Polyline P = up(2, 6);
  EXPECT_EQ(subpixel_chain({{2, 0}, {2, 1}}, false, RED, BLUE, img, 1.0), (core::Polyline{{2, 0}, {2, 1}}));
  EXPECT_EQ(subpixel_chain(P, false, std::nullopt, BLUE, img, 1.0), P);
  // Colours 29.9 apart are too close to tell; exactly 30 apart are placed (smoothed here).
  const Rgb near{RED[0] + 29.9, RED[1], RED[2]}, far{RED[0] + 30, RED[1], RED[2]};
  const core::Polyline bent{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}};
  EXPECT_EQ(subpixel_chain(bent, false, RED, near, img, 1.0), bent);
  EXPECT_NE(subpixel_chain(bent, false, RED, far, img, 1.0), bent);
}

TEST(SubpixelChain, SharpEdgeKeepsItsCourse) {
  const core::Image img = columns(12, {RED, RED, RED, BLUE, BLUE, BLUE});
  const core::Polyline P = up(3, 12);
  const core::Polyline Q = subpixel_chain(P, false, RED, BLUE, img, 1.0);
  ASSERT_EQ(Q.size(), P.size());
  for (const Point& q : Q) EXPECT_NEAR(q.x, 3.0, 1e-9);
  EXPECT_EQ(Q.front(), P.front());
  EXPECT_EQ(Q.back(), P.back());
}

TEST(SubpixelChain, MixedColumnMovesInnerPointsIntoIt) {
  // Red left of x = 5, column 5 is 30 % red, blue beyond: the blend passes one half at
  // 0.5 / 0.7 - 0.5 px into the mixed column.
  for (double band : {1.0, 2.0}) {
    const core::Image img = columns(20, {RED, RED, RED, RED, RED, mix(RED, BLUE, 0.3), BLUE, BLUE, BLUE, BLUE});
    const core::Polyline P = up(5, 20);
    const core::Polyline Q = subpixel_chain(P, false, RED, BLUE, img, band);
    ASSERT_EQ(Q.size(), P.size());
    EXPECT_EQ(Q.front(), P.front());
    EXPECT_EQ(Q.back(), P.back());
    for (std::size_t i = 1; i + 1 < Q.size(); ++i) EXPECT_NEAR(Q[i].x - 5.0, 0.5 / 0.7 - 0.5, 1e-6) << i;
  }
}

TEST(SubpixelChain, ReversedChainIsOrientedByItsColours) {
  // The same border walked downwards has blue on its left; given its colours that way round
  // it lands on the same place.
  const core::Image img = columns(20, {RED, RED, RED, RED, RED, mix(RED, BLUE, 0.3), BLUE, BLUE, BLUE, BLUE});
  core::Polyline P = up(5, 20);
  std::reverse(P.begin(), P.end());
  const core::Polyline Q = subpixel_chain(P, false, BLUE, RED, img, 1.0);
  for (std::size_t i = 1; i + 1 < Q.size(); ++i) EXPECT_NEAR(Q[i].x - 5.0, 0.5 / 0.7 - 0.5, 1e-6) << i;
}

TEST(SubpixelChain, NoCleanCrossingGivesTheSmoothedChain) {
  // A green line between the two colours: no sample is a clean blend of red and blue.
  const Rgb GREEN{20, 230, 20};
  const core::Image img = columns(10, {RED, RED, GREEN, GREEN, BLUE, BLUE});
  const core::Polyline P{{3, 10}, {3, 9}, {2, 9}, {2, 8}, {3, 8}, {3, 7}, {3, 6}, {3, 5}};
  const core::Polyline Q = subpixel_chain(P, false, RED, BLUE, img, 1.0);
  ASSERT_EQ(Q.size(), P.size());
  EXPECT_EQ(Q.front(), P.front());
  EXPECT_EQ(Q.back(), P.back());
  EXPECT_NE(Q[2], P[2]);                  // smoothed
  for (const Point& q : Q) EXPECT_GE(q.x, 2.0);  // not pulled onto either colour
  // A band below one sample step has a single sample per point: smoothed too.
  EXPECT_EQ(subpixel_chain(P, false, RED, BLUE, img, 0.01), Q);
}

TEST(SubpixelChain, ClosedLoopIsPlacedRoundItsSeam) {
  // A red square of side 24 inside blue with a one-pixel blended ring: along its straight sides,
  // away from the corners, the closed loop moves out into the ring; the seam at the loop's
  // first point is placed like every other point.
  const int s = 32, lo = 4, hi = 28;
  core::Image img(s, s, 3);
  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x) {
      const bool in = x >= lo && x < hi && y >= lo && y < hi;
      const bool ring = x >= lo - 1 && x < hi + 1 && y >= lo - 1 && y < hi + 1 && !in;
      const Rgb c = in ? RED : ring ? mix(RED, BLUE, 0.3) : BLUE;
      for (int k = 0; k < 3; ++k) img(y, x, k) = static_cast<float>(c[k]);
    }
  // Clockwise on screen, red inside on the right, starting in the middle of the top side.
  core::Polyline sq;
  for (int x = lo; x < hi; ++x) sq.push_back({double(x), double(lo)});
  for (int y = lo; y < hi; ++y) sq.push_back({double(hi), double(y)});
  for (int x = hi; x > lo; --x) sq.push_back({double(x), double(hi)});
  for (int y = hi; y > lo; --y) sq.push_back({double(lo), double(y)});
  core::Polyline P(sq.begin() + 12, sq.end());
  P.insert(P.end(), sq.begin(), sq.begin() + 12);
  const core::Polyline Q = subpixel_chain(P, true, BLUE, RED, img, 1.0);
  ASSERT_EQ(Q.size(), P.size());
  const double d = 0.5 / 0.7 - 0.5;
  for (int k : {-2, -1, 0, 1, 2}) {
    const std::size_t top = (P.size() + k) % P.size(), right = 24 + k;
    EXPECT_NEAR(Q[top].y, lo - d, 1e-6) << k;
    EXPECT_NEAR(Q[top].x, P[top].x, 1e-9) << k;
    EXPECT_NEAR(Q[right].x, hi + d, 1e-6) << k;
  }
}

}  // namespace
