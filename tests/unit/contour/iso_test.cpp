#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "../thread_budget.hpp"
#include "test_shapes.hpp"
#include "vexel_svg/contour/iso.hpp"
#include "vexel_svg/contour/iso_detail.hpp"

using core::Point;
using core::Polyline;
using namespace vexel_svg::contour;
using contour_test::area;

namespace {

core::Grid<float> field(int h, int w, float fill, std::vector<std::pair<int, int>> ones, float v) {
  core::Grid<float> f(h, w, 1, fill);
  for (auto [r, c] : ones) f(r, c) = v;
  return f;
}

}  // namespace

TEST(IsoContours, SingleSampleAndSingleHole) {
  const auto out = iso_contours(field(7, 8, 0, {{3, 4}}, 1));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Polyline{{4, 2.5}, {4.5, 3}, {4, 3.5}, {3.5, 3}}));
  EXPECT_DOUBLE_EQ(area(out[0]), 0.5);

  const auto hole = iso_contours(field(7, 8, 1, {{3, 4}}, 0));
  ASSERT_EQ(hole.size(), 1u);
  EXPECT_EQ(hole[0], (Polyline{{4, 3.5}, {4.5, 3}, {4, 2.5}, {3.5, 3}}));
  EXPECT_DOUBLE_EQ(area(hole[0]), -0.5);
}

TEST(IsoContours, InterpolatesAlongEdgesInTheFieldsPrecision) {
  // 0.25 around and 1.0 inside: each crossing lies a third of the way from the low sample.
  core::Grid<double> f(5, 5, 1, 0.25);
  f(2, 2) = 1.0;
  const auto out = iso_contours(f, 0.5);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0][0], (Point{2, 1 + 0.25 / 0.75}));
  EXPECT_EQ(out[0][1], (Point{2 + (0.5 - 1.0) / (0.25 - 1.0), 2}));
  // A single-precision field interpolates in single precision.
  core::Grid<float> g(5, 5, 1, 0.1f);
  g(2, 2) = 0.7f;
  const auto fl = iso_contours(g, 0.5);
  ASSERT_EQ(fl.size(), 1u);
  const float frac = (0.5f - 0.1f) / (0.7f - 0.1f);
  EXPECT_EQ(fl[0][0], (Point{2, 1 + static_cast<double>(frac)}));
  EXPECT_NE(static_cast<double>(frac), (0.5 - double(0.1f)) / (double(0.7f) - double(0.1f)));
}

TEST(IsoContours, LoopsInRowMajorOrderOfTheirCells) {
  const auto out = iso_contours(field(8, 9, 0, {{5, 2}, {2, 6}}, 1));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0][0], (Point{6, 1.5}));
  EXPECT_EQ(out[1][0], (Point{2, 4.5}));
}

TEST(IsoContours, SaddleMeanAtTheLevelJoins) {
  // Two diagonal samples: the cell mean is exactly 0.5, which counts as inside.
  const auto joined = iso_contours(field(6, 6, 0, {{2, 2}, {3, 3}}, 1));
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].size(), 8u);
  EXPECT_GT(area(joined[0]), 0);
  // Raise the level above the mean: the two samples separate.
  const auto apart = iso_contours(field(6, 6, 0, {{2, 2}, {3, 3}}, 1), 0.6);
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_EQ(apart[0].size(), 4u);
  EXPECT_EQ(apart[1].size(), 4u);
  // The other diagonal joins too.
  const auto other = iso_contours(field(6, 6, 0, {{2, 3}, {3, 2}}, 1));
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].size(), 8u);
}

TEST(IsoContours, RegionsTouchingTheBorderLoseTheirOuterLoop) {
  // Inside everywhere on the left three columns, with a hole inside it.
  core::Grid<float> f(7, 7, 1, 0);
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 4; ++c) f(r, c) = 1;
  f(3, 1) = 0;
  const auto out = iso_contours(f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_LT(area(out[0]), 0);
}

TEST(IsoContours, SampleAtTheLevelIsInside) {
  const auto out = iso_contours(field(5, 5, 0, {{2, 2}}, 0.5));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].size(), 4u);
  for (Point p : out[0]) EXPECT_EQ(p, (Point{2, 2}));
}

TEST(IsoContours, EmptyResults) {
  EXPECT_TRUE(iso_contours(core::Grid<float>(1, 5, 1, 1)).empty());
  EXPECT_TRUE(iso_contours(core::Grid<float>(5, 1, 1, 1)).empty());
  EXPECT_TRUE(iso_contours(core::Grid<float>(0, 0)).empty());
  EXPECT_TRUE(iso_contours(core::Grid<float>(5, 5, 1, 0.2f)).empty());
  EXPECT_TRUE(iso_contours(core::Grid<float>(5, 5, 1, 0.9f)).empty());
  EXPECT_THROW(iso_contours(core::Grid<float>(5, 5, 2, 0.9f)), core::ValueError);
}

