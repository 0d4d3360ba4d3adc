// The linear-time nearest distances (a bucket grid for small outlines, boxes round runs of
// points for large ones) must equal the k-d tree's bit for bit: the snapper's choices depend
// on exact comparisons of these distances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "core/kdtree.hpp"
#include "core/random.hpp"
#include "vexel_svg/primitives/primitives.hpp"
#include "vexel_svg/primitives/primitives_detail.hpp"

namespace {

using namespace vexel_svg::primitives;

void expect_same_as_tree(const Polyline& pts, const Polyline& qs) {
  const std::vector<double> want = core::KdTree(pts).nearest_dist(qs);
  const std::vector<double> got = _nearest_dist(pts, qs);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], want[i]) << "query " << i << " at " << qs[i].x << ", " << qs[i].y;
}

// Queries on, near, inside and far outside the outline, including points on bucket edges.
Polyline queries(core::Random& rng, double span) {
  Polyline qs;
  for (int i = 0; i < 400; ++i)
    qs.push_back({(rng.uniform() * 3.0 - 1.0) * span, (rng.uniform() * 3.0 - 1.0) * span});
  for (int i = -4; i <= 40; ++i) qs.push_back({i * 0.5, i * 0.25});
  qs.push_back({1e7, -1e7});
  return qs;
}

TEST(NearestDist, MatchesTreeOnShapes) {
  core::Random rng;
  const std::vector<Candidate> shapes = {
      _rrect_shape({50, 40}, {1, 0}, {0, 1}, 30, 20, 5),
      _rrect_shape({50, 40}, {std::cos(0.3), std::sin(0.3)}, {-std::sin(0.3), std::cos(0.3)},
                   300, 2, 0),
      _ellipse_shape(10, 10, 7, 3, 0.7),
      _ellipse_shape(500, 500, 480, 480, 0.0),
  };
  for (const Candidate& c : shapes) expect_same_as_tree(c.dense, queries(rng, 100.0));
  // Scattered points, a single point and a line of coincident x.
  Polyline cloud;
  for (int i = 0; i < 1000; ++i) cloud.push_back({rng.uniform() * 100, rng.uniform() * 5});
  expect_same_as_tree(cloud, queries(rng, 100.0));
  expect_same_as_tree({{3, 4}}, queries(rng, 10.0));
  Polyline column;
  for (int i = 0; i < 50; ++i) column.push_back({2.0, i * 0.25});
  expect_same_as_tree(column, queries(rng, 12.0));
}

// Queries that walk along another outline, as the snapper's do: each search starts from the
// previous query's nearest point, which may lie far off (a circle inside a square's corners).
// Outline sizes cover one, two and three levels of boxes and sizes that leave a short last run.
TEST(NearestDist, MatchesTreeForQueriesAlongAnotherOutline) {
  const Candidate square = _rrect_shape({0, 0}, {1, 0}, {0, 1}, 400, 400, 0);
  const Candidate tilted = _rrect_shape({30, -20}, {std::cos(1.1), std::sin(1.1)},
                                        {-std::sin(1.1), std::cos(1.1)}, 300, 120, 40);
  const Candidate circle = _ellipse_shape(0, 0, 400, 400, 0.0);
  const Candidate small = _ellipse_shape(5, 5, 2, 1, 0.2);
  const Candidate* shapes[] = {&square, &tilted, &circle, &small};
  for (const Candidate* a : shapes)
    for (const Candidate* b : shapes) {
      Polyline qs;
      for (size_t i = 0; i < b->dense.size(); i += 7) qs.push_back(b->dense[i]);
      expect_same_as_tree(a->dense, qs);
      // Stopped above a limit: the same leading distances, ending at the first beyond it.
      const std::vector<double> all = _nearest_dist(a->dense, qs);
      for (double limit : {0.0, 1.0, 50.0, 1e9}) {
        const std::vector<double> part = _nearest_dist(a->dense, qs, limit);
        const auto first_far = std::find_if(all.begin(), all.end(), [&](double d) { return d > limit; });
        const size_t want = first_far == all.end() ? all.size() : size_t(first_far - all.begin()) + 1;
        ASSERT_EQ(part.size(), want) << limit;
        EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin())) << limit;
      }
      // A stop that counts: the third distance above 1 ends them, asked once per query in order.
      size_t asked = 0, above = 0;
      const std::vector<double> counted = _nearest_dist_until(a->dense, qs, [&](size_t i, double d) {
        EXPECT_EQ(i, asked++);
        return d > 1.0 && ++above == 3;
      });
      size_t want = all.size();
      for (size_t i = 0, n = 0; i < all.size(); ++i)
        if (all[i] > 1.0 && ++n == 3) {
          want = i + 1;
          break;
        }
      ASSERT_EQ(counted.size(), want);
      EXPECT_EQ(asked, want);
      EXPECT_TRUE(std::equal(counted.begin(), counted.end(), all.begin()));
    }
  for (size_t n : {1u, 15u, 16u, 17u, 255u, 256u, 257u, 4097u}) {
    Polyline run;
    for (size_t i = 0; i < n; ++i) run.push_back({std::cos(0.01 * i) * i, std::sin(0.01 * i) * i});
    Polyline qs = run;
    std::reverse(qs.begin(), qs.end());
    for (Point& q : qs) q.x += 3.0;
    expect_same_as_tree(run, qs);
  }
}

