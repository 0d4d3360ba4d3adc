// Self-repair: drawing back, measuring the largest miss, choosing a retrace.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <random>
#include <stdexcept>
#include <string>

#include "core/morphology.hpp"
#include "vexel_svg/repair/repair.hpp"
#include "vexel_svg/repair/repair_detail.hpp"

using namespace vexel_svg;
using core::Point;
using core::Segment;
using core::Subpath;

namespace {

Subpath rect(double x0, double y0, double x1, double y1) {
  return Subpath{Point{x0, y0},
                 {Segment::line({x1, y0}), Segment::line({x1, y1}), Segment::line({x0, y1}),
                  Segment::line({x0, y0})}};
}

core::Mask box_mask(int h, int w, int y0, int x0, int y1, int x1) {
  core::Mask m(h, w);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) m(y, x) = 1;
  return m;
}

long long count(const core::Mask& m) {
  long long n = 0;
  for (std::size_t i = 0; i < m.size(); ++i) n += m[i];
  return n;
}

}  // namespace

TEST(Repair, FlatSamplesCurvesEightTimes) {
  const Subpath s{Point{0, 0}, {Segment::cubic({1, 0}, {2, 0}, {3, 0})}};
  const auto pts = repair::_flat(s.start, s.segs);
  ASSERT_EQ(pts.size(), 9u);
  EXPECT_DOUBLE_EQ(pts[4].x, 1.5);
  EXPECT_DOUBLE_EQ(pts.back().x, 3.0);
  EXPECT_EQ(repair::_flat({0, 0}, {Segment::line({1, 1})}).size(), 2u);
}

TEST(Repair, DrawnCombinesLoopsEvenOdd) {
  // A ring: the inner loop clears what the outer one set.
  const std::vector<Subpath> ring{rect(2, 2, 18, 18), rect(6, 6, 14, 14)};
  const core::Mask d = repair::drawn(ring, 20, 20);
  EXPECT_TRUE(d(3, 3));
  EXPECT_FALSE(d(10, 10));
  // Loops of fewer than 3 points, or wholly outside, draw nothing.
  EXPECT_EQ(count(repair::drawn({Subpath{Point{1, 1}, {Segment::line({5, 5})}}}, 20, 20)), 0);
  EXPECT_EQ(count(repair::drawn({rect(30, 30, 40, 40)}, 20, 20)), 0);
  EXPECT_EQ(count(repair::drawn({rect(-40, -40, -30, -30)}, 20, 20)), 0);
}

TEST(Repair, BiggestMissCases) {
  const core::Mask sq = box_mask(30, 30, 5, 5, 25, 25);
  // Exact drawing: no miss; empty drawing: the whole region.
  EXPECT_EQ(repair::biggest_miss({rect(5, 5, 25, 25)}, sq), 0);
  EXPECT_EQ(repair::biggest_miss({}, sq), 400);
  // A 5 x 5 blob of disagreement loses its four corners to the opening at thin 1, more at 2.
  const core::Mask none(30, 30);
  EXPECT_EQ(repair::biggest_miss({rect(10, 10, 15, 15)}, none), 21);
  EXPECT_EQ(repair::biggest_miss({rect(10, 10, 15, 15)}, none, 2), 13);
  EXPECT_EQ(repair::biggest_miss({rect(10, 10, 15, 15)}, none, 0), 21);
  // A band two pixels wide opens away.
  EXPECT_EQ(repair::biggest_miss({rect(5, 5, 25, 7)}, none), 0);
  // Two blobs: the larger counts, not the sum.
  EXPECT_EQ(repair::biggest_miss({rect(2, 2, 7, 7), rect(12, 12, 18, 18)}, none), 32);
}

