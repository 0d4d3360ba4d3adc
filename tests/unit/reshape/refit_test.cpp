#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "../thread_budget.hpp"
#include "core/errors.hpp"
#include "core/threads.hpp"
#include "shapes.hpp"
#include "vexel_svg/contour/keys.hpp"
#include "vexel_svg/contour/smooth.hpp"
#include "vexel_svg/reshape/detail.hpp"

using namespace vexel_svg::reshape;
using namespace reshape_test;

TEST(Settings, LevelTablesAndTheAutomaticCap) {
  EXPECT_EQ(AUTO_CAP[1], 1.2000000000000002);
  EXPECT_EQ(AUTO_CAP[2], 2.05);
  EXPECT_EQ(AUTO_CAP[3], 3.2);
  EXPECT_EQ(STRAIGHT_LEVELS[3].most, 5.0);
  const Shape sub{rect(0, 0, 100, 100)};
  for (const int level : {0, 4, -1}) {
    EXPECT_THROW(smooth(sub, 1.0, level), core::KeyError);
    EXPECT_THROW(straighten(sub, 1.0, level), core::KeyError);
    EXPECT_THROW(fit_shape(sub, 1.0, level), core::KeyError);
  }
}

TEST(Resample, CountsAndSpacing) {
  const struct {
    double perimeter;  // of a square
    double step;
    std::size_t n;
    double ds;
  } cases[] = {
      {40.0, 0.5, 80, 0.5},          // side 10
      {3.0, 0.5, 16, 0.1875},        // the minimum of 16
      {40.25, 0.5, 80, 40.25 / 80},  // 80.5 rounds to the even 80
      {40.75, 0.5, 82, 40.75 / 82},  // 81.5 rounds to the even 82
  };
  for (const auto& c : cases) {
    const double s = c.perimeter / 4;
    const auto [Q, ds] = _resample({{0, 0}, {s, 0}, {s, s}, {0, s}}, c.step);
    EXPECT_EQ(Q.size(), c.n) << c.perimeter;
    EXPECT_DOUBLE_EQ(ds, c.ds) << c.perimeter;
    EXPECT_EQ(Q[0], (Point{0, 0}));
  }
  // Side 10: every corner is a sample, the last sample lies 0.5 before the first corner.
  const auto [Q, ds] = _resample({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  EXPECT_EQ(Q[20], (Point{10, 0}));
  EXPECT_EQ(Q[40], (Point{10, 10}));
  EXPECT_EQ(Q[60], (Point{0, 10}));
  EXPECT_NEAR(dist(Q[79], {0, 0.5}), 0.0, 1e-12);
  // A run is closed by the edge back to its first point.
  const auto [R, dr] = _resample({{0, 0}, {10, 0}});
  EXPECT_EQ(R.size(), 40u);
  EXPECT_NEAR(dist(R[30], {5, 0}), 0.0, 1e-12);
  // A loop of no length: 16 copies, spacing 0.
  const auto [Z, dz] = _resample({{2, 3}, {2, 3}});
  EXPECT_EQ(Z, Polyline(16, Point{2, 3}));
  EXPECT_EQ(dz, 0.0);
}

TEST(Resample, SamplesTheLoopAsTheTracerDoes) {
  // Irregular edges, repeated points, knots that fall on samples, a loop of one point, a loop
  // shorter than the minimum count, and far-off coordinates: every sample and the spacing
  // agree to the last bit with the tracer's own resampling.
  Polyline wavy;
  for (int i = 0; i < 157; ++i) {
    const double a = 0.04 * i * i;
    wavy.push_back({50 + (20 + 7 * std::sin(3.1 * i)) * std::cos(a), 40 + 13 * std::sin(a)});
    if (i % 11 == 0) wavy.push_back(wavy.back());
  }
  const struct {
    Polyline P;
    double step;
  } cases[] = {
      {wavy, 0.5},
      {wavy, 0.0371},
      {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 0.5},
      {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 0.3},
      {{{1, 1}, {1, 1}, {4, 5}, {4, 5}, {1, 1}}, 0.25},
      {{{2, 3}}, 0.5},
      {{{0, 0}, {0.1, 0}, {0.1, 1e-12}}, 0.5},
      {{{1e12, 1e12}, {1e12 + 3, 1e12}, {1e12 + 3, 1e12 + 1}}, 0.125},
  };
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    const auto want = vexel_svg::contour::_resample_closed(cases[c].P, cases[c].step, 16);
    const auto [Q, ds] = _resample(cases[c].P, cases[c].step);
    ASSERT_EQ(Q.size(), want.first.size()) << c;
    for (std::size_t k = 0; k < Q.size(); ++k)
      ASSERT_TRUE(Q[k].x == want.first[k].x && Q[k].y == want.first[k].y) << c << " " << k;
    EXPECT_EQ(ds, want.second) << c;
    // Appended after other points, with the scratch of an earlier, longer loop.
    Polyline out{{7, 7}, {8, 8}};
    std::vector<double> scratch(1000, -1.0);
    EXPECT_EQ(resample_onto(cases[c].P, cases[c].step, out, scratch), want.second) << c;
    ASSERT_EQ(out.size(), 2 + Q.size()) << c;
    EXPECT_EQ(Polyline(out.begin() + 2, out.end()), Q) << c;
  }
}

TEST(Resample, EdgeLengthsAreTheLibrarysHypotToTheLastBit) {
  // The arc lengths decide every sample's place, so each length must keep the library's bits:
  // the edges of the range worked out in line and those left to the library, then families of
  // random sides (steps between near points, sides of any size, nearly equal sides, sides far
  // apart in size, any bits at all).
  const double inf = INFINITY, nan = NAN, sq3 = std::sqrt(3.0);
  const std::pair<double, double> edges[] = {
      {3, 4}, {0, 0}, {-0.0, 0}, {0, -5}, {1, 1}, {-2, 2}, {1, 0x1p-54}, {1, 0x1.0000001p-54},
      {1, 0x1.fffffffp-55}, {sq3, 1}, {std::nextafter(sq3, 0.0), 1}, {std::nextafter(sq3, 2.0), 1},
      {0x1p511, 1}, {0x1.0000000000001p511, 1}, {1, 0x1p-459}, {1, 0x1.fffffffffffffp-460},
      {0x1p-1074, 0x1p-1070}, {1e300, 1e300}, {-1e-300, 3e-300}, {1.7e308, 1.7e308},
      {inf, 1}, {1, -inf}, {nan, 1}, {inf, nan}, {0.1, 0.2}, {1e-9, 1e-9}};
  const auto same = [](double x, double y) {
    const double want = std::hypot(x, y), got = edge_length(x, y);
    return std::isnan(want) ? std::isnan(got)
                            : std::bit_cast<std::uint64_t>(want) == std::bit_cast<std::uint64_t>(got);
  };
  for (const auto& [x, y] : edges) {
    EXPECT_TRUE(same(x, y)) << x << " " << y;
    EXPECT_TRUE(same(y, x)) << y << " " << x;
  }
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int bad = 0;
  for (int i = 0; i < 300000; ++i) {
    const double a = u(rng) * 2000.0, x = u(rng), e = std::ldexp(1.0, static_cast<int>(rng() % 90) - 45);
    const std::pair<double, double> pair[] = {
        {(a + 0.25 * x) - a, (a + u(rng)) - a},
        {x * e, u(rng) * std::ldexp(1.0, static_cast<int>(rng() % 90) - 45)},
        {x, x * (1.0 + 1e-3 * u(rng))},
        {x, x * std::ldexp(1.0, -static_cast<int>(rng() % 64))},
        {std::bit_cast<double>(rng()), std::bit_cast<double>(rng())}};
    for (const auto& [p, q] : pair) bad += same(p, q) ? 0 : 1;
  }
  EXPECT_EQ(bad, 0);
}

TEST(Resample, ArcLengthsSumEveryEdgeAsTheLibraryMeasuresIt) {
  // The arc lengths are worked out several edges at a time: loops whose edges mix the awkward
  // sides (a side 2^-54 or more times shorter, sides beyond the range worked out in line,
  // equal sides, either branch of the correction) in every position of a group keep, at each
  // point, the running sum of the library's lengths, and so the tracer's samples.
  const double sq3 = std::sqrt(3.0);
  const std::pair<double, double> awkward[] = {
      {3, 4}, {0, 0}, {-0.0, 0}, {0, -5}, {1, 1}, {-2, 2}, {1, 0x1p-54}, {1, 0x1.0000001p-54},
      {1, 0x1.fffffffp-55}, {sq3, 1}, {std::nextafter(sq3, 0.0), -1}, {1, 0x1p-459},
      {-1, 0x1.fffffffffffffp-460}, {0x1p-1074, 0x1p-1070}, {1e-300, -3e-300}, {0.1, 0.2}};
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int c = 0; c < 40; ++c) {
    Polyline P{{u(rng) * 100, u(rng) * 100}};
    const int n = 5 + c * 37;
    for (int i = 0; i < n; ++i) {
      Point d;
      if (rng() % 3 == 0) {
        const auto [x, y] = awkward[rng() % std::size(awkward)];
        d = {x, y};
      } else if (rng() % 2 == 0) {
        d = {u(rng) * std::ldexp(1.0, static_cast<int>(rng() % 40) - 20), u(rng)};
      } else {
        const double x = u(rng);
        d = {x, x * (1.0 + 1e-3 * u(rng))};
      }
      if (rng() % 2 == 0) std::swap(d.x, d.y);
      P.push_back(P.back() + d);
    }
    std::vector<double> want_s{0.0};
    for (std::size_t j = 1; j <= P.size(); ++j) {
      const Point a = P[j - 1], b = P[j % P.size()];
      want_s.push_back(want_s.back() + std::hypot(b.x - a.x, b.y - a.y));
    }
    Polyline out;
    std::vector<double> s;
    const double step = want_s.back() / (10.0 + 7.0 * c);
    const double spacing = resample_onto(P, step, out, s);
    ASSERT_EQ(s.size(), want_s.size()) << c;
    for (std::size_t j = 0; j < s.size(); ++j)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(s[j]), std::bit_cast<std::uint64_t>(want_s[j]))
          << c << " " << j;
    const auto want = vexel_svg::contour::_resample_closed(P, step, 16);
    EXPECT_EQ(out, want.first) << c;
    EXPECT_EQ(spacing, want.second) << c;
  }
}

