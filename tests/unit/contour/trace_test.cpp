#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>

#include "core/errors.hpp"
#include "core/filters.hpp"
#include "test_shapes.hpp"
#include "../thread_budget.hpp"
#include "vexel_svg/contour/keys.hpp"
#include "vexel_svg/contour/trace.hpp"
#include "vexel_svg/contour/trace_detail.hpp"

using core::Point;
using core::Polyline;
using core::Segment;
using core::Subpath;
using namespace vexel_svg::contour;
using contour_test::area;

namespace {

// What one call of the loop fitter received.
struct LoopCall : LoopFitSettings {
  Polyline P;
};

// The outline as an explicitly closed polygon, with an excursion of `spike` pixels straight up
// from its topmost point (first on ties) and back.
Subpath closed_polygon(const Polyline& P, double spike) {
  std::size_t top = 0;
  for (std::size_t i = 1; i < P.size(); ++i)
    if (P[i].y < P[top].y) top = i;
  Subpath sp{P[0], {}};
  for (std::size_t i = 0; i < P.size(); ++i) {
    if (i > 0) sp.segs.push_back(Segment::line(P[i]));
    if (i == top && spike > 0) {
      sp.segs.push_back(Segment::line({P[i].x, P[i].y - spike}));
      sp.segs.push_back(Segment::line(P[i]));
    }
  }
  sp.segs.push_back(Segment::line(P[0]));
  return sp;
}

// A loop fitter that records its calls and answers each attempt (1st, 2nd, 3rd) with the
// polygon plus a spike of the given height; a negative height answers with no Segments.
struct FakeLoopFitter {
  std::vector<double> spikes{0.0};
  std::vector<LoopCall> calls;

  LoopFitters fitters() {
    LoopFitters f;
    f.fit_loop = [this](const Polyline& P, const LoopFitSettings& s) {
      calls.push_back({s, P});
      const double spike = spikes[std::min(calls.size(), spikes.size()) - 1];
      return spike < 0 ? Subpath{P[0], {}} : closed_polygon(P, spike);
    };
    return f;
  }
};

core::Mask mask_with(int h, int w, std::vector<std::pair<int, int>> on) {
  core::Mask m(h, w, 1, 0);
  for (auto [r, c] : on) m(r, c) = 1;
  return m;
}

core::Mask block(int h, int w, int r0, int c0, int r1, int c1) {
  core::Mask m(h, w, 1, 0);
  for (int r = r0; r < r1; ++r)
    for (int c = c0; c < c1; ++c) m(r, c) = 1;
  return m;
}

MaskTraceSettings base() {
  MaskTraceSettings s;
  s.sigma = 0.0;
  s.err = 1.0;
  s.max_turn = 0.0;
  s.corner_window = 3.0;
  s.corner_angle = std::numbers::pi / 3;
  s.corner_angle_deg = 60.0;
  s.corner_conc = 0.5;
  return s;
}

}  // namespace

TEST(TraceMask, LonePixelAndDiagonalPair) {
  FakeLoopFitter fake;
  const auto out = trace_mask_contour(mask_with(5, 6, {{2, 3}}), base(), fake.fitters());
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0].P, (Polyline{{3.5, 2}, {4, 2.5}, {3.5, 3}, {3, 2.5}}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], closed_polygon(fake.calls[0].P, 0));

  FakeLoopFitter pair;
  trace_mask_contour(mask_with(6, 6, {{2, 2}, {3, 3}}), base(), pair.fitters());
  ASSERT_EQ(pair.calls.size(), 1u);
  EXPECT_EQ(pair.calls[0].P.size(), 8u);
}

TEST(TraceMask, EmptyMasksGiveNothing) {
  FakeLoopFitter fake;
  EXPECT_TRUE(trace_mask_contour(core::Mask(5, 5, 1, 0), base(), fake.fitters()).empty());
  EXPECT_TRUE(trace_mask_contour(core::Mask(0, 0), base(), fake.fitters()).empty());
  // A lone pixel blurred wide never reaches 0.5.
  MaskTraceSettings s = base();
  s.sigma = 2.0;
  EXPECT_TRUE(trace_mask_contour(mask_with(5, 5, {{2, 2}}), s, fake.fitters()).empty());
  EXPECT_TRUE(fake.calls.empty());
}

