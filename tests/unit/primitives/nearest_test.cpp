// The bucket-grid nearest distances must equal the k-d tree's bit for bit: the snapper's
// choices depend on exact comparisons of these distances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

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

TEST(NearestDist, EmptyAndNonFiniteAsTree) {
  const auto d = _nearest_dist({}, {{1, 2}, {3, 4}});
  ASSERT_EQ(d.size(), 2u);
  EXPECT_TRUE(std::isinf(d[0]) && std::isinf(d[1]));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(_nearest_dist({{0, 0}, {nan, 1}}, {{1, 1}}), core::Error);
  EXPECT_THROW(_nearest_dist({{0, 0}, {1, 1}}, {{nan, 1}}), core::Error);
}

}  // namespace
