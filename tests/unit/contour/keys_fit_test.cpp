#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "keys_shapes.hpp"
#include "vexel_svg/contour/curve.hpp"
#include "vexel_svg/contour/curve_detail.hpp"
#include "vexel_svg/contour/keys_detail.hpp"

namespace vc = vexel_svg::contour;
using core::Point;
using vc::detail::KeyFitter;

namespace {

double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

KeyFitter circle_state(double r) {
  auto [S, ds] = vc::_resample_closed(keys_test::circle({0, 0}, r, 720), 0.5);
  KeyFitter f(std::move(S), ds, 0.5, 1.0, 55.0, nullptr);
  f.profile();
  return f;
}

// Largest distance from points along the fitted subpath to the polyline's nearest vertex.
double worst_deviation(const core::Subpath& sp, const core::Polyline& dense) {
  double worst = 0;
  Point at = sp.start;
  for (const auto& s : sp.segs) {
    const core::Bez b = s.is_line() ? core::Bez{at, at, s.p, s.p} : core::Bez{at, s.c1, s.c2, s.p};
    for (int q = 0; q <= 16; ++q) {
      const Point p = vc::bez_at(b, q / 16.0);
      double best = 1e300;
      for (const auto& d : dense) best = std::min(best, dist(p, d));
      worst = std::max(worst, best);
    }
    at = s.p;
  }
  return worst;
}

}  // namespace

TEST(KeysSchneider, TwoSamplesGetThirdOfChordHandles) {
  const auto r = vc::_schneider({{0, 0}, {6, 0}}, {0, 1}, {0, -1});
  EXPECT_EQ(r.b[1], (Point{0, 2}));
  EXPECT_EQ(r.b[2], (Point{6, -2}));
  EXPECT_EQ(r.err.size(), 2u);
}

TEST(KeysSchneider, RecoversACubicWithItsTangents) {
  const core::Bez truth{Point{0, 0}, Point{3, 4}, Point{8, 4}, Point{10, 0}};
  std::vector<double> t;
  for (int q = 0; q <= 30; ++q) t.push_back(q / 30.0);
  const core::Polyline pts = core::bez(truth, t);
  const auto t0 = *vc::_unit(truth[1] - truth[0]);
  const auto t1 = *vc::_unit(truth[2] - truth[3]);
  // Four fit-and-correct rounds from chord-length parameters (values from an independent
  // evaluation of the same scheme); many rounds converge onto the true cubic.
  const auto r = vc::_schneider(pts, t0, t1);
  EXPECT_NEAR(*std::max_element(r.err.begin(), r.err.end()), 0.03398913011468836, 1e-9);
  EXPECT_NEAR(r.b[1].x, 2.6320988822380103, 1e-9);
  EXPECT_NEAR(r.b[1].y, 3.5094651763173474, 1e-9);
  EXPECT_NEAR(r.b[2].x, 7.770855916186079, 1e-9);
  EXPECT_NEAR(r.b[2].y, 4.458288167627843, 1e-9);
  const auto c = vc::_schneider(pts, t0, t1, 2000);
  EXPECT_LT(*std::max_element(c.err.begin(), c.err.end()), 1e-9);
  EXPECT_NEAR(c.b[1].x, 3, 1e-9);
  EXPECT_NEAR(c.b[2].x, 8, 1e-9);
  EXPECT_EQ(r.b[0], pts.front());
  EXPECT_EQ(r.b[3], pts.back());
}

TEST(KeysSchneider, OutOfRangeHandlesResetBoth) {
  // Samples bulge up (negative y) while both handles are told to go down: negative handles.
  core::Polyline arc;
  for (int q = 0; q <= 20; ++q) arc.push_back({q * 0.5, -std::sin(q * 3.141592653589793 / 20) * 3});
  const auto r = vc::_schneider(arc, {0, 1}, {0, 1});
  EXPECT_NEAR(r.b[1].y, 10.0 / 3, 1e-12);
  EXPECT_NEAR(r.b[2].y, 10.0 / 3, 1e-12);
  // Closed run (chord 0): any solved handle exceeds twice the chord, the cubic collapses.
  core::Polyline ring = keys_test::circle({5, 0}, 5, 24);
  ring.push_back(ring.front());
  const auto c = vc::_schneider(ring, {0, 1}, {0, -1});
  EXPECT_EQ(c.b[1], c.b[0]);
  EXPECT_EQ(c.b[2], c.b[3]);
  for (std::size_t q = 0; q < ring.size(); ++q) EXPECT_NEAR(c.err[q], dist(ring[q], ring[0]), 1e-9);
  // All samples equal: no NaN.
  const auto z = vc::_schneider(core::Polyline(5, Point{1, 1}), {1, 0}, {-1, 0});
  for (double e : z.err) EXPECT_EQ(e, 0.0);
}