TEST(TraceMask, BlurOnlyWhenWide) {
  const core::Mask m = block(8, 8, 2, 2, 6, 6);
  FakeLoopFitter sharp, soft;
  MaskTraceSettings s = base();
  s.sigma = 0.0;
  trace_mask_contour(m, s, sharp.fitters());
  s.sigma = 0.05;
  trace_mask_contour(m, s, sharp.fitters());
  s.sigma = 0.2;  // a kernel radius of 1: the first width that changes the field
  trace_mask_contour(m, s, soft.fitters());
  ASSERT_EQ(sharp.calls.size(), 2u);
  EXPECT_EQ(sharp.calls[0].P, sharp.calls[1].P);
  ASSERT_EQ(soft.calls.size(), 1u);
  EXPECT_NE(soft.calls[0].P, sharp.calls[0].P);
  // Mask frame: the block's outline runs along the pixel edges 2 and 6 and rings clockwise.
  for (Point p : sharp.calls[0].P) {
    EXPECT_GE(std::min(p.x, p.y), 2.0);
    EXPECT_LE(std::max(p.x, p.y), 6.0);
  }
  EXPECT_GT(area(sharp.calls[0].P), 0);
}

TEST(TraceMask, SoftFieldReplacesTheMask) {
  core::Image soft(6, 6, 1, 0.0f);
  soft(2, 3) = 0.9f;
  MaskTraceSettings s = base();
  s.soft = &soft;
  s.soft_sigma = 0.0;
  s.sigma = 1.0;  // still widens the border, but does not blur the soft field
  FakeLoopFitter fake;
  trace_mask_contour(core::Mask(0, 0), s, fake.fitters());  // the mask is not read
  ASSERT_EQ(fake.calls.size(), 1u);
  const double d = static_cast<double>(0.5f / 0.9f);  // in the field's single precision
  EXPECT_NEAR(fake.calls[0].P[0].y, 1.5 + d, 1e-12);
  EXPECT_EQ(fake.calls[0].P[0].x, 3.5);
}

TEST(TraceMask, ArgumentsHandedToTheLoopFitter) {
  MaskTraceSettings s = base();
  s.err = 0.75;
  s.max_turn = std::numbers::pi / 2;
  s.corner_angle = std::numbers::pi / 4;
  s.curve_sigma = 0.4;
  s.line_len = 5;
  s.line_band = 2;
  s.line_dev = 6;
  s.detect_sigma = 7;
  s.arc_tol = 0.3;
  s.line_radius = 100;
  s.min_seg = 1.5;
  s.sharpen = 2;
  s.unshrink = 0.25;
  s.small_loops = true;
  FakeLoopFitter fake;
  fake.spikes = {20, 20, 20};  // every attempt strays
  const auto out = trace_mask_contour(block(12, 12, 3, 3, 9, 9), s, fake.fitters());
  ASSERT_EQ(fake.calls.size(), 3u);
  const LoopCall& a = fake.calls[0];
  EXPECT_DOUBLE_EQ(a.max_turn, std::numbers::pi / 2);
  EXPECT_DOUBLE_EQ(a.corner_angle, std::numbers::pi / 4);
  EXPECT_EQ(std::vector<double>({a.err, a.corner_window, a.corner_conc, a.curve_sigma,
                                 a.line_len, a.line_band, a.line_dev, a.detect_sigma, a.arc_tol,
                                 a.line_radius, a.min_seg, a.sharpen, a.unshrink}),
            std::vector<double>({0.75, 3.0, 0.5, 0.4, 5, 2, 6, 7, 0.3, 100, 1.5, 2, 0.25}));
  EXPECT_TRUE(a.small_loops);
  // The first retry only drops the minimum segment length.
  const LoopCall& b = fake.calls[1];
  EXPECT_EQ(b.min_seg, 0.0);
  EXPECT_EQ(b.line_len, 5);
  EXPECT_TRUE(b.small_loops);
  // The second keeps the first seven arguments and leaves the rest at the fitter's defaults.
  const LoopCall& c = fake.calls[2];
  EXPECT_EQ(std::vector<double>({c.err, c.max_turn, c.corner_window, c.corner_angle,
                                 c.corner_conc, c.curve_sigma}),
            std::vector<double>({a.err, a.max_turn, a.corner_window, a.corner_angle,
                                 a.corner_conc, a.curve_sigma}));
  EXPECT_EQ(std::vector<double>({c.line_len, c.line_band, c.line_dev, c.detect_sigma, c.arc_tol,
                                 c.line_radius, c.min_seg, c.sharpen, c.unshrink}),
            std::vector<double>({0, 1, 3, 4, 0, 1600, 0, 0, 0}));
  EXPECT_FALSE(c.small_loops);
  // Everything strayed: the outline's polygon, closing edge implied.
  const Polyline& P = a.P;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].start, P[0]);
  ASSERT_EQ(out[0].segs.size(), P.size() - 1);
  for (std::size_t i = 1; i < P.size(); ++i) EXPECT_EQ(out[0].segs[i - 1], Segment::line(P[i]));
}

