#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include "../thread_budget.hpp"
#include "core/threads.hpp"
#include "shapes.hpp"
#include "vexel_svg/reshape/detail.hpp"

using namespace vexel_svg::reshape;
using namespace reshape_test;

namespace {

std::vector<int> corners_of(const std::vector<Point>& poly, double deg = 50.0, double reach = 1.5) {
  const auto [P, ds] = _resample(poly);
  return _corners(P, ds, deg, reach);
}

}  // namespace

TEST(Corners, RectanglesOfSeveralWidths) {
  EXPECT_EQ(corners_of({{0, 0}, {20, 0}, {20, 20}, {0, 20}}), (std::vector<int>{0, 40, 80, 120}));
  // The corners of a short side 4 samples apart suppress each other; 7 apart they do not.
  EXPECT_EQ(corners_of({{0, 0}, {20, 0}, {20, 2}, {0, 2}}).size(), 2u);
  EXPECT_EQ(corners_of({{0, 0}, {20, 0}, {20, 3.5}, {0, 3.5}}).size(), 4u);
}

TEST(Corners, BendsCirclesAndTinyLoops) {
  // A 45-degree bend between two long sides; the other joints are sharp.
  const std::vector<Point> bend{
      {0, 0}, {40, 0}, {40 + 40 / std::sqrt(2.0), 40 / std::sqrt(2.0)}, {0, 60}};
  const auto [P, ds] = _resample(bend);
  const int at_bend = 80;  // 40 / 0.5 samples along the first side (spacing close to 0.5)
  const auto has_bend = [&](const std::vector<int>& cs) {
    for (const int c : cs)
      if (std::abs(c - at_bend) <= 2) return true;
    return false;
  };
  EXPECT_FALSE(has_bend(_corners(P, ds)));
  EXPECT_TRUE(has_bend(_corners(P, ds, 35.0, 3.0)));

  Polyline round;
  for (int k = 0; k < 400; ++k)
    round.push_back({30 * std::cos(2 * pi * k / 400), 30 * std::sin(2 * pi * k / 400)});
  EXPECT_TRUE(corners_of(round).empty());
  // A triangle of perimeter 5.6: every sample lies in the first corner's window.
  const double k = 5.6 / 7.2;
  EXPECT_EQ(corners_of({{0, 0}, {2.4 * k, 0}, {0, 1.8 * k}}).size(), 1u);
  // A loop of no length has no corners.
  EXPECT_TRUE(_corners(Polyline(16, Point{1, 1}), 0.0).empty());
}

namespace {

// A circle of n points pushed alternately amp outwards and inwards: a corner at every point,
// with gaps between them as wide as the points lie apart.
Polyline zigzag(int n, double r, double amp) {
  Polyline P;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * pi * i / n, rr = r + (i % 2 ? amp : -amp);
    P.push_back({rr * std::cos(t), rr * std::sin(t)});
  }
  return P;
}

}  // namespace

// The visit group by group, side by side, against the visit of every sample sorted by turn: the
// same corners on loops with many separate corners, runs of corners closer than their windows
// (across the loop's start too), equal turns, no corners, turns that are no number, and on one
// thread as on many.
TEST(Corners, GroupedVisitIsThePlainOne) {
  test_threads::RestoreBudget restore;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-40.0, 40.0);
  std::vector<std::pair<std::string, Polyline>> loops = {
      {"zigzag 2000", zigzag(2000, 150, 3)},
      {"zigzag 9000 fine", zigzag(9000, 150, 0.4)},
      // Every sample a candidate within reach of the next: one group of hundreds of thousands.
      {"zigzag 20000", zigzag(20000, 150, 3)},
      {"square", {{0, 0}, {20, 0}, {20, 20}, {0, 20}}},
      {"thin box", {{0, 0}, {20, 0}, {20, 2}, {0, 2}}},
      {"circle", zigzag(400, 30, 0.0)},
      {"staircase", {}},
      {"random", {}},
  };
  for (int k = 0; k < 40; ++k)
    loops[5].second.push_back({k % 2 ? k + 1.0 : k * 1.0, k % 2 ? k - 1.0 : k * 1.0});
  loops[5].second.push_back({0, 40});
  for (int k = 0; k < 300; ++k) loops[6].second.push_back({u(rng), u(rng)});
  std::vector<std::pair<std::string, std::pair<Polyline, double>>> sampled;
  for (const auto& [name, poly] : loops) sampled.push_back({name, _resample(poly)});
  // Coordinates whose products overflow: some turns are no number.
  Polyline huge;
  for (int k = 0; k < 60; ++k) huge.push_back({u(rng) * 1e300, u(rng) * 1e300});
  sampled.push_back({"huge", {huge, 0.5}});
  for (const auto& [name, sample] : sampled) {
    const auto& [P, ds] = sample;
    for (const auto& [deg, reach] : {std::pair{50.0, 1.5}, {35.0, 3.0}, {35.0, 6.0}, {1.0, 1.5}}) {
      const std::vector<int> want = detail::corners_sorted(P, ds, deg, reach);
      for (const int threads : {1, 8}) {
        core::set_thread_budget(threads);
        // A loop cut into a single piece, read from another start, too.
        EXPECT_EQ(_corners(P, ds, deg, reach), want) << name << " deg " << deg << " reach "
                                                     << reach << " threads " << threads;
        Polyline R(P.begin() + static_cast<std::ptrdiff_t>(P.size() / 3), P.end());
        R.insert(R.end(), P.begin(), P.begin() + static_cast<std::ptrdiff_t>(P.size() / 3));
        EXPECT_EQ(_corners(R, ds, deg, reach), detail::corners_sorted(R, ds, deg, reach))
            << name << " turned, deg " << deg;
      }
    }
  }
  EXPECT_TRUE(_corners(Polyline(16, Point{1, 1}), 0.0).empty());
  EXPECT_TRUE(_corners(Polyline{}, 0.5).empty());
}