TEST(IsoContours, EdgeIdentifiers) {
  const long long H = 4, W = 5;
  EXPECT_EQ(_edge_ids('T', 1, 2, H, W), 7);
  EXPECT_EQ(_edge_ids('B', 1, 2, H, W), 12);
  EXPECT_EQ(_edge_ids('L', 1, 2, H, W), 27);
  EXPECT_EQ(_edge_ids('R', 1, 2, H, W), 28);
  EXPECT_EQ(_edge_ids('x', 1, 2, H, W), 28);
  // Shared edges agree between neighbouring cells.
  EXPECT_EQ(_edge_ids('B', 1, 2, H, W), _edge_ids('T', 2, 2, H, W));
  EXPECT_EQ(_edge_ids('R', 1, 2, H, W), _edge_ids('L', 1, 3, H, W));
}

namespace {

// The inside area of a binary field's cells, case by case: a corner 1/8, two neighbours 1/2,
// three corners 7/8, a full cell 1, a saddle 3/4 (its mean 0.5 is inside, so it joins).
double inside_area_of_cells(const core::Grid<double>& f) {
  double want = 0;
  for (int r = 0; r + 1 < f.height(); ++r)
    for (int c = 0; c + 1 < f.width(); ++c) {
      const int tl = f(r, c) > 0, tr = f(r, c + 1) > 0, br = f(r + 1, c + 1) > 0,
                bl = f(r + 1, c) > 0;
      const int k = tl + tr + br + bl;
      const bool saddle = k == 2 && tl == br;
      want += k == 0 ? 0 : k == 1 ? 0.125 : k == 3 ? 0.875 : k == 4 ? 1 : saddle ? 0.75 : 0.5;
    }
  return want;
}

double loop_area(const core::Grid<double>& f) {
  double got = 0;
  for (const Polyline& loop : iso_contours(f, 0.5)) {
    EXPECT_GE(loop.size(), 4u);
    got += area(loop);
  }
  return got;
}

}  // namespace

TEST(IsoContours, LoopAreasAddUpToTheInsideOfEveryCell) {
  // Binary fields with an outside border: every crossing lies on an edge midpoint, so the
  // loops' signed areas must add up to the inside area of the cells. This checks every case's
  // crossing and direction, and that no loop is lost.
  core::Random rng;
  for (int trial = 0; trial < 40; ++trial) {
    const int h = 3 + static_cast<int>(rng.below(10)), w = 3 + static_cast<int>(rng.below(10));
    core::Grid<double> f(h, w, 1, 0.0);
    for (int r = 1; r + 1 < h; ++r)
      for (int c = 1; c + 1 < w; ++c) f(r, c) = rng.uniform() < 0.55 ? 1.0 : 0.0;
    EXPECT_NEAR(loop_area(f), inside_area_of_cells(f), 1e-9) << "trial " << trial;
  }
  // Wide fields of overlapping rectangles and holes: long runs of cells wholly inside or
  // outside, which the scan passes over several at a time, next to crossings at every column.
  for (int trial = 0; trial < 40; ++trial) {
    const int h = 5 + static_cast<int>(rng.below(30)), w = 9 + static_cast<int>(rng.below(70));
    core::Grid<double> f(h, w, 1, 0.0);
    for (int k = 0; k < 6; ++k) {
      const int r0 = 1 + static_cast<int>(rng.below(h - 2)), c0 = 1 + static_cast<int>(rng.below(w - 2));
      const int r1 = r0 + static_cast<int>(rng.below(h - 1 - r0)) + 1;
      const int c1 = c0 + static_cast<int>(rng.below(w - 1 - c0)) + 1;
      const double v = k % 3 == 2 ? 0.0 : 1.0;
      for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) f(r, c) = v;
    }
    EXPECT_NEAR(loop_area(f), inside_area_of_cells(f), 1e-9) << "block trial " << trial;
  }
}

