// Sampling, k-d tree and convex hull.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/errors.hpp"
#include "core/hull.hpp"
#include "core/kdtree.hpp"
#include "core/sample.hpp"
#include "raster_fixtures.hpp"

using namespace core;

TEST(Sample, BilinearAgainstCornerMix) {
  Random rng(21);
  for (auto [h, w] : rasterfix::shapes()) {
    Grid<float> g(h, w, 2);
    // Whole numbers below 100 are exact in float, which lets the pixel centre check ask for
    // equality.
    for (float& v : g) v = static_cast<float>(std::floor(rng.uniform() * 100));
    // Pixel centres give the pixels themselves.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) EXPECT_EQ(bilinear_at(g, {double(x), double(y)}, 1), g(y, x, 1));
    for (int rep = 0; rep < 20; ++rep) {
      // Points run from -1 up to w + 1 and h + 1, past the centres on both sides, so clamping is
      // exercised too.
      const Point p{rng.uniform() * (w + 2) - 1, rng.uniform() * (h + 2) - 1};
      // Reference: clamp, then mix the (up to) four surrounding centres by area.
      const double x = std::clamp(p.x, 0.0, w - 1.0), y = std::clamp(p.y, 0.0, h - 1.0);
      double want[2] = {0, 0};
      for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) {
          // A centre's weight falls from 1 to 0 over one pixel: x = 2.25 gives column 2 weight
          // 0.75, column 3 weight 0.25 and the others 0. The loop can therefore visit the whole
          // grid without picking out neighbours.
          const double wx = std::max(0.0, 1 - std::fabs(x - xx)),
                       wy = std::max(0.0, 1 - std::fabs(y - yy));
          for (int c = 0; c < 2; ++c) want[c] += wx * wy * g(yy, xx, c);
        }
      const auto got = bilinear(g, {p});
      ASSERT_EQ(got.size(), 2u);
      EXPECT_NEAR(got[0], want[0], 1e-9) << h << "x" << w << " at " << p.x << "," << p.y;
      EXPECT_NEAR(got[1], want[1], 1e-9);
    }
  }
  // Refused in turn: a grid without pixels, a coordinate that is not a number, and channel 1 of a
  // grid with one channel.
  EXPECT_THROW(bilinear_at(Grid<double>(0, 0), {0, 0}), ValueError);
  EXPECT_THROW(bilinear_at(Grid<double>(2, 2), {NAN, 0}), ValueError);
  EXPECT_THROW(bilinear_at(Grid<double>(2, 2), {0, 0}, 1), ValueError);
}

TEST(KdTree, NearestAndRadiusMatchBruteForce) {
  Random rng(22);
  for (int n : {1, 2, 7, 200}) {
    std::vector<Point> pts(n);
    // Whole-number coordinates allow repeated points and equal distances.
    for (Point& p : pts) p = {std::floor(rng.uniform() * 30), std::floor(rng.uniform() * 30)};
    const KdTree tree(pts);
    EXPECT_EQ(tree.size(), static_cast<std::size_t>(n));
    std::vector<Point> qs(50);
    // Queries range from -5 to 35, so some fall outside the area the points cover.
    for (Point& q : qs) q = {rng.uniform() * 40 - 5, rng.uniform() * 40 - 5};
    const auto d = tree.nearest_dist(qs);
    const auto full = tree.query(qs);
    for (std::size_t k = 0; k < qs.size(); ++k) {
      double best = INFINITY;
      for (const Point& p : pts) best = std::min(best, std::hypot(p.x - qs[k].x, p.y - qs[k].y));
      EXPECT_NEAR(d[k], best, 1e-12);
      // The hit is judged by its distance, not its index, because several points may be equally
      // near.
      const Point& hit = pts[full[k].index];
      EXPECT_NEAR(std::hypot(hit.x - qs[k].x, hit.y - qs[k].y), best, 1e-12);
      // Radius 3 around a query, the boundary included (whole-number points at distance 3).
      const Point c{std::floor(qs[k].x), std::floor(qs[k].y)};
      // Indices are gathered in ascending order, and within must return them in that same order.
      // An offset of (3, 0) gives 9 and counts; (1, 3) gives 10 and does not.
      std::vector<std::size_t> want;
      for (std::size_t i = 0; i < pts.size(); ++i) {
        const double dx = pts[i].x - c.x, dy = pts[i].y - c.y;
        if (dx * dx + dy * dy <= 9.0) want.push_back(i);
      }
      EXPECT_EQ(tree.within(c, 3.0), want);
    }
  }
  const KdTree empty({});
  // With no points the distance is infinite and the index -1, so callers must check before
  // indexing with it.
  EXPECT_TRUE(std::isinf(empty.nearest({1, 1}).dist));
  EXPECT_EQ(empty.nearest({1, 1}).index, -1);
  EXPECT_TRUE(empty.within({0, 0}, 5).empty());
  EXPECT_THROW(KdTree({{0, NAN}}), ValueError);
}