TEST(Resample, RefusesLoopsOfMillionsOfSamples) {
  // Coordinates far beyond any artboard would ask for billions of samples.
  EXPECT_THROW(_resample({{0, 0}, {1e200, 0}}), core::ValueError);
  EXPECT_THROW(dense({0, 0}, std::vector<Segment>(200000, Segment::line({1, 1}))),
               core::ValueError);
  const Shape huge{rect(0, 0, 1e200, 1e200)};
  try {
    smooth(huge, 1.0);
    FAIL() << "no error";
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "terlalu banyak titik");
  }
  EXPECT_THROW(straighten(huge, 1.0), core::ValueError);
  EXPECT_THROW(moved(huge, huge, 1.0), core::ValueError);
  EXPECT_NO_THROW(fit_shape(huge, 1.0));
}

TEST(FitKeys, LongLoopsAreFittedAtTheBudget) {
  // A 900 x 900 square (perimeter 3600) is fitted at a third of its size and grown back.
  const Polyline S = walk({{0, 0}, {900, 0}, {900, 900}, {0, 900}, {0, 0}}, 5.0);
  const std::optional<Subpath> fit = _fit_keys(S, 0.45, 0.6);
  ASSERT_TRUE(fit);
  const Polyline small = [&] {
    Polyline p = S;
    for (Point& q : p) q = q / 3.0;
    return p;
  }();
  const Subpath direct = vexel_svg::contour::fit_loop_keys_px(small, 0.15, 0.2, 55.0);
  EXPECT_EQ(*fit, _scaled(direct, 3.0));
  // Short loops are fitted as they are.
  const Polyline T = walk({{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}, 2.0);
  EXPECT_EQ(*_fit_keys(T, 0.45, 0.6), vexel_svg::contour::fit_loop_keys_px(T, 0.45, 0.6, 55.0));
}

TEST(FarOut, CoordinatesNearTheDoubleLimitNeverCrash) {
  // Sums and squares of such points overflow: every operation either refuses with a
  // ValueError or answers, but never reads or allocates out of bounds.
  for (const double big : {1e200, 1.7e308}) {
    const Shape sub{rect(-big, -big, big, big), circle({0, 0}, big / 2)};
    const auto quietly = [](auto&& op) {
      try {
        op();
      } catch (const core::ValueError&) {
      }
    };
    quietly([&] { smooth(sub, 1.0); });
    quietly([&] { straighten(sub, 1.0); });
    quietly([&] { fit_shape(sub, 1.0); });
    quietly([&] { find_axis(sub, 1.0); });
    quietly([&] { symmetrize(sub, 1.0, {0, 0}, 0.3); });
    quietly([&] { merge({sub, {rect(0, 0, 1, 1)}}, 1.0); });
    quietly([&] { scene_pins({{"o0", "#000000", sub}}, 1.0, 100, 100); });
    quietly([&] { auto_(sub, 1.0, 2, Polyline{{0, 0}}); });
    quietly([&] { moved(sub, sub, 1.0); });
  }
}

// The filter with its kernel made once, on stretches side by side, against contour's Gaussian
// to the last bit: both borders, lines shorter than the kernel, one sample, none, widths of
// zero, of almost nothing and wider than a periodic loop, values of any size, one thread and
// many.
TEST(Gauss, TheKernelMadeOnceSumsAsTheTracersFilter) {
  test_threads::RestoreBudget restore;
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const auto line = [&](std::size_t n, double size) {
    Polyline P(n);
    for (Point& p : P) p = {u(rng) * size, u(rng) * size};
    return P;
  };
  const auto bits = [](const Polyline& P) {
    std::vector<std::uint64_t> b;
    for (const Point& p : P)
      b.push_back(std::bit_cast<std::uint64_t>(p.x)), b.push_back(std::bit_cast<std::uint64_t>(p.y));
    return b;
  };
  const std::pair<std::size_t, double> lines[] = {{0, 1}, {1, 1}, {3, 100}, {40, 1e-3},
                                                  {200, 1e6}, {70001, 500}, {150000, 3}};
  const double widths[] = {0.0, 1e-16, 0.3, 1.5, 6.0, 31.7, 120.0};
  for (const auto& [n, size] : lines) {
    const Polyline P = line(n, size);
    for (const double sig : widths) {
      for (const bool wrap : {true, false}) {
        const Polyline want = n == 0 || (wrap && !(sig < 2.0 * static_cast<double>(n)))
                                  ? detail::gauss(P, sig, wrap)
                                  : vexel_svg::contour::_gauss(P, sig, wrap ? "wrap" : "nearest",
                                                               0.0);
        for (const int threads : {1, 8}) {
          core::set_thread_budget(threads);
          EXPECT_EQ(bits(detail::LineGauss(sig)(P, wrap)), bits(want))
              << n << " samples, width " << sig << (wrap ? " wrap" : " nearest") << ", "
              << threads << " threads";
        }
      }
    }
  }
  EXPECT_THROW(detail::gauss(line(10, 1), NAN, false), core::ValueError);
}
