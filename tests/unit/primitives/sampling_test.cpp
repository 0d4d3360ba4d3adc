// Outline sampling, the even-odd raster of subpaths and the coverage test of a polygon.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "vexel_svg/primitives/primitives.hpp"
#include "vexel_svg/primitives/primitives_detail.hpp"

namespace {

using namespace vexel_svg::primitives;
using core::Mask;

// The start point is not in `pts`; it goes to the callee separately, so a ring is closed
// explicitly only when the last point repeats that start.
std::vector<Segment> lines(const std::vector<Point>& pts) {
  std::vector<Segment> s;
  for (const Point& p : pts) s.push_back(Segment::line(p));
  return s;
}

void expect_points(const Polyline& got, const Polyline& want) {
  // A failed ASSERT leaves just this helper, not the calling test, but it keeps the loop from
  // indexing past the shorter list.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-12) << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-12) << i;
  }
}

TEST(Flatten, SamplesLinesLikeCurvesAndLeavesImpliedEdges) {
  EXPECT_EQ(_flatten({1, 2}, {}), (Polyline{{1, 2}}));
  expect_points(_flatten({0, 0}, lines({{4, 0}}), 4), {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}});
  const Polyline closed = _flatten({0, 0}, lines({{4, 0}, {4, 4}, {0, 4}, {0, 0}}));
  // 16 samples for each of 4 lines plus the start make 65. Without the line back to the start it
  // is 3 * 16 + 1 = 49, as the gap is not sampled.
  ASSERT_EQ(closed.size(), 65u);
  EXPECT_EQ(closed.back(), closed.front());
  EXPECT_EQ(_flatten({0, 0}, lines({{4, 0}, {4, 4}, {0, 4}})).size(), 49u);
  // Equal steps of the curve parameter, not of length.
  expect_points(_flatten({0, 0}, {Segment::cubic({0, 0}, {0, 0}, {1, 0})}, 2),
                {{0, 0}, {0.125, 0}, {1, 0}});
  const Polyline sp = _seg_points({0, 0}, Segment::line({8, 0}));
  // The segment's own start is left out and its end included, so the points of consecutive
  // segments can be joined without duplicates.
  ASSERT_EQ(sp.size(), 8u);
  EXPECT_EQ(sp.front(), (Point{1, 0}));
  EXPECT_EQ(sp.back(), (Point{8, 0}));
}

TEST(Resample, ClosesTheLoopAndSpacesEvenly) {
  // The added closing edge makes the loop 4 long: samples at 0, 0.25, ... 3.75 are 16, and the
  // start is not repeated at the end.
  const Polyline sq4 = _resample({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0.25);
  ASSERT_EQ(sq4.size(), 16u);
  EXPECT_EQ(sq4.front(), (Point{0, 0}));
  EXPECT_NEAR(sq4.back().x, 0.0, 1e-12);
  EXPECT_NEAR(sq4.back().y, 0.25, 1e-12);
  expect_points(_resample({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, 0.25), sq4);
  // There and back is 1.1 long. The sample at 0.75 lies 0.2 into the way back, at x = 0.35, and
  // the one at 1.0 at x = 0.1; the step is not stretched to use up the last 0.1.
  expect_points(_resample({{0, 0}, {0.55, 0}}, 0.25),
                {{0, 0}, {0.25, 0}, {0.5, 0}, {0.35, 0}, {0.1, 0}});
  EXPECT_EQ(_resample({{2, 3}, {2, 3}, {2, 3}}, 0.25), (Polyline{{2, 3}}));
  EXPECT_EQ(_resample({{2, 3}}, 0.25), (Polyline{{2, 3}}));
  EXPECT_EQ(_resample({{2, 3}, {INFINITY, 3}, {2, 5}}, 0.25).size(), 1u);
  EXPECT_EQ(_resample({{2, 3}, {NAN, 3}, {2, 5}}, 0.25).size(), 1u);
  // Ends 1e-10 apart count as closed (no closing edge); 1e-6 apart they do not.
  EXPECT_EQ(_resample({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1e-10, 0}}, 0.25).size(), 16u);
  // Here the closing edge brings the length to about 4.000001, so a 17th sample fits at 4.0.
  EXPECT_EQ(_resample({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1e-6, 0}}, 0.25).size(), 17u);
}

