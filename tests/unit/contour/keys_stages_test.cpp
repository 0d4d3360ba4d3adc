#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <optional>
#include <random>

#include "core/filters.hpp"
#include "../thread_budget.hpp"
#include "keys_shapes.hpp"
#include "vexel_svg/contour/keys_detail.hpp"

namespace vc = vexel_svg::contour;
using core::Point;
using vc::detail::KeyFitter;
using K = vc::detail::KeyKind;

namespace {

// A fitter over n samples of a circle with a hand-made profile: curvature `kc` (also the fine
// curvature behind turn_at), no corners, no peaks, spacing 0.5.
KeyFitter profiled(const std::vector<double>& kc) {
  const int n = static_cast<int>(kc.size());
  KeyFitter f(keys_test::circle({0, 0}, n / (4 * 3.141592653589793), n), 0.5, 0.5, 1.0, 55.0,
              nullptr);
  f.k = f.kc = kc;
  f.turn_at.assign(kc.size() + 1, 0.0);
  for (std::size_t i = 0; i < kc.size(); ++i) f.turn_at[i + 1] = f.turn_at[i] + kc[i] * f.ds;
  f.total_turn = f.turn_at.back();
  f.w = 3;
  f.reach = 16;
  f.corner.assign(kc.size(), false);
  f.peak.assign(kc.size(), false);
  return f;
}

KeyFitter fitted_profile(const core::Polyline& loop, double tol = 0.5, double sigma = 1.0,
                         double corner_deg = 55.0) {
  auto [S, ds] = vc::_resample_closed(loop, 0.5);
  KeyFitter f(std::move(S), ds, tol, sigma, corner_deg, nullptr);
  f.profile();
  return f;
}

}  // namespace

TEST(KeysSmoothing, PeriodicKernelFoldsOntoShortLoops) {
  // Loop of 12 samples; widths from inside the loop to far beyond it.
  core::Polyline P;
  for (int i = 0; i < 12; ++i) P.push_back({std::cos(i * 0.7) * 3 + i, std::sin(i * 1.3)});
  for (double s : {1.0, 5.0, 20.0}) {
    const core::Polyline got = vc::detail::smooth_closed(P, s);
    // Brute force: the truncated, normalised kernel with every tap folded modulo n.
    const int r = core::gaussian_radius(s);
    const std::vector<double> w = core::gaussian_kernel1d(s, r);
    for (int i = 0; i < 12; ++i) {
      Point acc{0, 0};
      for (int d = -r; d <= r; ++d) acc = acc + w[static_cast<std::size_t>(d + r)] * P[((i + d) % 12 + 12) % 12];
      EXPECT_NEAR(got[i].x, acc.x, 1e-9) << s;
      EXPECT_NEAR(got[i].y, acc.y, 1e-9) << s;
    }
  }
  // A kernel of millions of taps is the mean of the loop.
  const core::Polyline flat = vc::detail::smooth_closed(P, 1e7);
  double mx = 0;
  for (const auto& p : P) mx += p.x / 12;
  for (const auto& p : flat) EXPECT_NEAR(p.x, mx, 1e-12);
}

TEST(KeysProfile, SquareCornersAndTurning) {
  const KeyFitter f = fitted_profile(keys_test::square({0, 0}, 40.0, 0.5));
  ASSERT_EQ(f.n, 320);
  EXPECT_EQ(f.w, 3);
  EXPECT_EQ(f.reach, 16);
  std::vector<int> corners;
  for (int i = 0; i < f.n; ++i)
    if (f.corner[i]) corners.push_back(i);
  EXPECT_EQ(corners, (std::vector<int>{0, 80, 160, 240}));
  for (int c : corners) EXPECT_EQ(f.keys.at(c), K::corner);
  EXPECT_EQ(f.keys.size(), 4u);
  EXPECT_GT(f.total_turn, 0.0);  // an outer ring turns positively
  // turn_between: nothing from a sample to itself, the rest of the loop from i + 1 back to i.
  for (int i : {0, 5, 100, 318}) {
    EXPECT_EQ(f.turn_between(i, i), 0.0);
    EXPECT_NEAR(f.turn_between(i + 1, i), std::abs(f.total_turn - f.k[i] * f.ds), 1e-12);
  }
  // Moved samples at the sharp corners keep their place in the smoothed loop.
  EXPECT_EQ(f.Ps[0], f.P[0]);
}