TEST(Repair, ChoosesOnlyAClearlyBetterRetrace) {
  const core::Mask none(40, 40);
  const std::vector<Subpath> first{rect(0, 0, 10, 10)};  // miss 96 (100 less its corners)
  const long long m0 = repair::biggest_miss(first, none);
  std::atomic<int> calls{0};  // the retries run side by side
  auto make = [&](std::vector<Subpath> r) {
    return repair::Retry([&calls, r] {
      ++calls;
      return r;
    });
  };
  // Within the limit: no retry runs.
  auto [a, fa] = repair::repair(first, none, {make({})}, static_cast<double>(m0));
  EXPECT_FALSE(fa);
  EXPECT_EQ(calls.load(), 0);
  // 8 x 8 (miss 60) is at most 0.7 x 96: accepted; every retry still runs.
  auto [b, fb] = repair::repair(first, none, {make({rect(0, 0, 8, 8)}), make({})}, 10.0);
  EXPECT_TRUE(fb);
  EXPECT_EQ(b, std::vector<Subpath>{rect(0, 0, 8, 8)});
  EXPECT_EQ(calls.load(), 2);
  // 9 x 9 (miss 77 > 67.2): refused.
  auto [c, fc] = repair::repair(first, none, {make({rect(0, 0, 9, 9)})}, 10.0);
  EXPECT_FALSE(fc);
  EXPECT_EQ(c, first);
  // Equal smaller misses: the earlier candidate stays.
  auto [d, fd] = repair::repair(first, none,
                                {make({rect(0, 0, 8, 8)}), make({rect(20, 20, 28, 28)})}, 10.0);
  EXPECT_TRUE(fd);
  EXPECT_EQ(d, std::vector<Subpath>{rect(0, 0, 8, 8)});
}

