// Fitting single border chains: classic, key-point, and straightening.
#include <gtest/gtest.h>

#include <cmath>

#include "abut_fixtures.hpp"
#include "core/errors.hpp"
#include "vexel_svg/abut/abut.hpp"
#include "vexel_svg/abut/abut_detail.hpp"
#include "vexel_svg/contour/fit_loop.hpp"
#include "vexel_svg/contour/keys.hpp"

namespace {

using abut_test::classic;
using abut_test::keyed;
using abut_test::pts;
using core::Point;
using core::Segment;
using core::Subpath;
using namespace vexel_svg::abut;

// A staircase of crack vertices from (0, 0): `n` steps right, then `n` down, alternating.
core::Polyline stairs(int steps, int run) {
  core::Polyline P{{0, 0}};
  Point c{0, 0};
  for (int s = 0; s < steps; ++s) {
    for (int k = 0; k < run; ++k) P.push_back(c = c + Point{1, 0});
    P.push_back(c = c + Point{0, 1});
  }
  return P;
}

// The square loop of crack vertices of side `s`, clockwise on screen, from (0, 0).
core::Polyline square(int s) {
  core::Polyline P;
  for (int x = 0; x < s; ++x) P.push_back({double(x), 0});
  for (int y = 0; y < s; ++y) P.push_back({double(s), double(y)});
  for (int x = s; x > 0; --x) P.push_back({double(x), double(s)});
  for (int y = s; y > 0; --y) P.push_back({0, double(y)});
  return P;
}

TEST(FitChain, ShortOpenChainsAreOneLine) {
  for (const core::Polyline& P : {pts({{0, 0}, {1, 0}}), pts({{0, 0}, {1, 0}, {1, 1}})}) {
    const auto r = fit_chain(P, false, classic());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (Subpath{P.front(), {Segment::line(P.back())}}));
  }
}

TEST(FitChain, ClosedChainIsTheLoopFitWithoutSharpening) {
  const AbutParams p = classic();
  const core::Polyline P = square(12);
  vexel_svg::contour::LoopFitSettings s = p;
  s.sharpen = 0.0;
  const auto want = vexel_svg::contour::fit_loop(P, s);
  EXPECT_EQ(fit_chain(P, true, p), want);
}

TEST(FitChain, OpenChainFollowsFromItsFirstPoint) {
  // An L-shaped border with its corner in the middle: the fit starts on P[0] and has a vertex
  // at the corner.
  core::Polyline P;
  for (int x = 0; x <= 15; ++x) P.push_back({double(x), 0});
  for (int y = 1; y <= 15; ++y) P.push_back({15, double(y)});
  const auto r = fit_chain(P, false, classic());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->start, P.front());
  bool corner = false;
  for (const Segment& s : r->segs) corner |= std::hypot(s.p.x - 15, s.p.y) < 0.6;
  EXPECT_TRUE(corner);
  EXPECT_LT(std::hypot(r->segs.back().p.x - 15, r->segs.back().p.y - 15), 1.0);
}

TEST(FitChain, ChainBackToItsStartIsFittedNotALine) {
  const core::Polyline sq = square(6);
  core::Polyline P(sq.begin(), sq.end());
  P.push_back(sq.front());
  const auto r = fit_chain(P, false, classic());
  ASSERT_TRUE(r);
  EXPECT_GT(r->segs.size(), 1u);
}

TEST(Straighten, LimitIsTheSmallerOfToleranceAndShareOfChord) {
  // Crack vertices within 0.5 of the chord: a wobble of +-0.5 around y = 0.
  auto wobble = [](int len) {
    core::Polyline P;
    for (int x = 0; x <= len; ++x) P.push_back({double(x), (x % 4 == 1 || x % 4 == 2) && x < len ? 0.5 : 0.0});
    return P;
  };
  const std::vector<Segment> two{Segment::cubic({10, 1}, {20, 1}, {50, 0}), Segment::line({100, 0})};
  const core::Polyline P100 = wobble(100);
  EXPECT_EQ(_straighten({0, 0}, two, P100, 1.5), (Subpath{{0, 0}, {Segment::line({100, 0})}}));
  const core::Polyline P30 = wobble(30);
  const std::vector<Segment> two30{Segment::line({15, 0}), Segment::line({30, 0})};
  EXPECT_EQ(_straighten({0, 0}, two30, P30, 1.5).segs, two30);  // limit 0.36
  // One segment, or a chain that returns to its start, is left alone.
  const std::vector<Segment> one{Segment::cubic({10, 1}, {20, 1}, {100, 0})};
  EXPECT_EQ(_straighten({0, 0}, one, P100, 1.5).segs, one);
  core::Polyline back = P100;
  back.push_back({0, 0});
  EXPECT_EQ(_straighten({0, 0}, two, back, 1.5).segs, two);
}

TEST(FitChainKeys, ClosedChainIsTheKeyFitAsItComes) {
  const core::Polyline P = square(10);
  const AbutParams p = keyed();
  const Subpath want = vexel_svg::contour::fit_loop_keys(P, p.err, *p.sigma, *p.corner_deg, p.arc_tol, *p.unit);
  const auto r = fit_chain_keys(P, true, p);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, want);
}

TEST(FitChainKeys, ShortChainsAreOneLine) {
  // Two points, or a bent chain shorter than two units.
  EXPECT_EQ(fit_chain_keys(pts({{0, 0}, {1, 0}}), false, keyed()),
            (Subpath{{0, 0}, {Segment::line({1, 0})}}));
  EXPECT_EQ(fit_chain_keys(pts({{0, 0}, {1.9, 0}, {1.9, 1.9}}), false, keyed(2.0)),
            (Subpath{{0, 0}, {Segment::line({1.9, 1.9})}}));
}

TEST(FitChainKeys, OutAndBackChainIsCutBetweenItsEnds) {
  const core::Polyline P = stairs(12, 2);
  const auto r = fit_chain_keys(P, false, keyed());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->start, P.front());
  EXPECT_LE(std::hypot(r->segs.back().p.x - P.back().x, r->segs.back().p.y - P.back().y), 1.0);
  // The cut follows the chain one way only: it never comes back to the start.
  for (const Segment& s : r->segs) EXPECT_GT(std::hypot(s.p.x, s.p.y), 0.5);
}

TEST(FitChainKeys, ChainBackToItsStartBeginsOnIt) {
  core::Polyline P = square(10);
  for (Point& q : P) q = q + Point{0.3, 0.2};  // start off the fitter's keys
  P.push_back(P.front());
  const auto r = fit_chain_keys(P, false, keyed());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->start, P.front());
  EXPECT_GE(r->segs.size(), 4u);
}

TEST(FitChainKeys, MissingKeyPointFieldIsAKeyError) {
  AbutParams p = keyed();
  p.sigma.reset();
  EXPECT_THROW(fit_chain_keys(stairs(5, 2), false, p), core::KeyError);
}

}  // namespace
