/*
 * Checks the way from a closed polyline to a fitted subpath: even resampling, the shortcut that
 * turns a near circle into four cubics, and the key stages that fit other loops with lines and
 * curves. Squares and circles serve as input because their sample counts, corners and directions
 * can be worked out by hand. A diagnostics object handed to a fit switches on raw output and
 * collects counts and marks. Those add up from one fit to the next, so the tests create their own
 * objects and compare totals with that in mind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "keys_shapes.hpp"
#include "vexel_svg/contour/keys.hpp"

namespace vc = vexel_svg::contour;
using core::Point;
using keys_test::circle;
using keys_test::square;

TEST(KeysResample, CountAndSpacingFollowTheLength) {
  // Side 25 gives length 100, and steps of 0.5 make 200 samples. Side 0.75 gives length 3, which
  // would make only 6, but the count is held at 12, so the spacing shrinks to 3 / 12 = 0.25.
  struct Case {
    double side;  // square side: length 4 * side
    std::size_t n;
    double ds;
  } cases[] = {{25.0, 200, 0.5}, {0.75, 12, 0.25}};
  for (const auto& c : cases) {
    const core::Polyline P = square({3.0, 4.0}, c.side, c.side / 4);
    const auto [S, ds] = vc::_resample_closed(P, 0.5);
    EXPECT_EQ(S.size(), c.n) << c.side;
    EXPECT_NEAR(ds, c.ds, 1e-12) << c.side;
    EXPECT_EQ(S[0], P[0]);
    // Equal spacing along the path: each step either along one edge or around a vertex.
    for (std::size_t k = 1; k < S.size(); ++k)
      EXPECT_LE(std::hypot(S[k].x - S[k - 1].x, S[k].y - S[k - 1].y), ds + 1e-9);
  }
}

TEST(KeysResample, ClosingEdgeIsPartOfThePath) {
  // A two-point "loop" is a segment there and back: length 2 * 10.
  const auto [S, ds] = vc::_resample_closed({{0, 0}, {10, 0}}, 0.5);
  // Length 20 at steps of 0.5 gives 40 samples. Sample 20 lies 10 along the path, at the far end;
  // sample 30 lies 15 along, halfway back at x = 5. Without the closing edge there would be no way
  // back.
  ASSERT_EQ(S.size(), 40u);
  EXPECT_NEAR(S[20].x, 10.0, 1e-12);
  EXPECT_NEAR(S[30].x, 5.0, 1e-12);
}

TEST(KeysEntry, CircleShortcutGivesFourCubicsTurningLikeTheLoop) {
  const Point c{30.0, 40.0};
  // The last argument is the arc tolerance; being above zero, it lets the shortcut run.
  const core::Subpath r = vc::fit_loop_keys_px(circle(c, 10.0, 200), 0.5, 1.0, 55.0, 0.5);
  ASSERT_EQ(r.segs.size(), 4u);
  for (const auto& s : r.segs) EXPECT_TRUE(s.is_cubic());
  EXPECT_NEAR(r.start.x, c.x + 10.0, 0.05);
  EXPECT_NEAR(r.start.y, c.y, 0.05);
  EXPECT_EQ(r.segs.back().p, r.start);
  // The ring has positive area: leaving its rightmost point, it heads down (larger y).
  EXPECT_GT(r.segs[0].c1.y, r.start.y);

  // The reversed ring gives the reversed circle.
  core::Polyline rev = circle(c, 10.0, 200);
  // The first point stays in place, so both rings start at the same sample and differ only in
  // direction.
  std::reverse(rev.begin() + 1, rev.end());
  const core::Subpath q = vc::fit_loop_keys_px(rev, 0.5, 1.0, 55.0, 0.5);
  ASSERT_EQ(q.segs.size(), 4u);
  EXPECT_LT(q.segs[0].c1.y, q.start.y);
}

TEST(KeysEntry, CircleShortcutNeedsItsConditions) {
  struct Case {
    double r, arc_tol, wobble;
  } cases[] = {
      {10.0, 0.0, 0.0},    // shortcut off: goes through the key stages
      {0.45, 0.5, 0.0},    // radius 0.5 px or less
      {10.0, 0.5, 0.9},    // deviation above 8 % of the radius
      {10.0, 0.2, 0.3},    // deviation above arc_tol
  };
  for (const auto& c : cases) {
    core::Polyline P = circle({0, 0}, c.r, 200);
    for (std::size_t i = 0; i < P.size(); ++i) {
      // The factor moves each point in or out by up to wobble pixels, in five waves round the
      // ring. In the last case 0.3 stays below 8 % of the radius, 0.8, so the arc tolerance of 0.2
      // is what rules the shortcut out.
      const double f = 1.0 + c.wobble / c.r * std::cos(5.0 * 2 * 3.141592653589793 * i / 200);
      P[i] = P[i] * f;
    }
    const core::Subpath r = vc::fit_loop_keys_px(P, 0.5, 1.0, 55.0, c.arc_tol);
    ASSERT_FALSE(r.segs.empty());
    EXPECT_EQ(r.segs.back().p, r.start) << c.r;
    // The keys result starts on a sample; the circle shortcut's start is no sample.
    const auto [S, ds] = vc::_resample_closed(P, 0.5);
    EXPECT_NE(std::find(S.begin(), S.end(), r.start), S.end()) << c.r << " " << c.wobble;
  }
}

TEST(KeysEntry, SquareGivesFourLinesOnItsCorners) {
  const core::Polyline P = square({5.0, 7.0}, 40.0, 0.5);
  vc::KeyDiagnostics d;
  d.stats.emplace();
  // An arc tolerance of 0 keeps the circle shortcut out, so the corners come from the key stages.
  const core::Subpath r = vc::fit_loop_keys_px(P, 0.5, 1.0, 55.0, 0.0, &d);
  ASSERT_EQ(r.segs.size(), 4u);
  for (const auto& s : r.segs) EXPECT_TRUE(s.is_line());
  const Point corners[4] = {{5, 7}, {45, 7}, {45, 47}, {5, 47}};
  EXPECT_EQ(r.start, corners[0]);
  for (int e = 0; e < 4; ++e) {
    EXPECT_NEAR(r.segs[e].p.x, corners[(e + 1) % 4].x, 1e-9);
    EXPECT_NEAR(r.segs[e].p.y, corners[(e + 1) % 4].y, 1e-9);
  }
  EXPECT_EQ(r.segs.back().p, r.start);
  EXPECT_EQ((*d.stats)["corner"], 4);
  // Asks whether the word is absent; reading it with [] would insert it with a count of zero.
  EXPECT_EQ(d.stats->count("curves"), 0u);
}

TEST(KeysEntry, UnitScalesTheHalvedFit) {
  const core::Polyline P = circle({50.0, 60.0}, 30.0, 300);
  core::Polyline half;
  // Halving and doubling only change a double's exponent, so the comparison below can ask for
  // exact equality. The length settings are halved along with the points, 1.0 to 0.5 and 2.0 to
  // 1.0, while the 55 degree angle stays.
  for (const auto& p : P) half.push_back(p / 2.0);
  const core::Subpath a = vc::fit_loop_keys(P, 1.0, 2.0, 55.0, 0.0, 2.0);
  core::Subpath b = vc::fit_loop_keys_px(half, 0.5, 1.0, 55.0, 0.0);
  b.start = b.start * 2.0;
  for (auto& s : b.segs) {
    s.p = s.p * 2.0;
    s.c1 = s.c1 * 2.0;
    s.c2 = s.c2 * 2.0;
  }
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.segs.back().p, a.start);
  // With the unit left out, the general entry must act as if the unit were 1.
  EXPECT_EQ(vc::fit_loop_keys(P, 1.0, 2.0), vc::fit_loop_keys_px(P, 1.0, 2.0));
}

TEST(KeysEntry, DebugMarksReturnToTheCallersUnitAboutTheOffset) {
  // A 40-unit square at (20, 40): with unit 2 its first corner is the fitter point (10, 20).
  vc::KeyDiagnostics d;
  d.debug.emplace();
  d.debug->push_back({1.0, 2.0, "earlier"});
  // Marks are scaled by the unit first and then shifted: (10, 20) * 2 + (100, 50) = (120, 90).
  d.offset = {100.0, 50.0};
  vc::fit_loop_keys_diag(square({20.0, 40.0}, 40.0, 1.0), 1.0, 2.0, 55.0, 0.0, 2.0, &d);
  // One earlier mark plus the square's four corners makes at least five.
  ASSERT_GE(d.debug->size(), 5u);
  // A mark from before the call keeps its place and its coordinates; only marks added by this fit
  // are converted.
  EXPECT_EQ((*d.debug)[0], (vc::KeyMark{1.0, 2.0, "earlier"}));
  EXPECT_EQ((*d.debug)[1], (vc::KeyMark{120.0, 90.0, "corner"}));
}

TEST(KeysEntry, KeyFitterSlotPlugsIn) {
  vexel_svg::contour::KeyFitter direct = vc::fit_loop_keys;
  vc::KeyDiagnostics d;
  d.stats.emplace();
  // The slot writes into d when it is called, so d has to outlive it.
  const vexel_svg::contour::KeyFitter slot = vc::key_fitter(&d);
  const core::Polyline P = square({0, 0}, 20.0, 1.0);
  EXPECT_EQ(direct(P, 0.5, 1.0, 55.0, 0.0, 1.0), slot(P, 0.5, 1.0, 55.0, 0.0, 1.0));
  // Four and not eight: the direct fit was given no diagnostics, so only the slot's fit counts.
  EXPECT_EQ((*d.stats)["corner"], 4);
}

TEST(KeysEntry, RawSwitchGivesTheSamplePolygon) {
  vc::KeyDiagnostics d;
  d.raw = true;
  const core::Polyline P = square({0, 0}, 25.0, 1.0);  // length 100: 200 samples
  const core::Subpath r = vc::fit_loop_keys_px(P, 0.5, 1.0, 55.0, 0.5, &d);
  // The start holds the first of the 200 samples and 199 lines reach the others. No closing line
  // is added, so the last point differs from the start.
  ASSERT_EQ(r.segs.size(), 199u);
  EXPECT_EQ(r.start, P[0]);
  for (const auto& s : r.segs) EXPECT_TRUE(s.is_line());
  EXPECT_NE(r.segs.back().p, r.start);
}

TEST(KeysEntry, DegenerateLoopsGiveNoNaN) {
  // Zero length: nothing to fit, no segments (the caller falls back).
  const core::Polyline dot(5, Point{3.0, 4.0});
  for (double unit : {1.0, 2.0}) {
    const core::Subpath r = vc::fit_loop_keys(dot, 0.5, 1.0, 55.0, 0.5, unit);
    EXPECT_TRUE(r.segs.empty());
    EXPECT_TRUE(keys_test::finite(r));
  }
  EXPECT_TRUE(vc::fit_loop_keys_px({}, 0.5, 1.0).segs.empty());
  // Tiny but real loops: the kernel folds instead of growing, and the result stays finite.
  for (double side : {1e-6, 0.01, 0.2, 2.0}) {
    const core::Subpath r = vc::fit_loop_keys_px(square({1, 1}, side, side / 4), 0.5, 1.0);
    // This has to stop the test on an empty result, since back() below needs at least one segment.
    ASSERT_FALSE(r.segs.empty()) << side;
    EXPECT_TRUE(keys_test::finite(r)) << side;
    EXPECT_EQ(r.segs.back().p, r.start) << side;
  }
}

TEST(KeysEntry, ConcurrentFitsShareNothing) {
  // Eight loops of differing size and kind, so a result that leaked from one thread into another
  // would not match its own reference.
  std::vector<core::Polyline> loops;
  for (int q = 0; q < 4; ++q) {
    loops.push_back(square({q * 3.0, 1.0}, 20.0 + q, 0.5));
    loops.push_back(circle({0, 0}, 15.0 + q, 500));
  }
  std::vector<core::Subpath> alone;
  std::vector<long long> alone_keys;
  for (const auto& P : loops) {
    vc::KeyDiagnostics d;
    d.stats.emplace();
    alone.push_back(vc::fit_loop_keys_px(P, 0.5, 1.0, 55.0, 0.0, &d));
    long long k = 0;
    // "curves" counts fitted segments and not keys, so it is left out of the key total.
    for (const auto& [word, count] : *d.stats) k += word == "curves" ? 0 : count;
    alone_keys.push_back(k);
  }
  // Both vectors get their full size before any thread starts. Each thread then writes only to its
  // own element, and nothing is reallocated under it.
  std::vector<core::Subpath> together(loops.size());
  std::vector<vc::KeyDiagnostics> diags(loops.size());
  std::vector<std::thread> threads;
  // The index is captured by value because the loop goes on changing it while the threads run.
  for (std::size_t t = 0; t < loops.size(); ++t)
    threads.emplace_back([&, t] {
      diags[t].stats.emplace();
      for (int rep = 0; rep < 5; ++rep)
        together[t] = vc::fit_loop_keys_px(loops[t], 0.5, 1.0, 55.0, 0.0, &diags[t]);
    });
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < loops.size(); ++t) {
    EXPECT_EQ(together[t], alone[t]) << t;
    long long k = 0;
    for (const auto& [word, count] : *diags[t].stats) k += word == "curves" ? 0 : count;
    EXPECT_EQ(k, 5 * alone_keys[t]) << t;  // counts accumulate, never cleared
  }
}