TEST(KeysProfile, CornerThresholdsAndSpacing) {
  const core::Polyline sq = keys_test::square({0, 0}, 40.0, 0.5);
  const KeyFitter none = fitted_profile(sq, 0.5, 1.0, 181.0);
  EXPECT_TRUE(none.keys.empty());
  const KeyFitter all = fitted_profile(sq, 0.5, 1.0, 0.0);
  std::vector<int> c;
  for (int i = 0; i < all.n; ++i)
    if (all.corner[i]) c.push_back(i);
  ASSERT_GT(c.size(), 20u);
  for (std::size_t q = 0; q < c.size(); ++q) {
    const int gap = ((c[(q + 1) % c.size()] - c[q]) % all.n + all.n) % all.n;
    EXPECT_GT(gap, 2 * all.w);
  }
  // A circle of radius 20 turns ~4.3 degrees per chord: no corner.
  const KeyFitter round = fitted_profile(keys_test::circle({0, 0}, 20.0, 400));
  EXPECT_NEAR(round.turn[7], 4.3, 0.1);
  EXPECT_TRUE(round.keys.empty());
  EXPECT_NEAR(round.total_turn, 2 * 3.141592653589793, 0.02);
}

TEST(KeysFeatures, TipWindowUnwrapsAcrossTheStart) {
  std::vector<double> kc(100);
  for (int i = 0; i < 100; ++i) kc[i] = 0.01 * std::sin(i * 0.3) + 0.002 * i;
  const KeyFitter f = profiled(kc);
  for (int i : {0, 3, 50, 90, 99}) {
    double sum = 0;
    for (int q = i - 16; q < i + 16; ++q) sum += kc[((q % 100) + 100) % 100];
    EXPECT_NEAR(f.turned(i), std::abs(sum * 0.5), 1e-12) << i;
  }
}

TEST(KeysFeatures, BendsNeedTurningAndClearanceFromCorners) {
  struct Case {
    int corner_at;  // -1: none
    bool bend;
  } cases[] = {{-1, true}, {32, false}, {33, true}, {17, false}, {16, true}};
  for (const auto& c : cases) {
    std::vector<double> kc(100, 0.005);
    for (int i = 20; i <= 29; ++i) kc[i] = 0.0466;  // 9 steps of 0.0233 rad: 0.2097 >= 12 deg
    KeyFitter f = profiled(kc);
    if (c.corner_at >= 0) {
      f.corner[c.corner_at] = true;
      f.keys[c.corner_at] = K::corner;
    }
    f.features();
    EXPECT_EQ(f.keys.count(20) && f.keys.at(20) == K::bend, c.bend) << c.corner_at;
    EXPECT_EQ(f.keys.count(29) && f.keys.at(29) == K::bend, c.bend) << c.corner_at;
  }
  // Turning just short of 12 degrees: no bend.
  std::vector<double> kc(100, 0.005);
  for (int i = 20; i <= 29; ++i) kc[i] = 0.0465;
  KeyFitter f = profiled(kc);
  f.features();
  EXPECT_FALSE(f.keys.count(20));
}

TEST(KeysFeatures, InflectionsSitMidGapBetweenOppositeRuns) {
  std::vector<double> kc(100, 0.0);
  for (int i = 10; i <= 39; ++i) kc[i] = 0.05;
  for (int i = 60; i <= 89; ++i) kc[i] = -0.05;
  kc[50] = -0.01;  // a weak run between them is ignored
  KeyFitter f = profiled(kc);
  f.keys[99] = K::corner;  // an occupied sample keeps its key
  f.features();
  EXPECT_EQ(f.keys.at(49), K::inflection);
  EXPECT_EQ(f.keys.at(99), K::corner);
  // Same-sign big runs give none.
  for (int i = 60; i <= 89; ++i) kc[i] = 0.05;
  KeyFitter g = profiled(kc);
  g.features();
  for (const auto& [i, kind] : g.keys) EXPECT_NE(kind, K::inflection) << i;
}

TEST(KeysFeatures, StraightStretchesOfTenPixels) {
  struct Case {
    int first, len;
    bool kept;
  } cases[] = {{90, 20, true}, {90, 19, false}, {30, 25, true}};
  for (const auto& c : cases) {
    std::vector<double> kc(100, 0.01);
    for (int q = 0; q < c.len; ++q) kc[(c.first + q) % 100] = 0.001;
    KeyFitter f = profiled(kc);
    f.features();
    if (c.kept) {
      ASSERT_EQ(f.lines.size(), 1u) << c.first;
      EXPECT_EQ(f.lines[0], (vc::detail::Run{c.first, (c.first + c.len - 1) % 100}));
    } else {
      EXPECT_TRUE(f.lines.empty());
    }
  }
}