TEST(TraceMask, RetryChain) {
  const core::Mask m = block(30, 30, 5, 5, 25, 25);
  struct Case {
    const char* name;
    std::vector<double> spikes;  // per attempt; negative: no Segments
    std::size_t calls;
    int outcome;  // -1 nothing, 0 polygon, k: the k-th attempt's fit
  };
  const Case cases[] = {
      {"first fit kept", {0.0}, 1, 1},
      {"first retry kept", {10, 0}, 2, 2},
      {"second retry kept", {10, 10, 0}, 3, 3},
      {"all stray", {10, 10, 10}, 3, 0},
      {"first attempt empty", {-1}, 1, -1},
      // Mended: a straying fit whose retry fails outright keeps the outline as its polygon.
      {"first retry empty", {10, -1}, 2, 0},
      {"second retry empty", {10, 10, -1}, 3, 0},
  };
  for (const Case& c : cases) {
    FakeLoopFitter fake;
    fake.spikes = c.spikes;
    const auto out = trace_mask_contour(m, base(), fake.fitters());
    EXPECT_EQ(fake.calls.size(), c.calls) << c.name;
    if (c.outcome < 0) {
      EXPECT_TRUE(out.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.name;
    const Polyline& P = fake.calls[0].P;
    if (c.outcome == 0) {
      EXPECT_EQ(out[0].segs.size(), P.size() - 1) << c.name;
      EXPECT_EQ(out[0].segs.back().p, P.back()) << c.name;
    } else {
      EXPECT_EQ(out[0], closed_polygon(P, c.spikes[c.outcome - 1])) << c.name;
    }
  }
}

TEST(TraceMask, StrayLimits) {
  // err 0.5, curve_sigma 1, sharpen 2: loop-fitter fits may stray 6.0, key-point fits 3.0.
  const core::Mask m = block(30, 30, 5, 5, 25, 25);
  MaskTraceSettings s = base();
  s.err = 0.5;
  s.curve_sigma = 1;
  s.sharpen = 2;
  for (auto [spike, calls] : {std::pair{5.99, 1u}, std::pair{6.01, 3u}}) {
    FakeLoopFitter fake;
    fake.spikes = {spike};
    trace_mask_contour(m, s, fake.fitters());
    EXPECT_EQ(fake.calls.size(), calls) << spike;
  }
  // With err 1 and the defaults the limit is 4.0.
  for (auto [spike, calls] : {std::pair{3.99, 1u}, std::pair{4.01, 3u}}) {
    FakeLoopFitter fake;
    fake.spikes = {spike};
    trace_mask_contour(m, base(), fake.fitters());
    EXPECT_EQ(fake.calls.size(), calls) << spike;
  }
}

TEST(TraceMask, KeyPointMode) {
  const core::Mask m = block(30, 30, 5, 5, 25, 25);
  MaskTraceSettings s = base();
  s.keys = true;
  s.err = 0.5;
  s.curve_sigma = 0.2;
  s.corner_angle_deg = 50;
  s.arc_tol = 0.1;
  s.key_unit = 2.0;
  struct KeyCall {
    Polyline P;
    double tol, sigma, corner_deg, arc_tol, unit;
  };
  for (double key_spike : {2.9, 3.1, -1.0}) {
    FakeLoopFitter fake;
    LoopFitters f = fake.fitters();
    std::vector<KeyCall> key_calls;
    f.fit_loop_keys = [&](const Polyline& P, double tol, double sigma, double corner_deg,
                          double arc_tol, double unit) {
      key_calls.push_back({P, tol, sigma, corner_deg, arc_tol, unit});
      return key_spike < 0 ? Subpath{P[0], {}} : closed_polygon(P, key_spike);
    };
    KeyStats stats;
    const auto out = trace_mask_contour(m, s, f, &stats);
    ASSERT_EQ(key_calls.size(), 1u);
    EXPECT_EQ(key_calls[0].tol, 0.5);
    EXPECT_EQ(key_calls[0].sigma, 0.5);  // at least half a pixel
    EXPECT_EQ(key_calls[0].corner_deg, 50);
    EXPECT_EQ(key_calls[0].arc_tol, 0.1);
    EXPECT_EQ(key_calls[0].unit, 2.0);
    ASSERT_EQ(out.size(), 1u);
    if (key_spike == 2.9) {  // accepted: the loop fitter is not asked, nothing counted
      EXPECT_TRUE(fake.calls.empty());
      EXPECT_EQ(stats.fallback, 0);
      EXPECT_EQ(out[0], closed_polygon(key_calls[0].P, key_spike));
    } else {
      EXPECT_EQ(fake.calls.size(), 1u);
      EXPECT_EQ(stats.fallback, 1);
      ASSERT_EQ(stats.fallback_at.size(), 1u);
      EXPECT_EQ(stats.fallback_at[0], (Point{15, 15}));
    }
  }
  // Without a stats record the fallback is simply not counted.
  FakeLoopFitter fake;
  LoopFitters f = fake.fitters();
  f.fit_loop_keys = [](const Polyline& P, double, double, double, double, double) {
    return Subpath{P[0], {}};
  };
  EXPECT_EQ(trace_mask_contour(m, s, f).size(), 1u);
}

TEST(Strays, SamplingAndBothChecks) {
  Polyline P;
  for (int i = 0; i < 10; ++i) P.push_back({double(i), 0});
  for (int i = 0; i < 10; ++i) P.push_back({10.0 - i, 5});
  // Lines through the points in order do not stray while the points are < 2 * limit apart.
  Subpath through{P[0], {}};
  for (std::size_t i = 1; i < P.size(); ++i) through.segs.push_back(Segment::line(P[i]));
  EXPECT_FALSE(_strays(P, through, 3.0));
  EXPECT_TRUE(_strays(P, through, 2.0));  // the 5.1 long edge reaches 2.55 from both ends
  // A zero-length Segment still gives samples.
  const Subpath still{P[0], {Segment::line(P[0])}};
  EXPECT_TRUE(_strays(P, still, 1.0));  // the far points are not covered
  EXPECT_FALSE(_strays(Polyline{{0, 0}}, still, 1.0));
  // Backward check: an outline point may lie up to limit + step (1.5) from the samples.
  const Subpath base_line{{0, 0}, {Segment::line({4, 0})}};
  for (auto [h, strays] : {std::pair{1.4, false}, std::pair{1.6, true}}) {
    Polyline V;
    for (int i = 0; i <= 8; ++i) V.push_back({0.5 * i, 0});
    V.push_back({2, h});
    EXPECT_EQ(_strays(V, base_line, 1.0), strays) << h;
  }
  // Cubic Segments are sampled along the curve, not along their chord.
  const Subpath bulge{{0, 0}, {Segment::cubic({0, 8}, {4, 8}, {4, 0})}};
  Polyline chord;
  for (int i = 0; i <= 8; ++i) chord.push_back({0.5 * i, 0});
  EXPECT_TRUE(_strays(chord, bulge, 2.0));
  EXPECT_FALSE(_strays(chord, Subpath{{0, 0}, {Segment::cubic({1, 0}, {3, 0}, {4, 0})}}, 2.0));
}

TEST(Strays, RingsFollowedEitherWayRound) {
  // A dense ring of radius 40 and polygon fits of it: a fit at distance `off` strays once that
  // exceeds the limit (2), and an outline point once it lies more than limit + step (3) from
  // the fit. The same answers whichever way round the fit runs and wherever it starts.
  constexpr double PI = std::numbers::pi;
  const auto ring = [&](int n, double r, double from, double to, double bump) {
    Polyline P;
    for (int i = 0; i < n; ++i) {
      const double a = from + (to - from) * i / n;
      const double rr = r + (i >= n / 2 && i < n / 2 + 3 ? bump : 0.0);
      P.push_back({50 + rr * std::cos(a), 50 + rr * std::sin(a)});
    }
    return P;
  };
  const auto fit = [&](const Polyline& V, bool reversed, std::size_t start) {
    Polyline W(V.begin() + static_cast<long>(start), V.end());
    W.insert(W.end(), V.begin(), V.begin() + static_cast<long>(start));
    if (reversed) std::reverse(W.begin(), W.end());
    Subpath out{W[0], {}};
    for (std::size_t i = 1; i < W.size(); ++i) out.segs.push_back(Segment::line(W[i]));
    out.segs.push_back(Segment::line(W[0]));
    return out;
  };
  struct Case {
    double off;         // the fit's radius less the outline's
    double spike;       // one fit vertex pushed out this far more
    double arc;         // the part of the turn the outline covers
    double bump;        // three outline points pushed out this far
    bool strays;
    const char* what;
  } cases[] = {
      {1.5, 0.0, 2 * PI, 0.0, false, "outside within the limit"},
      {-1.5, 0.0, 2 * PI, 0.0, false, "inside within the limit"},
      {2.3, 0.0, 2 * PI, 0.0, true, "outside beyond the limit"},
      {-2.3, 0.0, 2 * PI, 0.0, true, "inside beyond the limit"},
      {0.0, 3.0, 2 * PI, 0.0, true, "one vertex of the fit juts out"},
      {0.0, 0.0, 1.5 * PI, 0.0, true, "the fit covers a quarter the outline lacks"},
      {0.0, 0.0, 2 * PI, 2.7, false, "outline bump within limit + step"},
      {0.0, 0.0, 2 * PI, 3.3, true, "outline bump beyond limit + step"},
  };
  for (const Case& c : cases) {
    const Polyline P = ring(2000, 40.0, 0.0, c.arc, c.bump);
    Polyline V = ring(200, 40.0 + c.off, 0.0, 2 * PI, 0.0);
    V[120] = {50 + (40.0 + c.off + c.spike) * std::cos(2 * PI * 120 / 200),
              50 + (40.0 + c.off + c.spike) * std::sin(2 * PI * 120 / 200)};
    for (bool reversed : {false, true})
      for (std::size_t start : {std::size_t{0}, std::size_t{77}})
        EXPECT_EQ(_strays(P, fit(V, reversed, start), 2.0), c.strays)
            << c.what << (reversed ? ", reversed" : "") << ", from vertex " << start;
  }
}

TEST(Strays, RunawayFitsStrayWithoutFailing) {
  Polyline P;
  for (int i = 0; i <= 8; ++i) P.push_back({0.5 * i, 0});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(_strays(P, Subpath{{0, 0}, {Segment::line({nan, 0})}}, 1.0));
  EXPECT_TRUE(_strays(P, Subpath{{0, 0}, {Segment::cubic({1, nan}, {3, 0}, {4, 0})}}, 1.0));
  EXPECT_TRUE(_strays(P, Subpath{{0, 0}, {Segment::cubic({1e15, 0}, {-1e15, 0}, {4, 0})}}, 1.0));
  EXPECT_TRUE(_strays(P, Subpath{{0, 0}, {Segment::line({1e15, 0})}}, 1.0));
}

TEST(TraceMask, RejectsMultiChannelMasks) {
  FakeLoopFitter fake;
  EXPECT_THROW(trace_mask_contour(core::Image(4, 4, 3, 1.0f), base(), fake.fitters()),
               core::ValueError);
}

TEST(BlurField, MatchesTheGaussianFilterBitForBit) {
  // Blocks of 0 and 1 with zero margins, soft values, signed zeros and a NaN, in grids smaller
  // and larger than the kernel, against the filter kit. The last grids are large enough to be
  // blurred in bands of rows side by side (two, and eight bands of a few kernels each).
  std::mt19937 rng(3);
  const struct { int h, w; double sigma; int kind; } cases[] = {
      {1, 1, 1.0, 0},  {1, 40, 0.7, 0},  {37, 1, 2.0, 1}, {20, 30, 0.06, 0}, {20, 30, 0.3, 1},
      {45, 38, 1.5, 0}, {45, 38, 2.5, 1}, {60, 70, 6.0, 0}, {33, 29, 1.0, 2},  {5, 9, 4.0, 1},
      {800, 700, 3.0, 1}, {1500, 1400, 6.0, 2}};
  for (const auto& cs : cases) {
    core::Grid<float> f(cs.h, cs.w, 1, 0.0f);
    const int m = std::min(cs.h, cs.w) / 5;
    for (int y = m; y < cs.h - m; ++y)
      for (int x = m; x < cs.w - m; ++x) {
        float v = ((y / 6 + x / 7) % 3) != 0 ? 1.0f : 0.0f;
        if (cs.kind >= 1 && rng() % 5 == 0) v = static_cast<float>(rng() % 1001) / 1000.0f;
        if (cs.kind == 2 && rng() % 7 == 0) v = -0.0f;
        f(y, x) = v;
      }
    if (cs.kind == 2) f(cs.h / 2, cs.w / 2) = std::numeric_limits<float>::quiet_NaN();
    const core::Grid<float> want = core::gaussian_filter(f, cs.sigma, core::Border::Constant, 0.0);
    const core::Grid<float> got = _blur_field(f, cs.sigma);
    ASSERT_EQ(got.height(), want.height());
    ASSERT_EQ(got.width(), want.width());
    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0)
        << cs.h << "x" << cs.w << " sigma " << cs.sigma;
  }
}

TEST(BlurField, PaddedSourceMatchesTheBlurOfItsPaddedCopy) {
  // The margin the tracer puts round a mask, read as zeros instead of being made: masks with
  // soft values, signed zeros and a NaN touching every edge, an empty one, margins narrower
  // and wider than the kernel, and a size blurred in bands.
  std::mt19937 rng(5);
  const struct { int h, w, pad; double sigma; } cases[] = {
      {0, 0, 3, 1.0},   {1, 1, 0, 1.0},   {1, 1, 4, 2.0},  {30, 1, 2, 1.5},  {1, 30, 7, 1.5},
      {25, 40, 1, 3.0}, {25, 40, 20, 3.0}, {40, 25, 5, 0.3}, {12, 9, 0, 6.0}, {900, 640, 19, 6.0}};
  for (const auto& cs : cases) {
    core::Grid<float> src(cs.h, cs.w, 1, 0.0f);
    for (float& v : src.vec()) {
      const unsigned k = rng() % 10;
      v = k < 4 ? 1.0f : k < 7 ? 0.0f : k < 8 ? -0.0f : static_cast<float>(rng() % 1001) / 1000.0f;
    }
    if (cs.h > 2 && cs.w > 2) src(cs.h - 1, cs.w / 2) = std::numeric_limits<float>::quiet_NaN();
    core::Grid<float> copy(cs.h + 2 * cs.pad, cs.w + 2 * cs.pad, 1, 0.0f);
    for (int y = 0; y < cs.h; ++y)
      for (int x = 0; x < cs.w; ++x) copy(y + cs.pad, x + cs.pad) = src(y, x);
    const core::Grid<float> want = _blur_field(copy, cs.sigma);
    const core::Grid<float> got = _blur_padded(src, cs.pad, cs.sigma);
    ASSERT_TRUE(got.same_shape(want)) << cs.h << "x" << cs.w << " pad " << cs.pad;
    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0)
        << cs.h << "x" << cs.w << " pad " << cs.pad << " sigma " << cs.sigma;
  }
}