TEST(IsoContours, EveryCrossedEdgeLiesOnExactlyOneLoop) {
  // Fields of noise inside an outside border (many saddles, both ways, and no chain running
  // off the array): every edge whose two samples lie on either side of the level carries one
  // loop point, and no edge carries two; a lost or repeated link between crossings breaks it.
  core::Random rng;
  for (int trial = 0; trial < 30; ++trial) {
    const int h = trial == 0 ? 200 : 3 + static_cast<int>(rng.below(40));
    const int w = trial == 0 ? 300 : 3 + static_cast<int>(rng.below(40));
    core::Grid<double> f(h, w, 1, 0.0);
    for (int r = 1; r + 1 < h; ++r)
      for (int c = 1; c + 1 < w; ++c) f(r, c) = rng.uniform();
    std::size_t crossed = 0;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const bool in = f(r, c) >= 0.5;
        crossed += c + 1 < w && in != (f(r, c + 1) >= 0.5);
        crossed += r + 1 < h && in != (f(r + 1, c) >= 0.5);
      }
    std::set<std::pair<double, double>> points;
    std::size_t n = 0;
    for (const Polyline& loop : iso_contours(f, 0.5)) {
      n += loop.size();
      for (const Point& p : loop) points.insert({p.x, p.y});
    }
    EXPECT_EQ(n, crossed) << "trial " << trial;
    EXPECT_EQ(points.size(), crossed) << "trial " << trial;
  }
}

// The cells' cases are sorted in bands of rows side by side: any split gives the loops, in the
// same order, that one band gives. Random smooth fields with speckle, of every small shape and
// several bands tall, in both precisions, on one thread and on many.
TEST(IsoContours, BandsOfRowsGiveTheLoopsOfOneBand) {
  const test_threads::RestoreBudget restore;
  core::Random rng(17);
  const struct { int h, w; } sizes[] = {{2, 2}, {2, 40}, {40, 2}, {3, 3}, {97, 61}, {300, 257}};
  for (const auto& sz : sizes) {
    core::Grid<double> d(sz.h, sz.w);
    const double fy = 0.05 + 0.3 * rng.uniform(), fx = 0.05 + 0.3 * rng.uniform();
    for (int y = 0; y < sz.h; ++y)
      for (int x = 0; x < sz.w; ++x)
        d(y, x) = 0.5 + 0.4 * std::sin(fy * y) * std::cos(fx * x) + 0.3 * (rng.uniform() - 0.5);
    core::Grid<float> f(sz.h, sz.w);
    for (std::size_t i = 0; i < d.size(); ++i) f[i] = static_cast<float>(d[i]);
    const long long whole = static_cast<long long>(sz.h) * sz.w;
    const auto one_f = _iso_contours_in_bands(f, 0.5, whole), one_d = _iso_contours_in_bands(d, 0.5, whole);
    for (const int threads : {1, 6}) {
      core::set_thread_budget(threads);
      for (const long long cells : {1LL, 40LL, 1000LL}) {
        EXPECT_EQ(_iso_contours_in_bands(f, 0.5, cells), one_f) << sz.h << "x" << sz.w << " " << cells;
        EXPECT_EQ(_iso_contours_in_bands(d, 0.5, cells), one_d) << sz.h << "x" << sz.w << " " << cells;
      }
    }
    EXPECT_EQ(iso_contours(f, 0.5), one_f);
  }
}

// A single-precision field's samples are sorted inside or outside sixteen at a time: against
// the same field in double precision, whose rows are compared one sample at a time, with
// samples exactly at the level, signed zeros, infinities and NaNs (never inside) in rows of
// every width round the sixteen-sample blocks. The values are chosen so that every crossing
// falls on the same point in both precisions.
TEST(IsoContours, SinglePrecisionRowsSortLikeDoubleOnes) {
  core::Random rng(23);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {0.0f, 1.0f, 0.5f, -0.0f, 2.0f, inf, -inf, nan};
  const struct { int h, w; } sizes[] = {{2, 2}, {5, 15}, {6, 16}, {7, 17}, {9, 31}, {11, 33}, {40, 47}, {3, 130}};
  for (const auto& sz : sizes)
    for (int round = 0; round < 3; ++round) {
      core::Grid<float> f(sz.h, sz.w);
      for (float& v : f.vec()) {
        // Mostly 0 and 1 in the first round, every value alike in the others.
        const int k = static_cast<int>(rng.uniform() * (round == 0 ? 3 : 8));
        v = values[std::min(k, 7)];
      }
      core::Grid<double> d(sz.h, sz.w);
      for (std::size_t i = 0; i < f.size(); ++i) d[i] = static_cast<double>(f[i]);
      const auto got = iso_contours(f, 0.5), want = iso_contours(d, 0.5);
      ASSERT_EQ(got.size(), want.size()) << sz.h << "x" << sz.w << " round " << round;
      for (std::size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k].size(), want[k].size()) << sz.h << "x" << sz.w << " loop " << k;
        for (std::size_t i = 0; i < got[k].size(); ++i) {
          const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
          EXPECT_TRUE(same(got[k][i].x, want[k][i].x) && same(got[k][i].y, want[k][i].y))
              << sz.h << "x" << sz.w << " loop " << k << " point " << i;
        }
      }
    }
}
