#include "core/edt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/threads.hpp"
#include "raster_fixtures.hpp"
#include "../thread_budget.hpp"

using namespace core;

namespace {

// Reference: scan every zero pixel; keep the smallest squared distance, then the smallest
// column, then the smallest row.
DistanceField brute_edt(const Mask& m) {
  const int h = m.height(), w = m.width();
  DistanceField f{Grid<double>(h, w), Grid<int32_t>(h, w, 1, -1), Grid<int32_t>(h, w, 1, -1)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      long best = -1;
      int by = -1, bx = -1;
      for (int zx = 0; zx < w; ++zx)
        for (int zy = 0; zy < h; ++zy) {
          if (m(zy, zx)) continue;
          const long d =
              static_cast<long>(zy - y) * (zy - y) + static_cast<long>(zx - x) * (zx - x);
          if (best < 0 || d < best) {
            best = d;
            by = zy;
            bx = zx;
          }
        }
      f.dist(y, x) =
          best < 0 ? std::numeric_limits<double>::infinity() : std::sqrt(static_cast<double>(best));
      f.iy(y, x) = by;
      f.ix(y, x) = bx;
    }
  return f;
}

// Nonzero where m is zero (any nonzero value, not only 1), zero elsewhere.
Mask inverted(const Mask& m) {
  Mask out = m;
  for (auto& v : out) v = v ? 0 : 7;
  return out;
}

}  // namespace

TEST(Edt, MatchesBruteForceWithTieRule) {
  Random rng(5);
  for (auto [h, w] : rasterfix::shapes())
    for (double p : {0.0, 0.5, 0.8, 0.95, 1.0})
      for (int rep = 0; rep < 4; ++rep) {
        const Mask m = rasterfix::random_mask(rng, h, w, p);
        const DistanceField got = edt(m), want = brute_edt(m);
        SCOPED_TRACE(::testing::Message() << h << "x" << w << " p=" << p);
        EXPECT_EQ(got.dist, want.dist);
        EXPECT_EQ(got.iy, want.iy);
        EXPECT_EQ(got.ix, want.ix);
        EXPECT_EQ(edt_distance(m), want.dist);
        Grid<int32_t> flat(h, w, 1, -1);
        for (std::size_t i = 0; i < flat.size(); ++i)
          if (want.iy[i] >= 0) flat[i] = want.iy[i] * w + want.ix[i];
        EXPECT_EQ(edt_nearest(m), flat);
        EXPECT_EQ(edt_nearest_set(inverted(m)), flat);
      }
}

TEST(Edt, TiesAndBorders) {
  // Zeros at (0,0), (0,4), (4,0), (4,4): the centre is equally far from all four and takes
  // the smallest column, then the smallest row. The outside never counts as background.
  Mask m(5, 5, 1, 1);
  m(0, 0) = m(0, 4) = m(4, 0) = m(4, 4) = 0;
  const DistanceField f = edt(m);
  EXPECT_EQ(f.iy(2, 2), 0);
  EXPECT_EQ(f.ix(2, 2), 0);
  EXPECT_DOUBLE_EQ(f.dist(2, 2), std::sqrt(8.0));
  EXPECT_EQ(f.ix(2, 3), 4);  // nearer to the right column
  EXPECT_EQ(f.iy(2, 3), 0);

  const DistanceField all = edt(Mask(3, 2, 1, 1));
  for (double d : all.dist) EXPECT_TRUE(std::isinf(d) && d > 0);
  for (int v : all.iy) EXPECT_EQ(v, -1);

  const DistanceField none = edt(Mask(2, 3, 1, 0));
  for (double d : none.dist) EXPECT_EQ(d, 0.0);
  EXPECT_EQ(none.iy(1, 2), 1);
  EXPECT_EQ(none.ix(1, 2), 2);

  EXPECT_TRUE(edt(Mask(0, 0)).dist.empty());
}