// The running sum of squared distances: the sum of the squares of _nearest_dist's values in
// query order, bit for bit, unless give_up asks to stop; it is asked with sums that only grow.
TEST(NearestDist, SumOfSquaresStopsOnlyWhenAsked) {
  const Candidate square = _rrect_shape({0, 0}, {1, 0}, {0, 1}, 40, 30, 6);
  const Candidate circle = _ellipse_shape(3, -2, 35, 35, 0.0);
  for (const Polyline* qs : {&circle.dense, &square.dense}) {
    double want = 0.0;
    for (double d : _nearest_dist(square.dense, *qs)) want += d * d;
    std::vector<double> asked;
    const auto all = _sum_sq_dist(square.dense, *qs, [&](double acc) {
      asked.push_back(acc);
      return false;
    });
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, want);
    EXPECT_EQ(asked.size(), qs->size() / 8);
    EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end()));
    const double half = want / 2;  // none on the square itself
    EXPECT_EQ(_sum_sq_dist(square.dense, *qs, [&](double acc) { return acc > half; }).has_value(),
              want == 0.0);
    EXPECT_TRUE(_sum_sq_dist(square.dense, *qs, [&](double acc) { return acc > want; }));
  }
  Polyline few = {{0, 0}, {1, 0}};
  EXPECT_EQ(_sum_sq_dist({}, few, [](double) { return true; }), std::numeric_limits<double>::infinity());
}

// Many outlines one after another on one thread, as the snapper measures its trial shapes:
// small ones (whose grid reuses the arrays of the one before, larger or smaller) and large
// ones in a random order, ragged rings of random size with queries near and far.
TEST(NearestDist, MatchesTreeForOutlinesOfEverySizeInTurn) {
  core::Random rng;
  const size_t sizes[] = {2, 7, 90, 460, 1000, 1023, 1024, 1025, 1100, 3000};
  for (int round = 0; round < 40; ++round) {
    const size_t n = sizes[static_cast<size_t>(rng.uniform() * 10) % 10];
    const double cx = rng.uniform() * 500, cy = rng.uniform() * 500, r = 1.0 + rng.uniform() * 200;
    Polyline ring;
    for (size_t i = 0; i < n; ++i) {
      const double t = 6.283185307179586 * static_cast<double>(i) / static_cast<double>(n);
      const double wobble = r * (1.0 + 0.2 * (rng.uniform() - 0.5));
      ring.push_back({cx + wobble * std::cos(t), cy + 0.6 * wobble * std::sin(t)});
    }
    Polyline qs;
    for (size_t i = 0; i < ring.size(); i += 5)
      qs.push_back({ring[i].x + (rng.uniform() - 0.5) * 4, ring[i].y + (rng.uniform() - 0.5) * 4});
    for (int i = 0; i < 50; ++i)
      qs.push_back({cx + (rng.uniform() - 0.5) * 6 * r, cy + (rng.uniform() - 0.5) * 6 * r});
    expect_same_as_tree(ring, qs);
    double want = 0.0;
    for (double d : core::KdTree(ring).nearest_dist(qs)) want += d * d;
    EXPECT_EQ(_sum_sq_dist(ring, qs, [](double) { return false; }), want) << n << " points";
  }
}