TEST(Hull, CornersInBoundaryOrderAndDegenerateInput) {
  // A square with points on its edges and inside, a repeated corner, and the corner order.
  const std::vector<Point> sq = {{2, 2}, {0, 0}, {1, 0}, {2, 0}, {0, 2}, {1, 1}, {0, 0}, {2, 1}};
  const auto h = convex_hull(sq);
  ASSERT_TRUE(h.has_value());
  // The result holds indices into the input. The repeated corner (0,0) is reported by its first
  // index, 1 rather than 6, and the edge points 2 and 7 are left out.
  EXPECT_EQ(*h, (std::vector<int>{1, 3, 0, 4}));  // (0,0) (2,0) (2,2) (0,2)

  struct Degenerate {
    std::vector<Point> pts;
  };
  const Degenerate cases[] = {
      {{}},
      {{{1, 1}}},
      {{{1, 1}, {2, 2}}},
      {{{1, 1}, {1, 1}, {1, 1}}},
      {{{0, 0}, {1, 1}, {2, 2}, {5, 5}}},  // diagonal line
      {{{3, 0}, {3, 4}, {3, 1}}},          // vertical line
  };
  // Fewer than three distinct points, or points all on one line, enclose no area and give no hull.
  for (const Degenerate& c : cases) EXPECT_FALSE(convex_hull(c.pts).has_value()) << c.pts.size();
  EXPECT_THROW(convex_hull({{0, 0}, {1, INFINITY}, {2, 0}}), ValueError);

  // Random sets: every point lies on the inner side of every hull edge, and corners are strict.
  Random rng(23);
  for (int rep = 0; rep < 20; ++rep) {
    // From 3 to 98 points on a 10 by 10 lattice make repeats and points in line common.
    std::vector<Point> pts(3 + rep * 5);
    for (Point& p : pts) p = {std::floor(rng.uniform() * 10), std::floor(rng.uniform() * 10)};
    const auto hull = convex_hull(pts);
    // Given by x and y (which skips the sort), with repeats, the points give the same corners.
    std::vector<Point> sorted = pts;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    const auto again = convex_hull(sorted);
    ASSERT_EQ(again.has_value(), hull.has_value());
    if (!hull) continue;
    ASSERT_EQ(again->size(), hull->size());
    // Sorting changes the indices, so corners are compared by coordinates, in the same order and
    // from the same start.
    for (std::size_t i = 0; i < hull->size(); ++i) EXPECT_EQ(sorted[(*again)[i]], pts[(*hull)[i]]);
    const auto& v = *hull;
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Three corners in a row, wrapping past the end so that the closing edge is tested as well.
      const Point a = pts[v[i]], b = pts[v[(i + 1) % v.size()]], n = pts[v[(i + 2) % v.size()]];
      // The cross product of whole numbers this small is exact, so no tolerance is needed. For
      // (0,0), (2,0), (2,2) it is 2 * 2 - 0 * 0 = 4.
      EXPECT_GT((b.x - a.x) * (n.y - b.y) - (b.y - a.y) * (n.x - b.x), 0);  // strict left turn
      // Zero is allowed here, as the edge's own ends and points lying along it give exactly that.
      for (const Point& p : pts)
        EXPECT_GE((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x), 0);
    }
  }
}