TEST(KeysLines, RunEndsSnapOntoCornersOnTheLine) {
  // A straight row of samples; corners flagged by hand.
  core::Polyline P;
  for (int i = 0; i < 100; ++i) P.push_back({i * 0.5, 0.0});
  KeyFitter f(P, 0.5, 0.5, 1.0, 55.0, nullptr);  // snap = 15 samples
  f.Ps = P;
  f.corner.assign(100, false);
  f.corner[7] = f.corner[9] = f.corner[98] = true;
  EXPECT_EQ(f.to_corner(10, true, 10, 40), 7);   // first corner in index order that passes
  EXPECT_EQ(f.to_corner(1, true, 1, 40), 98);    // across the start, gap 3
  EXPECT_EQ(f.to_corner(40, false, 10, 40), 40); // nothing ahead within reach
  f.P[8].y = 0.6;                                // the stretch from 7 leaves the line
  EXPECT_EQ(f.to_corner(10, true, 10, 40), 9);
}

TEST(KeysMerge, CloseKeysMergeByKind) {
  using Keys = std::map<int, K>;
  struct Case {
    Keys keys;
    std::vector<int> merged;
  } cases[] = {
      {{{10, K::bend}, {12, K::tip}, {14, K::corner}}, {10, 14}},
      {{{10, K::tip}, {12, K::corner}, {14, K::bend}}, {12}},
      {{{0, K::tip}, {3, K::tip}, {6, K::tip}}, {0, 6}},
      {{{0, K::tip}, {3, K::line}, {6, K::tip}}, {3}},
      {{{10, K::tip}, {12, K::tip}}, {10}},
      {{{1, K::line}, {99, K::corner}}, {99}},
      {{{0, K::corner}, {99, K::line}}, {0}},
      {{{50, K::inflection}}, {50}},
  };
  for (const auto& c : cases) {
    KeyFitter f = profiled(std::vector<double>(100, 0.0));
    f.ak.assign(100, 0.0);
    f.keys = c.keys;
    f.merge_keys();
    EXPECT_EQ(f.merged, c.merged) << c.keys.begin()->first;
    EXPECT_EQ(f.keys, c.keys);  // merging deletes no entry
  }
  KeyFitter f = profiled(std::vector<double>(100, 0.0));
  f.ak.assign(100, 0.1);
  f.ak[7] = f.ak[9] = 0.3;
  f.merge_keys();
  EXPECT_EQ(f.merged, (std::vector<int>{7}));
  EXPECT_EQ(f.keys.at(7), K::tip);
}

TEST(KeysProfile, MovedSamplesGrowWithoutWrapping) {
  std::vector<bool> moved(10, false);
  moved[0] = true;
  moved[6] = true;
  const std::vector<bool> want{true, true, true, false, true, true, true, true, true, false};
  EXPECT_EQ(vc::detail::grow_along(moved, 2), want);
  EXPECT_EQ(vc::detail::grow_along(std::vector<bool>(4, false), 3), std::vector<bool>(4, false));
}

TEST(KeysProfile, EqualTurnsInOneWindowKeepTheEarlierSample) {
  struct Case {
    double t10, t14;
    int corner_at;
  } cases[] = {{90, 90, 10}, {80, 90, 14}, {90, 80, 10}};
  for (const auto& c : cases) {
    KeyFitter f = profiled(std::vector<double>(100, 0.0));
    f.turn.assign(100, 0.0);
    f.turn[10] = c.t10;
    f.turn[14] = c.t14;
    f.turn[60] = 55.0;  // exactly at the threshold: a corner
    f.select_corners();
    EXPECT_EQ(f.keys, (std::map<int, K>{{c.corner_at, K::corner}, {60, K::corner}}));
  }
}

TEST(KeysProfile, PeaksFollowTheReachWindows) {
  struct Case {
    long long reach;
    bool peak50;
  } cases[] = {{15, true}, {16, false}};  // odd reach: the right window starts one sample early
  for (const auto& c : cases) {
    KeyFitter f = profiled(std::vector<double>(100, 0.0));
    f.ak.assign(100, 0.02);
    for (int i = 51; i <= 66; ++i) f.ak[i] = 0.04;
    f.ak[50] = 0.05;
    f.reach = c.reach;
    f.find_peaks();
    EXPECT_EQ(f.peak[50], c.peak50) << c.reach;
  }
  // A plateau of the largest value: every sample of it is a peak.
  KeyFitter f = profiled(std::vector<double>(100, 0.0));
  f.ak.assign(100, 0.01);
  f.ak[50] = f.ak[51] = 0.05;
  f.find_peaks();
  EXPECT_TRUE(f.peak[50] && f.peak[51]);
  EXPECT_FALSE(f.peak[49] || f.peak[52]);
}