TEST(Tangents, FallBackToTheOtherControlPoint) {
  // The first control point coincides with the start, so the direction is taken to the second one.
  // Directions come back unnormalised.
  const auto [a0, a1] = _tangents({0, 0}, Segment::cubic({0, 0}, {2, 1}, {3, 0}));
  EXPECT_EQ(a0, (Point{2, 1}));
  EXPECT_EQ(a1, (Point{1, -1}));
  // Mirrored case: the second control point is the end itself, so the end direction is (3, 0) -
  // (1, 1).
  const auto [b0, b1] = _tangents({0, 0}, Segment::cubic({1, 1}, {3, 0}, {3, 0}));
  EXPECT_EQ(b0, (Point{1, 1}));
  EXPECT_EQ(b1, (Point{2, -1}));
  const auto [c0, c1] = _tangents({1, 1}, Segment::line({4, 5}));
  EXPECT_EQ(c0, (Point{3, 4}));
  EXPECT_EQ(c1, (Point{3, 4}));
  const auto u = _unit({3, 4});
  ASSERT_TRUE(u);
  EXPECT_NEAR(u->x, 0.6, 1e-15);
  EXPECT_NEAR(u->y, 0.8, 1e-15);
  EXPECT_FALSE(_unit({0, 0}));
  // A length this small counts as no direction, which avoids scaling rounding noise up to unit
  // length.
  EXPECT_FALSE(_unit({1e-10, 0}));
  // The segments are 4 + 3 = 7; start points add nothing of their own.
  EXPECT_EQ(_anchors({Subpath{{0, 0}, lines({{1, 0}, {1, 1}, {0, 1}, {0, 0}})},
                      Subpath{{0, 0}, lines({{1, 0}, {1, 1}, {0, 0}})}}),
            7);
  EXPECT_EQ(_anchors({}), 0);
}

// `reverse` walks the same corners the other way round, to show that winding direction has no
// effect on an even-odd fill.
Subpath box(double x0, double y0, double x1, double y1, bool reverse = false) {
  if (reverse) return {{x0, y0}, lines({{x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}})};
  return {{x0, y0}, lines({{x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}})};
}

int count(const Mask& m) {
  int n = 0;
  for (uint8_t v : m.vec()) n += v != 0;
  return n;
}

TEST(Raster, EvenOddBetweenSubpaths) {
  const Mask empty = _raster({}, 5, 7);
  EXPECT_EQ(empty.height(), 5);
  EXPECT_EQ(empty.width(), 7);
  EXPECT_EQ(count(empty), 0);
  EXPECT_EQ(count(_raster({Subpath{{1, 1}, {}}}, 8, 8)), 0);
  // Pixel centres 1..8 inside the outer box, 3..5 inside the hole.
  const Subpath outer = box(0.5, 0.5, 8.5, 8.5), hole = box(2.5, 2.5, 5.5, 5.5, true);
  for (const auto& list : {std::vector<Subpath>{outer, hole}, std::vector<Subpath>{hole, outer}}) {
    const Mask m = _raster(list, 10, 10);
    EXPECT_EQ(count(m), 64 - 9);
    EXPECT_FALSE(m(4, 4));
    EXPECT_TRUE(m(1, 1));
  }
  // The same box twice crosses every inside pixel an even number of times, so it cancels out.
  EXPECT_EQ(count(_raster({outer, outer}, 10, 10)), 0);
  const Mask over = _raster({box(0.5, 0.5, 4.5, 4.5), box(2.5, 2.5, 6.5, 6.5)}, 10, 10);
  EXPECT_FALSE(over(3, 3));
  EXPECT_TRUE(over(1, 1));
  EXPECT_TRUE(over(6, 6));
  EXPECT_EQ(count(_raster({box(20, 20, 30, 30)}, 10, 10)), 0);
  // Clipped at the grid's corner: only centres 0 and 1 remain on each axis, 2 * 2 pixels.
  EXPECT_EQ(count(_raster({box(-5.5, -5.5, 1.5, 1.5)}, 10, 10)), 4);
  // Rows first: a tall narrow mask is not transposed.
  const Mask tall = _raster({box(-0.5, -0.5, 1.5, 9.5)}, 12, 3);
  EXPECT_EQ(tall.height(), 12);
  EXPECT_EQ(count(tall), 20);
  // A subpath that cannot be placed adds nothing instead of failing the whole raster.
  EXPECT_EQ(count(_raster({box(0.5, 0.5, NAN, 4.5), outer}, 10, 10)), 64);
}

