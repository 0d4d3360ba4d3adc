// The nearest-point searches of the outline measures against a plain k-d tree: the same
// distance, bit for bit, for any guess, on point sets that are round, flat, repeated, spread
// far apart or dense, for queries on, near and far from them; and the same errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include "core/errors.hpp"
#include "core/kdtree.hpp"
#include "shapes.hpp"
#include "vexel_svg/reshape/detail.hpp"

using namespace vexel_svg::reshape;
using namespace reshape_test;
using detail::NearestTree;
using detail::NearPoints;

namespace {

struct Cloud {
  std::string name;
  Polyline pts;
};

// Point sets whose searches differ most: along a curve, on one line, on a few repeated
// points, over a huge box, in a dense clump beside a far point, and in a random scatter.
std::vector<Cloud> clouds() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> uni(-1.0, 1.0);
  std::vector<Cloud> out;
  Polyline circle;
  for (int i = 0; i < 1500; ++i) {
    const double t = 2 * pi * i / 1500;
    circle.push_back({50 + 30 * std::cos(t), 40 + 20 * std::sin(t) + 0.01 * (i % 3)});
  }
  out.push_back({"ellipse", circle});
  Polyline flat;
  for (int i = 0; i < 400; ++i) flat.push_back({i * 0.25, 3.0});
  out.push_back({"flat line", flat});
  out.push_back({"repeats", Polyline(50, Point{1, 1})});
  Polyline wide;
  for (int i = 0; i < 300; ++i) wide.push_back({i * 1e5 + uni(rng), uni(rng) * 1e-3});
  out.push_back({"far apart", wide});
  Polyline clump;
  for (int i = 0; i < 2000; ++i) clump.push_back({uni(rng) * 0.01, uni(rng) * 0.01});
  clump.push_back({500, -700});
  out.push_back({"clump and a far point", clump});
  Polyline scatter;
  for (int i = 0; i < 3000; ++i) scatter.push_back({uni(rng) * 100, uni(rng) * 100});
  out.push_back({"scatter", scatter});
  // Random outlines sampled a quarter apart, as `moved` samples a converted object's, of the
  // lengths of small to large objects: lobes and dents of random sizes, some of them folding
  // the outline back on itself.
  for (const int n : {40, 300, 1500, 5000}) {
    double amp[6], phase[6];
    for (int k = 0; k < 6; ++k) amp[k] = 0.3 * uni(rng) / (k + 1), phase[k] = pi * uni(rng);
    const double r = n * 0.25 / (2 * pi);
    Polyline loop;
    for (int i = 0; i < n; ++i) {
      const double t = 2 * pi * i / n;
      double rr = 1.0;
      for (int k = 0; k < 6; ++k) rr += amp[k] * std::sin((k + 2) * t + phase[k]);
      loop.push_back({100 + r * rr * std::cos(t), 60 + r * rr * std::sin(t)});
    }
    out.push_back({"random outline of " + std::to_string(n), loop});
  }
  return out;
}

Polyline queries(const Polyline& pts) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> uni(-1.0, 1.0);
  Polyline q;
  for (std::size_t i = 0; i < pts.size(); i += 7) {
    q.push_back(pts[i]);                                                // on a point
    q.push_back(pts[i] + Point{uni(rng) * 0.3, uni(rng) * 0.3});        // near one
    q.push_back(pts[i] * 1.7 + Point{uni(rng) * 300, uni(rng) * 300});  // far off
  }
  q.push_back({1e6, -1e6});
  return q;
}

}  // namespace

TEST(NearestPoints, SameDistanceAsAPlainSearchForEveryGuess) {
  for (const Cloud& c : clouds()) {
    const core::KdTree plain(c.pts);
    const NearestTree tree(c.pts);
    const NearPoints cells(c.pts), fine(c.pts, 1e-6);
    // Runs of consecutive points in boxes of one point, of about a step, and of a wide side.
    const detail::ChainCells single(c.pts, 1e-9), runs(c.pts, 1.0), wide_runs(c.pts, 50.0);
    std::size_t k = 0;
    for (const Point& q : queries(c.pts)) {
      const double want = plain.nearest(q).dist;
      const std::size_t hint = (k++ * 7919) % c.pts.size();
      EXPECT_EQ(std::sqrt(tree.nearest(q, hint).first), want) << c.name;
      for (const NearPoints* g : {&cells, &fine})
        for (const bool rings : {false, true}) {
          const auto [d2, at] = g->nearest(q, hint, rings);
          EXPECT_EQ(std::sqrt(d2), want) << c.name;
          EXPECT_EQ(detail::dist2(q, c.pts[at]), d2) << c.name;
        }
      for (const detail::ChainCells* g : {&single, &runs, &wide_runs}) {
        const auto [d2, at] = g->nearest(q, hint);
        EXPECT_EQ(std::sqrt(d2), want) << c.name;
        EXPECT_EQ(detail::dist2(q, c.pts[at]), d2) << c.name;
      }
      // Within a radius: a point that is there, or none when none is.
      const double least = tree.nearest(q, hint).first;
      for (const double r2 : {0.0, least, 0.5 * least, 4.0 * least}) {
        const std::size_t w = cells.any_within(q, r2, hint);
        if (w == detail::NO_POINT)
          EXPECT_GT(least, r2) << c.name;
        else
          EXPECT_LE(detail::dist2(q, c.pts[w]), r2) << c.name;
      }
    }
  }
}