// Measured against a loop that is resampled only where the searches reach, the running sum is
// that of the resampled points made beforehand, bit for bit, and give_up is asked the same
// sums: outlines below and above the grid's size, tilted, sharp, near-circular and with
// coincident loop points, queried along other outlines, off to one side and far away.
TEST(NearestDist, SumOverSpacedLoopAsOverResampledPoints) {
  core::Random rng;
  const Point u{std::cos(0.4), std::sin(0.4)}, v{-std::sin(0.4), std::cos(0.4)};
  struct Loop {
    Point c, u, v;
    double hw, hh, r;
  };
  const Loop loops[] = {{{40, 30}, {1, 0}, {0, 1}, 30, 20, 5},    {{500, 400}, {1, 0}, {0, 1}, 400, 300, 0},
                        {{-30, 80}, u, v, 350, 120, 60},         {{0, 0}, u, v, 260, 259.5, 259},
                        {{1e4, 2e4}, {1, 0}, {0, 1}, 1200, 35, 12}, {{7, 9}, u, v, 300, 1e-7, 5}};
  for (const Loop& a : loops) {
    const Subpath o = _rrect_outline(a.c, a.u, a.v, a.hw, a.hh, a.r);
    Polyline loop = _flatten(o.start, o.segs, 24);
    loop.insert(loop.begin() + 30, loop[30]);  // a zero-length edge
    const Polyline dense = _resample(loop, 0.25);
    for (const Loop& b : loops) {
      const Polyline other = _rrect_shape(b.c, b.u, b.v, b.hw + 0.7, b.hh - 0.3, b.r * 0.8).dense;
      Polyline qs;
      for (size_t i = 0; i < other.size(); i += 13) qs.push_back(other[i]);
      for (int i = 0; i < 40; ++i)
        qs.push_back({a.c.x + (rng.uniform() - 0.5) * 4 * a.hw, a.c.y + (rng.uniform() - 0.5) * 4 * a.hw});
      qs.push_back({-1e7, 3e6});
      double total = 0.0;
      for (double d : _nearest_dist(dense, qs)) total += d * d;
      for (double bound : {total * 2, total / 3, total / 50, 0.0}) {
        std::vector<double> want_asked, got_asked;
        const auto want = _sum_sq_dist(dense, qs, [&](double acc) {
          want_asked.push_back(acc);
          return acc > bound;
        });
        const auto got = _sum_sq_dist_spaced(loop, 0.25, qs, [&](double acc) {
          got_asked.push_back(acc);
          return acc > bound;
        });
        ASSERT_EQ(got.has_value(), want.has_value()) << dense.size() << " points, bound " << bound;
        if (want) {
          EXPECT_EQ(*got, *want) << dense.size() << " points";
        }
        EXPECT_EQ(got_asked, want_asked) << dense.size() << " points";
      }
    }
  }
  // A loop with a non-finite point, and one of no length, as resampled beforehand.
  const double inf = std::numeric_limits<double>::infinity();
  const Polyline few = {{1, 1}, {2, 5}};
  const auto none = [](double) { return false; };
  EXPECT_EQ(_sum_sq_dist_spaced({{0, 0}, {5000, 0}, {5000, inf}}, 0.25, few, none),
            _sum_sq_dist(_resample({{0, 0}, {5000, 0}, {5000, inf}}, 0.25), few, none));
  EXPECT_EQ(_sum_sq_dist_spaced({{3, 3}, {3, 3}}, 0.25, few, none),
            _sum_sq_dist({{3, 3}}, few, none));
}

TEST(NearestDist, EmptyAndNonFiniteAsTree) {
  const auto d = _nearest_dist({}, {{1, 2}, {3, 4}});
  ASSERT_EQ(d.size(), 2u);
  EXPECT_TRUE(std::isinf(d[0]) && std::isinf(d[1]));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(_nearest_dist({{0, 0}, {nan, 1}}, {{1, 1}}), core::Error);
  EXPECT_THROW(_nearest_dist({{0, 0}, {1, 1}}, {{nan, 1}}), core::Error);
}

// The searches' scratch is the thread's own and kept between searches, but never shared by two
// holders alive at once: a search nested in another must not write into the outer one's points.
TEST(ThreadLentScratch, KeptForTheNextHolderNeverSharedByTwo) {
  std::vector<int>* kept = nullptr;
  {
    ThreadLent<std::vector<int>> outer;
    outer->assign({1, 2, 3});
    kept = &*outer;
    ThreadLent<std::vector<int>> inner;
    EXPECT_NE(&*inner, kept);
    EXPECT_TRUE(inner->empty());
    inner->assign(10, 7);
    EXPECT_EQ(*outer, (std::vector<int>{1, 2, 3}));
  }
  ThreadLent<std::vector<int>> next;
  EXPECT_EQ(&*next, kept);
  EXPECT_EQ(*next, (std::vector<int>{1, 2, 3}));
  std::vector<int>* other = nullptr;
  std::thread([&] {
    ThreadLent<std::vector<int>> there;
    other = &*there;
  }).join();
  EXPECT_NE(other, kept);
}

}  // namespace