TEST(Covered, NeedsEveryDrawnPixelUnderLaterInsideTheMargin) {
  const Mask all(10, 10, 1, 1);
  const Polyline tri{{2, 2}, {6, 2}, {4, 5}};
  EXPECT_TRUE(_covered(tri, all));
  // Smallest x below 1 leaves the one-pixel margin.
  EXPECT_FALSE(_covered({{0.3, 2}, {6, 2}, {4, 5}}, all));
  EXPECT_FALSE(_covered({{2, 0.3}, {6, 2}, {4, 5}}, all));
  // On a grid 10 wide, a largest x of 7.5 still keeps the margin on the far side, while 8.2 does
  // not.
  EXPECT_TRUE(_covered({{2, 2}, {7.5, 2}, {4, 5}}, all));
  EXPECT_FALSE(_covered({{2, 2}, {8.2, 2}, {4, 5}}, all));
  Mask inside = all;
  // Masks are indexed row first, so this is the pixel at x = 4, y = 3.
  inside(3, 4) = 0;  // under the interior
  EXPECT_FALSE(_covered(tri, inside));
  Mask edge = all;
  edge(2, 6) = 0;  // a vertex of the outline
  EXPECT_FALSE(_covered(tri, edge));
  Mask away = all;
  away(1, 1) = 0;  // in the padded box, away from the drawn pixels
  EXPECT_TRUE(_covered(tri, away));
  // No area: still the pixels along the edges.
  Mask line = Mask(10, 10);
  for (int x = 2; x <= 6; ++x) line(3, x) = 1;
  EXPECT_TRUE(_covered({{2, 3}, {6, 3}, {4, 3}}, line));
  line(3, 5) = 0;
  EXPECT_FALSE(_covered({{2, 3}, {6, 3}, {4, 3}}, line));
  EXPECT_FALSE(_covered({{2, 2}, {NAN, 2}, {4, 5}}, all));
  // A finite value can still be far beyond what an integer pixel index holds, so it must be
  // refused before any conversion.
  EXPECT_FALSE(_covered({{2, 2}, {1e300, 2}, {4, 5}}, all));
}

}  // namespace

TEST(Raster, ChangedBandMatchesTwoWholeRasters) {
  // Random line and curve outlines reaching past every side of the grid, a random `later`,
  // and outlines that draw nothing, against the XOR of two whole rasters.
  std::mt19937 rng(19);
  // Grids are 10 to 40 pixels a side, so this range overshoots both ends. The seed fixes the
  // generator, but the distribution's values may differ between standard libraries.
  std::uniform_real_distribution<double> coord(-6.0, 46.0);
  const auto outline = [&](int n, bool curves) {
    Subpath sp{{coord(rng), coord(rng)}, {}};
    for (int i = 0; i < n; ++i) {
      const Point p{coord(rng), coord(rng)};
      sp.segs.push_back(curves && i % 2 ? Segment::cubic({coord(rng), coord(rng)}, {coord(rng), coord(rng)}, p)
                                        : Segment::line(p));
    }
    // Closed explicitly, so the outline does not depend on how an implied edge is treated.
    sp.segs.push_back(Segment::line(sp.start));
    return sp;
  };
  for (int round = 0; round < 40; ++round) {
    const int h = 10 + static_cast<int>(rng() % 31), w = 10 + static_cast<int>(rng() % 31);
    Mask later(h, w);
    // Any byte but 0 counts as later, not only 1.
    for (auto& v : later) v = rng() % 4 == 0 ? static_cast<uint8_t>(1 + rng() % 255) : 0;
    const Subpath was = outline(3 + round % 7, round % 2 == 1);
    // Every ninth round the new outline has no segments, so the change is the whole old shape
    // outside `later`.
    const Subpath now = round % 9 == 0 ? Subpath{{1.0, 1.0}, {}} : outline(3 + round % 5, round % 3 == 0);
    Mask want = _raster({was}, h, w);
    const Mask other = _raster({now}, h, w);
    // A pixel is wanted when exactly one of the two outlines fills it and `later` is 0 there; the
    // result is 0 or 1.
    for (size_t i = 0; i < want.size(); ++i) want[i] = (want[i] ^ other[i]) && !later[i];
    int y0 = -1;
    const Mask band = _changed_band(was, now, later, y0);
    ASSERT_EQ(band.width(), w);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The band spans the full width but only rows from `y0` on. Rows outside it are compared
        // as 0, so a band that is too short or misplaced fails wherever a change was wanted.
        const bool in_band = y >= y0 && y < y0 + band.height();
        EXPECT_EQ(in_band ? band(y - y0, x) : 0, want(y, x)) << "round " << round << " at " << y << "," << x;
      }
  }
}