TEST(BlurField, FewChangesFromRowToRow) {
  // Rows that mostly repeat the one above: a disc and a slanted edge (a few columns change per
  // row), lone soft pixels and a NaN far apart, changes on either side of a 64-column block's
  // edge, a value that comes back after rows of another, and stretches of identical rows longer
  // and shorter than the window. Against the filter kit on the padded copy, also in bands.
  std::mt19937 rng(11);
  const struct { int h, w, pad; double sigma; } cases[] = {
      {40, 63, 0, 1.0},  {40, 64, 3, 1.0},  {41, 65, 9, 2.0},    {70, 130, 2, 1.5},
      {90, 129, 14, 3.0}, {9, 200, 5, 2.5}, {200, 9, 5, 2.5},    {700, 400, 11, 2.0}};
  for (const auto& cs : cases) {
    core::Grid<float> src(cs.h, cs.w, 1, 0.0f);
    const double cy = cs.h * 0.4, cx = cs.w * 0.45, rad = std::min(cs.h, cs.w) * 0.3;
    for (int y = 0; y < cs.h; ++y)
      for (int x = 0; x < cs.w; ++x) {
        const bool disc = (y - cy) * (y - cy) + (x - cx) * (x - cx) < rad * rad;
        const bool slant = x > cs.w - 1 - y / 3;
        src(y, x) = disc != slant ? 1.0f : 0.0f;
      }
    for (int k = 0; k < 6; ++k)
      src(rng() % cs.h, rng() % cs.w) = static_cast<float>(rng() % 1001) / 1000.0f;
    for (int y = cs.h / 3; y < cs.h / 3 + 3 && cs.w > 65; ++y) src(y, 63) = 0.25f, src(y, 64) = -0.0f;
    for (int y = cs.h / 2; y < cs.h / 2 + 2 * cs.h / 9; ++y) src(y, 0) = y < cs.h / 2 + cs.h / 9 ? 0.5f : 1.0f;
    src(cs.h - 1, cs.w - 1) = std::numeric_limits<float>::quiet_NaN();
    core::Grid<float> copy(cs.h + 2 * cs.pad, cs.w + 2 * cs.pad, 1, 0.0f);
    for (int y = 0; y < cs.h; ++y)
      for (int x = 0; x < cs.w; ++x) copy(y + cs.pad, x + cs.pad) = src(y, x);
    const core::Grid<float> want = core::gaussian_filter(copy, cs.sigma, core::Border::Constant, 0.0);
    const core::Grid<float> got = _blur_padded(src, cs.pad, cs.sigma);
    ASSERT_TRUE(got.same_shape(want)) << cs.h << "x" << cs.w << " pad " << cs.pad;
    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0)
        << cs.h << "x" << cs.w << " pad " << cs.pad << " sigma " << cs.sigma;
  }
}