TEST(KeysSpan, SideTangentsAndShortSpans) {
  KeyFitter f = circle_state(20.0);
  // Backward chord across the start of the sample order.
  const Point back = f.side_tangent(1, false);
  const Point want = *vc::_unit(f.P[1] - f.P[f.n - 2]);
  EXPECT_NEAR(back.x, want.x, 1e-12);
  EXPECT_NEAR(back.y, want.y, 1e-12);
  // Coinciding chord ends fall back to the smoothed tangent.
  f.P[4] = f.P[1];
  EXPECT_EQ(f.side_tangent(1, true), f.tang[1]);
  // Corners and run ends take one-sided chords, other keys the smoothed tangent.
  f.line_start[10] = 50;
  f.line_end.insert(50);
  EXPECT_EQ(f.t_out(10), f.side_tangent(10, true));
  EXPECT_EQ(f.t_in(10), f.tang[10]);
  EXPECT_EQ(f.t_in(50), f.side_tangent(50, false));
  EXPECT_EQ(f.t_out(50), f.tang[50]);
  EXPECT_EQ(f.span_fit(5, 7), (std::pair<double, double>{0.0, 0.0}));
}

TEST(KeysSpan, PruningKeepsCornersAndSpansBelowTheTurnLimit) {
  using K = vexel_svg::contour::detail::KeyKind;
  for (K kind : {K::tip, K::corner, K::line}) {
    KeyFitter f = circle_state(20.0);
    f.keys.clear();
    f.merged.clear();
    for (int q = 0; q < 8; ++q) {
      const int i = q * f.n / 8;
      f.keys[i] = kind;
      f.merged.push_back(i);
    }
    f.prune_keys();
    if (kind == K::tip) {
      // Every second key goes; a span across two quarter arcs would turn 180 degrees.
      ASSERT_EQ(f.merged.size(), 4u);
      for (std::size_t q = 0; q < 4; ++q) {
        const int gap = ((f.merged[(q + 1) % 4] - f.merged[q]) % f.n + f.n) % f.n;
        EXPECT_NEAR(gap, f.n / 4.0, 2.0);
      }
    } else {
      EXPECT_EQ(f.merged.size(), 8u) << vexel_svg::contour::detail::key_word(kind);
    }
    EXPECT_EQ(f.keys.size(), 8u);
  }
}

TEST(KeysAssemble, ShortAndStraightSpansAreOneSegment) {
  KeyFitter f = circle_state(20.0);
  f.piece(f.n - 1, f.n + 1);  // 3 samples
  ASSERT_EQ(f.segs.size(), 1u);
  EXPECT_TRUE(f.segs[0].is_line());
  EXPECT_EQ(f.segs[0].p, f.P[1]);
  f.segs.clear();
  f.piece(10, 17);  // 8 samples: one segment whatever its turn
  EXPECT_EQ(f.segs.size(), 1u);
  f.segs.clear();
  f.line_start[20] = 120;  // a run: one line however long and curved
  f.piece(20, 120);
  ASSERT_EQ(f.segs.size(), 1u);
  EXPECT_TRUE(f.segs[0].is_line());
}