TEST(Edt, FartherIsTheThresholdOfTheDistances) {
  // Thresholds on both sides of whole and square-root distances, past the short reach (32)
  // and not numbers; masks wider than a block of 16 and with rings of zeros far apart.
  const double ts[] = {-1.0, 0.0, 0.5, 1.0, std::sqrt(2.0), 1.5, 2.0, 7.5, 8.0, 12.3, 31.9,
                       32.0, 32.5, 1e300, std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()};
  Random rng(9);
  std::vector<Mask> masks;
  for (auto [h, w] : rasterfix::shapes())
    for (double p : {0.0, 0.5, 0.95, 1.0}) masks.push_back(rasterfix::random_mask(rng, h, w, p));
  for (double p : {0.9, 0.999}) masks.push_back(rasterfix::random_mask(rng, 70, 90, p));
  // Large enough to be split into bands of columns and of rows.
  masks.push_back(rasterfix::random_mask(rng, 300, 701, 0.995));
  masks.push_back(rasterfix::random_mask(rng, 701, 300, 0.98));
  Mask three(20, 37, 3, 1);  // only the first channel counts
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 37; ++x) three(y, x, 0) = (y * 7 + x * 3) % 23 != 0;
  masks.push_back(three);
  for (const Mask& m : masks) {
    const Grid<double> d = edt_distance(m);
    for (double t : ts) {
      SCOPED_TRACE(::testing::Message() << m.height() << "x" << m.width() << " t=" << t);
      Mask want(m.height(), m.width(), 1, 0);
      for (std::size_t i = 0; i < d.size(); ++i) want[i] = d[i] > t ? 1 : 0;
      EXPECT_EQ(edt_farther(m, t), want);
    }
  }
}

TEST(Edt, FarDistancesFromOneZeroPixel) {
  // Distances far beyond the small shapes above (their roots are not taken from a table): one
  // zero pixel in a corner, so the distance is that to the corner.
  struct Case {
    int h, w;
  };
  for (const Case c : {Case{1, 5000}, Case{5000, 1}, Case{90, 110}}) {
    Mask m(c.h, c.w, 1, 1);
    m(0, 0) = 0;
    const Grid<double> d = edt_distance(m);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        ASSERT_EQ(d(y, x), std::sqrt(static_cast<double>(y * y + x * x)))
            << c.h << "x" << c.w << " at " << y << "," << x;
  }
}

// Large grids are worked in bands of columns and of rows side by side: every transform must
// give with many threads what the plain loops (one thread) give, masks of one and of three
// channels, dense and sparse zeros, and one without any zero.
TEST(Edt, BandsGiveWhatOneThreadGives) {
  const test_threads::RestoreBudget restore;
  Random rng(21);
  std::vector<Mask> masks = {rasterfix::random_mask(rng, 300, 701, 0.995),
                             rasterfix::random_mask(rng, 701, 300, 0.9),
                             Mask(257, 513, 1, 1)};
  Mask three(300, 400, 3, 1);
  for (auto& v : three) v = rng.uniform() < 0.99 ? 1 : 0;
  masks.push_back(three);
  for (const Mask& m : masks) {
    SCOPED_TRACE(::testing::Message() << m.height() << "x" << m.width() << "x" << m.channels());
    set_thread_budget(1);
    const DistanceField one = edt(m);
    const Grid<double> one_d = edt_distance(m);
    const Grid<int32_t> one_n = edt_nearest(m);
    const Mask one_f = edt_farther(m, 5.5);
    set_thread_budget(8);
    const DistanceField many = edt(m);
    EXPECT_EQ(many.dist, one.dist);
    EXPECT_EQ(many.iy, one.iy);
    EXPECT_EQ(many.ix, one.ix);
    EXPECT_EQ(edt_distance(m), one_d);
    EXPECT_EQ(one_d, one.dist);
    EXPECT_EQ(edt_nearest(m), one_n);
    EXPECT_EQ(edt_nearest_set(inverted(m)), one_n);
    EXPECT_EQ(edt_farther(m, 5.5), one_f);
  }
}