TEST(BlurField, BusyRowsMatchOnOneThreadAndOnMany) {
  // Rows that change in most columns (noise), in stretches that run across 64-column blocks
  // or stop just short of a block's edge, beside stretches that stay flat for longer than the
  // window and single changed columns at either end of a row; the rows go from busy to quiet
  // and back. Against the filter kit on the padded copy, on one thread and on many (bands).
  std::mt19937 rng(17);
  const struct { int h, w, pad; double sigma; } cases[] = {
      {1, 200, 4, 2.0}, {50, 1, 3, 1.5}, {60, 190, 0, 1.0}, {80, 257, 14, 4.0}, {600, 450, 9, 3.0}};
  test_threads::RestoreBudget restore;
  for (const auto& cs : cases) {
    core::Grid<float> src(cs.h, cs.w, 1, 0.0f);
    for (int y = 0; y < cs.h; ++y) {
      const int phase = (y / 23) % 3;  // busy, quiet, partly busy
      for (int x = 0; x < cs.w; ++x) {
        const bool busy = phase == 0 || (phase == 2 && (x % 128 >= 60 && x % 128 < 70));
        src(y, x) = busy ? static_cast<float>(rng() % 5) / 4.0f : (x / 9) % 2 ? 1.0f : 0.0f;
      }
      if (phase == 1 && y % 5 == 0) src(y, 0) = 0.5f, src(y, cs.w - 1) = 0.75f;
    }
    core::Grid<float> copy(cs.h + 2 * cs.pad, cs.w + 2 * cs.pad, 1, 0.0f);
    for (int y = 0; y < cs.h; ++y)
      for (int x = 0; x < cs.w; ++x) copy(y + cs.pad, x + cs.pad) = src(y, x);
    const core::Grid<float> want = core::gaussian_filter(copy, cs.sigma, core::Border::Constant, 0.0);
    for (int threads : {1, 8}) {
      core::set_thread_budget(threads);
      const core::Grid<float> got = _blur_padded(src, cs.pad, cs.sigma);
      ASSERT_TRUE(got.same_shape(want)) << cs.h << "x" << cs.w << " pad " << cs.pad;
      EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0)
          << cs.h << "x" << cs.w << " pad " << cs.pad << " sigma " << cs.sigma << ", " << threads
          << " threads";
    }
  }
}