TEST(NearestPoints, SquareAboutAQueryVisitsEveryPointWithinItsReachOnce) {
  for (const Cloud& c : clouds()) {
    ASSERT_TRUE(NearPoints::fits_cells(c.pts)) << c.name;
    const NearestTree tree(c.pts);
    // Cells chosen from the points, and cells as wide as a snapping distance.
    const NearPoints cells(c.pts), wide(c.pts, 1.5, 4.0 + 1024.0 / c.pts.size());
    for (const Point& q : queries(c.pts)) {
      const double least = std::sqrt(tree.nearest(q, 0).first);
      for (const double r : {0.0, 0.05, 1.5, least, 2.0 * least})
        for (const NearPoints* g : {&cells, &wide}) {
          std::vector<int> seen(c.pts.size(), 0);
          const bool met = g->each_in_square(q, r, [&](const Point& p, std::size_t i) {
            EXPECT_EQ(std::memcmp(&p, &c.pts[i], sizeof(Point)), 0) << c.name;
            ++seen[i];
          });
          for (std::size_t i = 0; i < c.pts.size(); ++i) {
            EXPECT_LE(seen[i], 1) << c.name;
            if (std::sqrt(detail::dist2(q, c.pts[i])) <= r) {
              EXPECT_EQ(seen[i], 1) << c.name << " point " << i << " r " << r;
            }
          }
          if (!met) {
            EXPECT_GT(least, r) << c.name;
          }
        }
    }
  }
  // Points too far out for squared distances, or not finite, and no points: for the tree.
  const double inf = std::numeric_limits<double>::infinity();
  for (const Polyline& off : {Polyline{{0, 0}, {1e200, 1}}, Polyline{{0, 0}, {inf, 0}},
                              Polyline{{std::nan(""), 0}}, Polyline{}})
    EXPECT_FALSE(NearPoints::fits_cells(off));
}

TEST(NearestPoints, LargestNearestDistanceIsThatOfTwoPlainPasses) {
  const auto plain = [](const Polyline& from, const Polyline& to) {
    double m = 0.0;
    for (const double d : core::KdTree(to).nearest_dist(from)) m = std::max(m, d);
    return m;
  };
  const std::vector<Cloud> cs = clouds();
  for (const Cloud& a : cs) {
    // One set against every other in turn, its cells laid out once and searched again.
    const detail::HausdorffFrom from(a.pts);
    for (const Cloud& b : cs) {
      const double want = std::max(plain(b.pts, a.pts), plain(a.pts, b.pts));
      EXPECT_EQ(detail::hausdorff(a.pts, b.pts), want) << a.name << " / " << b.name;
      EXPECT_EQ(from.to(b.pts), want) << a.name << " / " << b.name << ", cells kept";
      EXPECT_EQ(detail::farthest_nearest(a.pts, b.pts), plain(a.pts, b.pts))
          << a.name << " / " << b.name;
    }
  }
  // Coordinates whose squared distances overflow take the plain road, to the same end.
  const Polyline huge{{1e200, 0}, {-1e200, 5}, {0, 1e180}};
  const Polyline small{{0, 0}, {1, 1}};
  EXPECT_EQ(detail::hausdorff(huge, small), std::max(plain(small, huge), plain(huge, small)));
  EXPECT_EQ(detail::hausdorff(small, small), 0.0);
}

TEST(NearestPoints, PointsThatAreNotFiniteRaiseAsAPlainTreeDoes) {
  const Polyline good{{0, 0}, {1, 0}, {0, 1}};
  const Polyline bad{{0, 0}, {std::numeric_limits<double>::infinity(), 0}};
  for (const auto& [a, b] : {std::pair{good, bad}, std::pair{bad, good}}) {
    try {
      detail::hausdorff(a, b);
      ADD_FAILURE() << "no error";
    } catch (const core::ValueError& e) {
      EXPECT_STREQ(e.what(), "k-d tree points must be finite");
    }
  }
  const NearPoints cells(good);
  try {
    cells.nearest({std::nan(""), 0}, 0);
    ADD_FAILURE() << "no error";
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "k-d tree query must not be NaN");
  }
  EXPECT_THROW(detail::farthest_nearest({{std::nan(""), 1}}, good), core::ValueError);
}
