/*
 * Checks the counting, ordering, percentile, moment, unwrapping and interpolation helpers of core
 * against small tables worked by hand. Median and percentile are also compared with references
 * that sort a copy of the whole input and interpolate between neighbours. Comparisons are exact
 * where the same bits are expected, and use a tolerance where rounding may differ. The tests share
 * nothing but kNaN, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "core/stats.hpp"

using namespace core;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(Stats, Counting) {
  // The second argument pads the result: the largest value is 2, which needs three slots, and the
  // other two are zeros.
  EXPECT_EQ(bincount(std::vector<int>{0, 2, 2}, 5), (std::vector<int64_t>{1, 0, 2, 0, 0}));
  EXPECT_EQ(bincount(std::vector<int>{}, 2), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(bincount(std::vector<int32_t>{0, 2, 2}, std::vector<double>{0.5, 1, 2}),
            (std::vector<double>{0.5, 0, 3}));
  EXPECT_THROW(bincount(std::vector<int>{1, -1}), ValueError);
  // One value with no weight is a length mismatch, which throws.
  EXPECT_THROW(bincount(std::vector<int>{1}, std::vector<double>{}), ValueError);

  auto u = unique_counts(std::vector<int>{3, 1, 3, 2, 1, 3});
  EXPECT_EQ(u.values, (std::vector<int>{1, 2, 3}));
  // For each distinct value, the index where it first appears: 1 is first seen at 1, 2 at 3 and 3
  // at 0.
  EXPECT_EQ(u.first, (std::vector<std::size_t>{1, 3, 0}));
  EXPECT_EQ(u.counts, (std::vector<int64_t>{2, 1, 3}));
  auto e = unique_counts(std::vector<double>{});
  EXPECT_TRUE(e.values.empty());

  // The last bin is closed; values outside the range are ignored; weights add up.
  EXPECT_EQ(histogram({0, 1, 2, 3, 4, 5, -1}, 4, 0, 4), (std::vector<double>{1, 1, 1, 2}));
  std::vector<double> w{1, 2, 3};
  // Bins are half a unit wide: the two 0.1 entries put 1 + 2 in the first, and 0.9 puts its weight
  // 3 in the second.
  EXPECT_EQ(histogram({0.1, 0.1, 0.9}, 2, 0, 1, &w), (std::vector<double>{3, 3}));
  // A range of zero width still counts a value equal to it; only a reversed range or a bin count
  // of zero throws.
  EXPECT_EQ(histogram({2.0}, 1, 2, 2), (std::vector<double>{1}));
  EXPECT_THROW(histogram({1}, 0, 0, 1), ValueError);
  EXPECT_THROW(histogram({1}, 2, 1, 0), ValueError);
}

TEST(Stats, Ordering) {
  struct Case {
    std::vector<double> x;
    bool desc;
    std::vector<std::size_t> want;
  };
  // Ties keep their input order in both directions, so descending is not the ascending result
  // reversed: the two 1s stay as 1, 3. NaN sorts last either way.
  const Case cases[] = {
      {{3, 1, 2, 1}, false, {1, 3, 2, 0}},
      {{3, 1, 2, 1}, true, {0, 2, 1, 3}},
      {{kNaN, 1, 0}, false, {2, 1, 0}},
      {{kNaN, 1, 0}, true, {1, 2, 0}},
      {{}, false, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(argsort_stable(c.x, c.desc), c.want);

  // The first key leads and the second breaks its ties. Items 1 and 3 agree on both keys and stay
  // in input order; item 2 precedes item 0 because 1 < 2.
  EXPECT_EQ(lexsort2(std::vector<int>{1, 0, 1, 0}, std::vector<double>{2, 5, 1, 5}),
            (std::vector<std::size_t>{1, 3, 2, 0}));

  const std::vector<int> s{1, 2, 2, 3};
  // By default the position is before equal elements; with true it is after them, so the two 2s
  // span indices 1 to 3.
  EXPECT_EQ(searchsorted(s, 2), 1u);
  EXPECT_EQ(searchsorted(s, 2, true), 3u);
  EXPECT_EQ(searchsorted(s, 0), 0u);
  EXPECT_EQ(searchsorted(s, 4), 4u);

  EXPECT_EQ(argmin(std::vector<int>{2, 1, 1}), 1u);
  EXPECT_EQ(argmax(std::vector<int>{1, 3, 3}), 1u);
  // The first NaN wins over every number, for argmin as well as argmax; among equal numbers the
  // lowest index wins.
  EXPECT_EQ(argmax(std::vector<double>{1, kNaN, 5, kNaN}), 1u);
  EXPECT_EQ(argmin(std::vector<double>{1, 0, kNaN}), 2u);
  EXPECT_THROW(argmax(std::vector<int>{}), ValueError);
}

TEST(Stats, MedianAndPercentileMatchSortedReference) {
  EXPECT_EQ(median({3, 1, 2}), 2.0);
  EXPECT_EQ(median({4, 1, 3, 2}), 2.5);
  EXPECT_TRUE(std::isnan(median({})));
  EXPECT_TRUE(std::isnan(median({1, kNaN})));
  EXPECT_EQ(percentile({1, 2, 3, 4}, 50), 2.5);
  EXPECT_EQ(percentile({0, 10}, 25), 2.5);
  // The rank is 4 * 0.99 = 3.96, so the result lies 0.96 of the way from 4 to 5.
  EXPECT_DOUBLE_EQ(percentile({1, 2, 3, 4, 5}, 99), 4.96);
  EXPECT_EQ(percentile({3, 1, 2}, 0), 1.0);
  EXPECT_EQ(percentile({3, 1, 2}, 100), 3.0);
  EXPECT_EQ(percentile({7}, 30), 7.0);
  EXPECT_TRUE(std::isnan(percentile({}, 30)));
  EXPECT_THROW(percentile({1}, 101), ValueError);
  // NaN is neither below 0 nor above 100, so a range check written as those two comparisons would
  // let it through.
  EXPECT_THROW(percentile({1}, kNaN), ValueError);

  Random rng(7);
  for (int n : {1, 2, 3, 10, 57}) {
    std::vector<double> x(n);
    for (double& v : x) v = std::floor(rng.uniform() * 20);  // repeated values too
    std::vector<double> s = x;
    std::sort(s.begin(), s.end());
    const double mid = n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    EXPECT_EQ(median(x), mid);
    for (double q : {0.0, 12.5, 50.0, 99.0, 100.0}) {
      // Fractional rank in the sorted data: n = 10 and q = 12.5 give 1.125, an eighth of the way
      // from s[1] to s[2].
      const double p = (n - 1) * q / 100;
      const int lo = static_cast<int>(std::floor(p));
      // At q = 100 the rank is the last index, which has no right neighbour to read.
      const double ref = lo + 1 < n ? s[lo] + (s[lo + 1] - s[lo]) * (p - lo) : s[lo];
      EXPECT_NEAR(percentile(x, q), ref, 1e-12) << n << " " << q;
    }
    EXPECT_EQ(percentiles(x, {0.0, 100.0}), (std::vector<double>{s.front(), s.back()}));
  }
}

// Percentiles read from selected order statistics equal those read from a full sort bit for
// bit: many and repeated percentiles of one input, unsorted, on inputs with ties.
TEST(Stats, PercentilesBySelectionMatchAFullSort) {
  const auto sorted_read = [](std::vector<double> s, double q) {
    std::sort(s.begin(), s.end());
    const double n = static_cast<double>(s.size()), f = q / 100.0;
    // Algebraically this is (n - 1) * f, but the results are compared bit for bit, so simplifying
    // the expression could change the rounding and break the test. For n = 5 and q = 20 it gives
    // about 0.8.
    const double vi = n * f + (1.0 + f * -1.0) - 1.0;
    if (vi >= n - 1.0) return s.back();
    if (vi < 0.0) return s.front();
    const double lo = std::floor(vi), t = vi - lo;
    const double a = s[static_cast<size_t>(lo)], b = s[static_cast<size_t>(lo) + 1], d = b - a;
    // Interpolates from the nearer end: at t = 0.8 it steps back 0.2 * d from b. Both forms agree
    // on paper but can differ in the last bit.
    return t >= 0.5 ? b - d * (1.0 - t) : a + d * t;
  };
  Random rng(11);
  const std::vector<double> qs = {80.0, 20.0, 20.0, 0.0, 100.0, 50.0, 33.3, 99.9, 0.1};
  for (int n : {1, 2, 5, 64, 1000, 4097})
    for (double spread : {3.0, 1e6}) {
      std::vector<double> x(static_cast<size_t>(n));
      // A spread of 3 leaves a handful of distinct values, so long inputs are full of ties; 1e6
      // leaves few.
      for (double& v : x) v = std::floor(rng.uniform() * spread) * 0.37 - spread / 7;
      const std::vector<double> got = percentiles(x, qs);
      ASSERT_EQ(got.size(), qs.size());
      for (size_t i = 0; i < qs.size(); ++i) {
        EXPECT_EQ(got[i], sorted_read(x, qs[i])) << n << " " << spread << " " << qs[i];
        EXPECT_EQ(percentile(x, qs[i]), got[i]) << n << " " << spread << " " << qs[i];
      }
    }
}

TEST(Stats, Moments) {
  EXPECT_EQ(mean({1, 2, 3, 4}), 2.5);
  // Population form, dividing by n: the squared deviations sum to 5, and 5 / 4 = 1.25.
  EXPECT_DOUBLE_EQ(pstdev({1, 2, 3, 4}), std::sqrt(1.25));
  EXPECT_TRUE(std::isnan(mean({})));
  EXPECT_DOUBLE_EQ(pearson({1, 2, 3}, {2, 4, 6}), 1.0);
  EXPECT_DOUBLE_EQ(pearson({1, 2, 3}, {3, 2, 1}), -1.0);
  // A constant series has no variance, so the correlation is undefined.
  EXPECT_TRUE(std::isnan(pearson({1, 1, 1}, {1, 2, 3})));
  EXPECT_THROW(pearson({1}, {1, 2}), ValueError);
  // Long sums stay exact on values that add without rounding.
  std::vector<double> ones(1000, 0.5);
  EXPECT_EQ(sum(ones), 500.0);
}

TEST(Stats, Unwrap) {
  const double pi = std::numbers::pi;
  struct Case {
    std::vector<double> in, want;
  };
  // Corrections accumulate: in {0, 3.5, 7.0} both steps exceed half a turn, so the second value
  // loses one turn and the third two.
  const Case cases[] = {
      {{}, {}},
      {{1.0}, {1.0}},
      {{0, pi}, {0, pi}},    // a step of exactly half a turn stays
      {{0, -pi}, {0, -pi}},
      {{0, 4}, {0, 4 - 2 * pi}},
      {{0, 3.5, 7.0}, {0, 3.5 - 2 * pi, 7.0 - 4 * pi}},
      {{0, -3.5}, {0, -3.5 + 2 * pi}},
  };
  for (const Case& c : cases) {
    auto got = unwrap(c.in);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-12);
  }
  // Random angles: every step ends up within half a turn, shifted by whole turns only.
  Random rng(3);
  std::vector<double> p(200);
  for (double& v : p) v = (rng.uniform() - 0.5) * 20;
  auto u = unwrap(p);
  for (std::size_t i = 1; i < p.size(); ++i) {
    EXPECT_LE(std::fabs(u[i] - u[i - 1]), pi + 1e-9);
    const double turns = (u[i] - p[i]) / (2 * pi);
    EXPECT_NEAR(turns, std::round(turns), 1e-9);
  }
}

TEST(Stats, InterpolationAndMaskIndices) {
  const std::vector<double> xp{0, 1, 3}, fp{10, 20, 0};
  struct Case {
    double x, want;
  };
  // Outside the nodes the end values hold. At x = 2, halfway from 1 to 3, the result is halfway
  // from 20 to 0.
  const Case cases[] = {{-5, 10}, {0, 10}, {0.5, 15}, {1, 20}, {2, 10}, {3, 0}, {9, 0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(interp(c.x, xp, fp), c.want) << c.x;
  EXPECT_TRUE(std::isnan(interp(kNaN, xp, fp)));
  EXPECT_EQ(interp(std::vector<double>{-1, 2}, xp, fp), (std::vector<double>{10, 10}));
  EXPECT_EQ(interp(5.0, {2.0}, {7.0}), 7.0);
  EXPECT_THROW(interp(1.0, {}, {}), ValueError);
  EXPECT_THROW(interp(1.0, {1, 2}, {1}), ValueError);

  Mask m(2, 3, 1, 0);
  m(0, 2) = m(1, 0) = m(1, 1) = 1;
  // Indices come in row order, then by column, whatever order the pixels were set in.
  const PixelIndices ix = nonzero(m);
  EXPECT_EQ(ix.rows, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(ix.cols, (std::vector<int>{2, 0, 1}));
}