TEST(Repair, FirstFailingRetryInOrderPassesThrough) {
  const core::Mask none(40, 40);
  const std::vector<Subpath> first{rect(0, 0, 10, 10)};
  const repair::Retry good = [] { return std::vector<Subpath>{rect(0, 0, 8, 8)}; };
  const repair::Retry bad_a = []() -> std::vector<Subpath> { throw std::runtime_error("a"); };
  const repair::Retry bad_b = []() -> std::vector<Subpath> { throw std::runtime_error("b"); };
  const auto message = [&](const std::vector<repair::Retry>& retries) -> std::string {
    try {
      repair::repair(first, none, retries, 10.0);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "none";
  };
  EXPECT_EQ(message({good, bad_b}), "b");
  EXPECT_EQ(message({bad_a, good}), "a");
  EXPECT_EQ(message({bad_a, bad_b}), "a");
  EXPECT_EQ(message({bad_b, bad_a}), "b");
}

// The step counts against a breadth-first search from every target pixel (and from beyond the
// grid when the outside counts): widths on both sides of the sixteen-pixel chunks the rows go
// in, caps from 1 to 255 (where a count would run past a byte), sparse and dense targets.
TEST(Repair, CityStepsMatchABreadthFirstSearch) {
  std::mt19937 rng(29);
  const struct { int h, w; double density; int cap; } cases[] = {
      {1, 1, 0.5, 3},    {3, 15, 0.3, 2},   {4, 16, 0.5, 1},   {5, 17, 0.1, 7},
      {9, 31, 0.05, 9},  {7, 32, 0.5, 4},   {11, 33, 0.02, 255}, {20, 47, 0.01, 200},
      {6, 64, 0.9, 5},   {13, 70, 0.001, 255}, {40, 100, 0.02, 12}, {600, 500, 0.002, 40}};
  for (const auto& cs : cases)
    for (const bool to_set : {false, true})
      for (const bool outside : {false, true}) {
        core::Mask m(cs.h, cs.w);
        std::bernoulli_distribution on(to_set ? cs.density : 1.0 - cs.density);
        for (auto& v : m) v = on(rng) ? 1 : 0;
        // Breadth-first steps from the targets; the outside is one step past the border.
        std::vector<int> dist(m.size(), 1 << 20);
        std::deque<int> queue;
        for (int y = 0; y < cs.h; ++y)
          for (int x = 0; x < cs.w; ++x)
            if ((m(y, x) != 0) == to_set) {
              dist[static_cast<size_t>(y) * cs.w + x] = 0;
              queue.push_back(y * cs.w + x);
            }
        while (!queue.empty()) {
          const int i = queue.front(), y = i / cs.w, x = i % cs.w;
          queue.pop_front();
          const int nb[4][2] = {{y - 1, x}, {y + 1, x}, {y, x - 1}, {y, x + 1}};
          for (const auto& q : nb) {
            if (q[0] < 0 || q[1] < 0 || q[0] >= cs.h || q[1] >= cs.w) continue;
            const int j = q[0] * cs.w + q[1];
            if (dist[j] > dist[i] + 1) dist[j] = dist[i] + 1, queue.push_back(j);
          }
        }
        const core::Mask got = repair::city_steps(m, to_set, outside, cs.cap);
        int wrong = 0;
        for (int y = 0; y < cs.h; ++y)
          for (int x = 0; x < cs.w; ++x) {
            int want = std::min(dist[static_cast<size_t>(y) * cs.w + x], cs.cap);
            if (outside) want = std::min({want, y + 1, x + 1, cs.h - y, cs.w - x});
            wrong += got(y, x) != want;
          }
        EXPECT_EQ(wrong, 0) << cs.h << "x" << cs.w << " cap " << cs.cap << " to_set " << to_set
                            << " outside " << outside;
      }
}

TEST(Repair, CrossOpeningAndFitsMatchTheMorphologyKit) {
  // Random masks of every density, thin ones and ones touching the border, n up to 6; and
  // empty masks with a few solid rectangles, just large enough or not, after long unset runs.
  std::mt19937 rng(13);
  const struct { int h, w; double density; int n, blocks = 0; } cases[] = {
      {1, 1, 1.0, 1},   {1, 12, 0.9, 1},  {12, 1, 0.9, 2},  {10, 10, 1.0, 1}, {10, 10, 1.0, 4},
      {19, 23, 0.8, 1}, {19, 23, 0.95, 2}, {30, 21, 0.97, 3}, {33, 33, 0.99, 6}, {16, 16, 0.0, 2},
      {13, 13, 1.0, 6},  {13, 13, 1.0, 7},  {40, 40, 0.995, 3}, {25, 30, 0.98, 2},
      {800, 700, 0.97, 3},  // large enough to be counted in bands of rows
      {40, 70, 0.0, 2, 3}, {30, 91, 0.0, 3, 2}, {50, 53, 0.0, 1, 5}, {45, 67, 0.0, 4, 4},
      {41, 88, 0.0, 2, 1}, {39, 77, 0.0, 3, 3}};
  for (const auto& cs : cases)
    for (int round = 0; round < (cs.blocks ? 6 : 1); ++round) {
      core::Mask m(cs.h, cs.w);
      std::bernoulli_distribution on(cs.density);
      for (auto& v : m) v = on(rng) ? 1 : 0;
      for (int b = 0; b < cs.blocks; ++b) {
        const int bh = 1 + static_cast<int>(rng() % (2 * cs.n + 3));
        const int bw = 1 + static_cast<int>(rng() % (2 * cs.n + 3));
        const int y0 = static_cast<int>(rng() % (cs.h - bh + 1));
        const int x0 = static_cast<int>(rng() % (cs.w - bw + 1));
        for (int y = y0; y < y0 + bh; ++y)
          for (int x = x0; x < x0 + bw; ++x) m(y, x) = 1;
      }
      EXPECT_EQ(repair::cross_opening(m, cs.n), core::binary_opening(m, core::cross(), cs.n, 0))
          << cs.h << "x" << cs.w << " n " << cs.n;
      const core::Mask eroded = core::binary_erosion(m, core::cross(), cs.n, 0);
      const auto any = [](const core::Mask& e) {
        return std::any_of(e.vec().begin(), e.vec().end(), [](uint8_t v) { return v != 0; });
      };
      EXPECT_EQ(repair::_fits_somewhere(m, repair::diamond_rows(cs.n)), any(eroded))
          << cs.h << "x" << cs.w << " n " << cs.n;
      const core::Mask disk = core::disk(cs.n);
      EXPECT_EQ(repair::_fits_somewhere(m, repair::row_spans(disk)),
                any(core::binary_erosion(m, disk, 1, 0)))
          << cs.h << "x" << cs.w << " disk " << cs.n;
    }
}