// The iso-lines made once and fitted at several tolerances give what a whole trace gives at
// each: with the real fitters, blurred or not, over the mask or over a coverage field, with
// and without key-point fits.
TEST(TraceMask, SharedOutlinesFitLikeWholeTraces) {
  LoopFitters real;
  real.fit_loop = [](const Polyline& P, const LoopFitSettings& s) {
    auto r = fit_loop(P, s);
    return r ? *r : Subpath{P.empty() ? Point{} : P.front(), {}};
  };
  real.fit_loop_keys = key_fitter();
  // A ring with a hole and a separate blob: three outlines.
  core::Mask m = block(40, 48, 4, 4, 30, 30);
  for (int r = 12; r < 20; ++r)
    for (int c = 12; c < 22; ++c) m(r, c) = 0;
  for (int r = 32; r < 38; ++r)
    for (int c = 36; c < 46; ++c) m(r, c) = 1;
  core::Image field(40, 48, 1, 0.0f);
  for (std::size_t i = 0; i < m.size(); ++i) field[i] = m[i] ? 0.9f : 0.1f;
  struct Case {
    double sigma;
    bool soft, keys;
  };
  for (const Case& c : {Case{0.0, false, false}, Case{1.5, false, false}, Case{1.5, false, true},
                        Case{0.0, true, false}, Case{1.0, true, true}}) {
    SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << " soft " << c.soft << " keys " << c.keys);
    MaskTraceSettings s = base();
    s.sigma = c.sigma;
    s.soft = c.soft ? &field : nullptr;
    s.soft_sigma = c.soft ? 0.8 : 0.0;
    s.keys = c.keys;
    s.err = 10.0;  // the iso-lines do not depend on it
    const std::vector<Polyline> loops = mask_outlines(m, s);
    EXPECT_EQ(loops.size(), 3u);
    for (double err : {0.25, 1.0, 3.0}) {
      s.err = err;
      KeyStats whole_stats, shared_stats;
      const std::vector<Subpath> whole = trace_mask_contour(m, s, real, &whole_stats);
      EXPECT_EQ(fit_mask_outlines(loops, s, real, &shared_stats), whole) << "err " << err;
      EXPECT_EQ(shared_stats.fallback, whole_stats.fallback);
    }
  }
  // A mask the blur hides has no iso-line to share.
  MaskTraceSettings wide = base();
  wide.sigma = 2.0;
  EXPECT_TRUE(mask_outlines(mask_with(5, 5, {{2, 2}}), wide).empty());
}