TEST(KeysAssemble, SingleKeyLoopSplitsAtHalfTurnsAndCloses) {
  vc::KeyDiagnostics d;
  d.stats.emplace();
  d.debug.emplace();
  const core::Polyline loop = keys_test::circle({0, 0}, 20.0, 720);
  const core::Subpath r = vc::fit_loop_keys_px(loop, 0.5, 1.0, 55.0, 0.0, &d);
  ASSERT_GE(r.segs.size(), 4u);
  EXPECT_LE(r.segs.size(), 256u);
  EXPECT_EQ(r.segs.back().p, r.start);
  EXPECT_EQ((*d.stats)["tip"], 1);
  EXPECT_EQ((*d.stats)["curves"], static_cast<long long>(r.segs.size()));
  ASSERT_GE(d.debug->size(), 2u);
  EXPECT_EQ((*d.debug)[0].word, "tip");
  EXPECT_EQ((*d.debug)[0].x, r.start.x);
  EXPECT_EQ((*d.debug)[1].word, "turn");
  EXPECT_LT(worst_deviation(r, loop), 0.5);
}

TEST(KeysAssemble, ElongatedShapesFollowTheOutline) {
  core::Polyline ellipse, blob;
  for (int i = 0; i < 800; ++i) {
    const double a = 2 * 3.141592653589793 * i / 800;
    ellipse.push_back({40 * std::cos(a), 10 * std::sin(a)});
    const double rr = 20 + 6 * std::cos(3 * a);  // three lobes with inflections between
    blob.push_back({rr * std::cos(a), rr * std::sin(a)});
  }
  for (const auto* loop : {&ellipse, &blob}) {
    vc::KeyDiagnostics d;
    d.stats.emplace();
    const core::Subpath r = vc::fit_loop_keys_px(*loop, 0.5, 1.0, 55.0, 0.0, &d);
    ASSERT_FALSE(r.segs.empty());
    EXPECT_TRUE(keys_test::finite(r));
    EXPECT_EQ(r.segs.back().p, r.start);
    EXPECT_LT(worst_deviation(r, *loop), 1.0);
    EXPECT_EQ(d.stats->count("corner"), 0u);
  }
}

TEST(KeysAssemble, StraightRunsBecomeSingleLines) {
  // A half disc: the diameter between two corners. A stadium: two sides that run into the
  // round ends tangentially, so their ends are line keys, not corners.
  core::Polyline half, stadium;
  const double pi = 3.141592653589793;
  for (int i = 0; i < 400; ++i) half.push_back({-20 + 40.0 * i / 400, 0.0});
  for (int i = 0; i < 400; ++i) half.push_back({20 * std::cos(pi * i / 400), -20 * std::sin(pi * i / 400)});
  for (int i = 0; i < 300; ++i) stadium.push_back({-15 + 30.0 * i / 300, -10.0});
  for (int i = 0; i < 200; ++i) stadium.push_back({15 + 10 * std::sin(pi * i / 200), -10 * std::cos(pi * i / 200)});
  for (int i = 0; i < 300; ++i) stadium.push_back({15 - 30.0 * i / 300, 10.0});
  for (int i = 0; i < 200; ++i) stadium.push_back({-15 - 10 * std::sin(pi * i / 200), 10 * std::cos(pi * i / 200)});
  struct Case {
    const core::Polyline* loop;
    double lo, hi;  // length of each straight segment
    int lines;
    const char* end_kind;
  } cases[] = {
      {&half, 39.9, 40.1, 1, "corner"},  // snapped onto the corners
      {&stadium, 18.0, 30.0, 2, "line"},  // the coarse curvature rounds off the tangent joins
  };
  for (const auto& c : cases) {
    vc::KeyDiagnostics d;
    d.stats.emplace();
    const core::Subpath r = vc::fit_loop_keys_px(*c.loop, 0.5, 1.0, 55.0, 0.0, &d);
    EXPECT_EQ(r.segs.back().p, r.start);
    std::vector<double> line_lengths;
    Point at = r.start;
    for (const auto& s : r.segs) {
      if (s.is_line() && dist(at, s.p) > 5.0) line_lengths.push_back(dist(at, s.p));
      at = s.p;
    }
    ASSERT_EQ(line_lengths.size(), static_cast<std::size_t>(c.lines)) << c.end_kind;
    for (double len : line_lengths) {
      EXPECT_GE(len, c.lo) << c.end_kind;
      EXPECT_LE(len, c.hi) << c.end_kind;
    }
    EXPECT_GE((*d.stats)[c.end_kind], 2 * c.lines) << c.end_kind;
    EXPECT_LT(worst_deviation(r, *c.loop), 1.0) << c.end_kind;
  }
}