TEST(KeysLines, StretchesJoinAcrossShortGapsOfOneDirection) {
  using Runs = std::vector<vc::detail::Run>;
  struct Case {
    Runs lines;
    double tilt;  // direction change after sample 45, radians
    Runs joined;
  } cases[] = {
      {{{10, 40}, {48, 80}}, 0.0, {{10, 80}}},            // gap 4.0 px
      {{{10, 40}, {49, 80}}, 0.0, {{10, 40}, {49, 80}}},  // gap 4.5 px
      {{{10, 40}, {46, 80}}, 0.05, {{10, 40}, {46, 80}}}, // ~2.9 degrees apart
      {{{5, 40}, {60, 100}, {150, 198}}, 0.0, {{150, 40}, {60, 100}}},  // across the start
      {{{150, 40}}, 0.0, {{150, 40}}},                    // never joined with itself
  };
  for (const auto& c : cases) {
    KeyFitter f = profiled(std::vector<double>(200, 0.0));
    f.Ps.resize(200);
    // A straight row that runs on across the start of the order (it begins at sample 150).
    for (int i = 0; i < 200; ++i) {
      const double s = ((i + 50) % 200) * 0.5;
      f.Ps[i] = (i >= 46 && i < 150)
                    ? Point{48.0 + (s - 48.0) * std::cos(c.tilt), (s - 48.0) * std::sin(c.tilt)}
                    : Point{s, 0.0};
    }
    f.lines = c.lines;
    EXPECT_EQ(f.join_runs(), c.joined) << c.lines.size() << " " << c.tilt;
  }
}

// The pruning keeps the verdicts of spans it has fitted and fits new ones side by side: it must
// drop the same keys, in the same order, as fitting every candidate span afresh each round.
TEST(KeysPrune, KeptVerdictsDropTheKeysOfAFreshFitEveryRound) {
  test_threads::RestoreBudget restore;
  // Plain pruning: every removable key's span fitted again in every round.
  auto plain = [](KeyFitter& f) {
    while (f.merged.size() > 3) {
      std::optional<std::pair<double, std::size_t>> best;
      for (std::size_t pos = 0; pos < f.merged.size(); ++pos) {
        const auto kind = f.keys.find(f.merged[pos]);
        if (kind == f.keys.end() || kind->second == K::corner || kind->second == K::line) continue;
        const long long a = f.merged[pos == 0 ? f.merged.size() - 1 : pos - 1];
        long long b = f.merged[(pos + 1) % f.merged.size()];
        if (b <= a) b += f.n;
        const auto [turn, err] = f.span_fit(a, b);
        if (!(turn <= vc::KEY_MAX_TURN && err <= f.tol)) continue;
        if (!best || err < best->first) best = {err, pos};
      }
      if (!best) break;
      f.merged.erase(f.merged.begin() + static_cast<std::ptrdiff_t>(best->second));
    }
  };
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int pruned = 0;
  for (int shape = 0; shape < 24; ++shape) {
    // Wobbly rings, stars and squares of varied size, noise and tolerance; the first ones
    // have no keys to spare.
    core::Polyline loop;
    const double r = 6.0 + 60.0 * unit(rng), noise = 0.4 * unit(rng);
    const int lobes = shape % 7, n = 40 + static_cast<int>(r * 12);
    if (shape < 2) {
      loop = keys_test::square({0, 0}, 10.0 + shape);
    } else {
      for (int i = 0; i < n; ++i) {
        const double a = 2 * 3.141592653589793 * i / n;
        const double rr = r * (1.0 + 0.25 * std::sin(lobes * a)) + noise * (unit(rng) - 0.5);
        loop.push_back({rr * std::cos(a), rr * std::sin(a)});
      }
    }
    const double tol = 0.2 + 1.5 * unit(rng);
    auto [S, ds] = vc::_resample_closed(loop, 0.5);
    KeyFitter f(std::move(S), ds, tol, 1.0, 55.0, nullptr);
    f.profile();
    f.features();
    f.line_runs();
    f.merge_keys();
    KeyFitter want = f;
    plain(want);
    pruned += want.merged.size() < f.merged.size();
    for (int threads : {1, 6}) {
      core::set_thread_budget(threads);
      KeyFitter got = f;
      got.prune_keys();
      EXPECT_EQ(got.merged, want.merged) << "shape " << shape << ", " << threads << " threads";
    }
  }
  EXPECT_GT(pruned, 4);  // the shapes exercise the pruning, not only its end
}
