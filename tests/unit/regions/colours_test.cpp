#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/numbers.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"
#include "../thread_budget.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"
#include "vexel_svg/tracer/regions/regions.hpp"

using namespace vexel_svg::tracer;
using Vec3 = std::array<double, 3>;

namespace {

// The plain form: a full distance matrix, searched whole after every merge.
std::vector<Vec3> plain_same_ink(const std::vector<Vec3>& rgbs, const std::vector<double>& areas,
                                 double max_de) {
  const double INF = std::numeric_limits<double>::infinity();
  int n = static_cast<int>(rgbs.size());
  std::vector<double> w(n);
  for (int p = 0; p < n; ++p) w[p] = std::max(areas[p], 1.0);
  std::vector<Vec3> cen(n);
  for (int p = 0; p < n; ++p) {
    auto l = srgb_to_lab(float(rgbs[p][0]), float(rgbs[p][1]), float(rgbs[p][2]));
    cen[p] = {l[0], l[1], l[2]};
  }
  auto dist = [&](int p, int q) {
    double dx = cen[p][0] - cen[q][0], dy = cen[p][1] - cen[q][1], dz = cen[p][2] - cen[q][2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  std::vector<double> cw = w;
  std::vector<int> group(n), big(n);
  std::vector<char> alive(n, 1);
  for (int p = 0; p < n; ++p) group[p] = big[p] = p;
  std::vector<double> d(size_t(n) * n);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) d[size_t(p) * n + q] = p == q ? INF : dist(p, q);
  while (true) {
    size_t k = 0;
    for (size_t e = 1; e < d.size(); ++e)
      if (d[e] < d[k]) k = e;
    int i = int(k / n), j = int(k % n);
    if (!(d[k] < max_de)) break;
    if (cw[j] > cw[i]) std::swap(i, j);
    for (int c = 0; c < 3; ++c) cen[i][c] = (cen[i][c] * cw[i] + cen[j][c] * cw[j]) / (cw[i] + cw[j]);
    cw[i] += cw[j];
    if (w[big[j]] > w[big[i]]) big[i] = big[j];
    alive[j] = 0;
    for (int& g : group)
      if (g == j) g = i;
    for (int p = 0; p < n; ++p) d[size_t(j) * n + p] = d[size_t(p) * n + j] = INF;
    for (int p = 0; p < n; ++p) {
      double v = (!alive[p] || p == i) ? INF : dist(p, i);
      d[size_t(i) * n + p] = d[size_t(p) * n + i] = v;
    }
  }
  std::vector<Vec3> out(n);
  for (int p = 0; p < n; ++p) {
    int g = group[p];
    const Vec3& keep = rgbs[big[g]];
    bool white = true, black = true;
    for (int c = 0; c < 3; ++c) {
      white = white && core::rhe(keep[c]) >= 255;
      black = black && core::rhe(keep[c]) <= 0;
    }
    if (white || black) { out[p] = keep; continue; }
    Vec3 s{0, 0, 0};
    double ws = 0;
    for (int q = 0; q < n; ++q)
      if (group[q] == g) {
        for (int c = 0; c < 3; ++c) s[c] += rgbs[q][c] * w[q];
        ws += w[q];
      }
    for (int c = 0; c < 3; ++c) out[p][c] = s[c] / ws;
  }
  return out;
}

}  // namespace

TEST(SameInkColours, MatchesThePlainMatrixSearch) {
  core::Random rnd(7);
  for (int trial = 0; trial < 40; ++trial) {
    int n = 2 + int(rnd.below(60));
    std::vector<Vec3> rgbs(n);
    std::vector<double> areas(n);
    for (int p = 0; p < n; ++p) {
      // Few distinct base colours plus jitter, so merges and ties happen.
      double base = double(rnd.below(4)) * 60.0;
      for (int c = 0; c < 3; ++c) rgbs[p][c] = base + double(rnd.below(5)) * (trial % 3 == 0 ? 1.0 : 2.5);
      areas[p] = double(rnd.below(50));
    }
    double max_de = 1.0 + double(rnd.below(8));
    EXPECT_EQ(same_ink_colours(rgbs, areas, max_de), plain_same_ink(rgbs, areas, max_de)) << trial;
  }
}

// Without a finite radius every group is compared with every other: the same merges in the
// same order as the plain search, also when a colour is not a number.
TEST(SameInkColours, MatchesThePlainSearchWithoutACellIndex) {
  core::Random rnd(11);
  for (int trial = 0; trial < 12; ++trial) {
    const int n = 2 + int(rnd.below(30));
    std::vector<Vec3> rgbs(n);
    std::vector<double> areas(n);
    for (int p = 0; p < n; ++p) {
      for (int c = 0; c < 3; ++c) rgbs[p][c] = double(rnd.below(3)) * 40.0 + double(rnd.below(3));
      areas[p] = double(rnd.below(20));
    }
    if (trial % 2) rgbs[rnd.below(n)][1] = std::numeric_limits<double>::quiet_NaN();
    const double max_de = trial % 3 == 0 ? std::numeric_limits<double>::infinity() : 30.0;
    const auto got = same_ink_colours(rgbs, areas, max_de), want = plain_same_ink(rgbs, areas, max_de);
    ASSERT_EQ(got.size(), want.size());
    for (int p = 0; p < n; ++p)
      for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(got[p][c] == want[p][c] || (std::isnan(got[p][c]) && std::isnan(want[p][c])))
            << trial << " " << p << " " << c;
  }
}

TEST(SameInkColours, ThresholdsAndPureColours) {
  std::vector<Vec3> rgbs = {{255, 255, 255}, {250, 250, 250}, {10, 10, 10}};
  // max_de <= 0: nothing merges, pure white stays exact.
  auto none = same_ink_colours(rgbs, {5, 1, 1}, 0.0);
  EXPECT_EQ(none[0], (Vec3{255, 255, 255}));
  EXPECT_EQ(none[1], (Vec3{250, 250, 250}));
  // Infinite max_de: one group; its heaviest member is white, so everyone gets exact white.
  auto all = same_ink_colours(rgbs, {5, 1, 1}, std::numeric_limits<double>::infinity());
  for (const auto& c : all) EXPECT_EQ(c, (Vec3{255, 255, 255}));
  // Heaviest member rounds to white in every channel: kept exactly.
  auto near = same_ink_colours({{254.6, 255.0, 254.9}, {240, 240, 240}}, {9, 1}, 100.0);
  EXPECT_EQ(near[1], (Vec3{254.6, 255.0, 254.9}));
  // White in two channels only: the weighted mean.
  auto mean = same_ink_colours({{254.6, 255.0, 200.0}, {240, 240, 240}}, {3, 1}, 100.0);
  EXPECT_DOUBLE_EQ(mean[0][2], (200.0 * 3 + 240.0) / 4);
  // Areas of 0 weigh 1.
  auto zero = same_ink_colours({{100, 100, 100}, {102, 100, 100}}, {0, 0}, 100.0);
  EXPECT_DOUBLE_EQ(zero[0][0], 101.0);
}

TEST(SameInkColours, ExactlyMaxDeApartDoesNotMerge) {
  std::vector<Vec3> rgbs = {{100, 100, 100}, {120, 100, 100}};
  auto a = srgb_to_lab(100.f, 100.f, 100.f), b = srgb_to_lab(120.f, 100.f, 100.f);
  double d = std::sqrt(std::pow(double(a[0]) - b[0], 2) + std::pow(double(a[1]) - b[1], 2) +
                       std::pow(double(a[2]) - b[2], 2));
  auto apart = same_ink_colours(rgbs, {1, 1}, d);
  EXPECT_NE(apart[0], apart[1]);
  auto merged = same_ink_colours(rgbs, {1, 1}, std::nextafter(d, 1e9));
  EXPECT_EQ(merged[0], merged[1]);
}

TEST(SameInkColours, ManyColoursStayBounded) {
  core::Random rnd(3);
  int n = 20000;
  std::vector<Vec3> rgbs(n);
  std::vector<double> areas(n);
  for (int p = 0; p < n; ++p) {
    for (int c = 0; c < 3; ++c) rgbs[p][c] = double(rnd.below(256));
    areas[p] = double(1 + rnd.below(100));
  }
  auto out = same_ink_colours(rgbs, areas, 4.0);
  EXPECT_EQ(out.size(), size_t(n));
}

// Picture-like clusters: each ink's parts scatter around its colour and one part (the
// bulk of the ink) may outweigh the rest, so that it is many groups' nearest partner and moves
// only a little with every merge. Fractional jitter puts colours near the cells' faces, where a
// neighbour cell just out of range must not hide a winner or a tie.
TEST(SameInkColours, ClustersAroundHeavyPartsMatchThePlainSearch) {
  struct Case {
    int inks, per_ink;
    double spread, max_de, heavy;
  };
  const Case cases[] = {
      {3, 80, 6.0, 3.0, 5000.0},  // dense clusters, one heavy part each
      {5, 50, 12.0, 3.0, 1.0},    // sparse clusters, even weights
      {2, 120, 3.0, 0.7, 800.0},  // radius well under the spread
      {4, 60, 2.0, 9.0, 300.0},   // radius over the spread: most merge
      {1, 300, 20.0, 2.0, 1.0},   // one wide ink, many groups left at the end
      {1, 300, 10.0, 1.5, 40.0},
      {2, 200, 30.0, 3.0, 1.0},
  };
  core::Random rnd(29);
  for (const Case& cs : cases) {
    std::vector<Vec3> rgbs;
    std::vector<double> areas;
    for (int k = 0; k < cs.inks; ++k) {
      Vec3 ink;
      for (double& v : ink) v = 30.0 + double(rnd.below(190));
      for (int p = 0; p < cs.per_ink; ++p) {
        Vec3 c = ink;
        // Every fourth part takes its ink's colour exactly, as thin and small parts do.
        if (p % 4 != 1)
          for (double& v : c) v += (double(rnd.below(2001)) / 1000.0 - 1.0) * cs.spread;
        rgbs.push_back(c);
        areas.push_back(p == 0 ? cs.heavy : double(1 + rnd.below(30)));
      }
    }
    EXPECT_EQ(same_ink_colours(rgbs, areas, cs.max_de), plain_same_ink(rgbs, areas, cs.max_de))
        << cs.inks << " inks, radius " << cs.max_de;
  }
}

// Many parts of one ink carry its colour exactly, so most merges join two groups at one place and
// leave the survivor where it was, or a rounding step away. Weights that grow or shrink with the
// index make the lowest-numbered group (every other group's partner) the one merged away, or the
// one that stays; odd weights make the weighted means round off the shared place.
TEST(SameInkColours, ExactDuplicatesMatchThePlainSearch) {
  struct Case {
    int places, per_place, jittered;
    int weights;  // 0 growing with the index, 1 shrinking, 2 random odd
    double max_de;
  };
  const Case cases[] = {
      {1, 120, 0, 0, 3.0}, {1, 120, 0, 1, 3.0}, {1, 150, 0, 2, 3.0},
      {3, 60, 20, 0, 3.0}, {3, 60, 20, 1, 3.0}, {4, 50, 30, 2, 3.0},
      {2, 80, 40, 2, 0.5}, {5, 40, 10, 2, 8.0},
  };
  core::Random rnd(41);
  for (const Case& cs : cases) {
    std::vector<Vec3> places(cs.places);
    for (Vec3& p : places)
      for (double& v : p) v = 40.0 + double(rnd.below(150)) + double(rnd.below(1000)) / 997.0;
    std::vector<Vec3> rgbs;
    std::vector<double> areas;
    const int n = cs.places * cs.per_place + cs.jittered;
    for (int p = 0; p < n; ++p) {
      Vec3 c = places[rnd.below(cs.places)];
      if (p >= cs.places * cs.per_place)
        for (double& v : c) v += (double(rnd.below(2001)) / 1000.0 - 1.0) * 2.0;
      rgbs.push_back(c);
      areas.push_back(cs.weights == 0   ? double(1 + p)
                      : cs.weights == 1 ? double(n - p)
                                        : double(2 * rnd.below(400) + 1) / 3.0);
    }
    EXPECT_EQ(same_ink_colours(rgbs, areas, cs.max_de), plain_same_ink(rgbs, areas, cs.max_de))
        << cs.places << " places x " << cs.per_place << ", weights " << cs.weights;
  }
}

// Colours spread evenly, as the regions of a noisy picture give them: most parts merge, chains
// of merges move centroids across the cells' faces, and a moved group becomes the partner of
// groups it was never near before. A few hundred parts against the plain search, then tens of
// thousands (enough for the first searches to be split between threads) on one thread and on
// many.
TEST(SameInkColours, SpreadColoursMatchThePlainSearchAndEveryThreadCount) {
  const test_threads::RestoreBudget restore;
  core::Random rnd(53);
  const auto spread = [&](int n, std::vector<Vec3>& rgbs, std::vector<double>& areas) {
    rgbs.assign(n, {});
    areas.assign(n, 0.0);
    for (int p = 0; p < n; ++p) {
      for (double& v : rgbs[p]) v = double(rnd.below(256)) + (p % 3 ? double(rnd.below(100)) / 100.0 : 0.0);
      areas[p] = double(rnd.below(p % 5 ? 8 : 200));
    }
  };
  std::vector<Vec3> rgbs;
  std::vector<double> areas;
  for (const double max_de : {3.0, 8.0, 20.0}) {
    spread(400, rgbs, areas);
    EXPECT_EQ(same_ink_colours(rgbs, areas, max_de), plain_same_ink(rgbs, areas, max_de)) << max_de;
  }
  spread(30000, rgbs, areas);
  for (const double max_de : {3.0, 6.0}) {
    core::set_thread_budget(1);
    const auto one = same_ink_colours(rgbs, areas, max_de);
    core::set_thread_budget(0);
    EXPECT_EQ(same_ink_colours(rgbs, areas, max_de), one) << max_de;
  }
}
