// Hidden outline smoothing: runs of segments under later shapes become simpler paths when the
// change stays covered, with the ring read from its first visible segment and the notch guard.
#include <gtest/gtest.h>

#include "vexel_svg/primitives/primitives.hpp"

namespace {

using namespace vexel_svg::primitives;
using core::Mask;

Mask rect_mask(int h, int w, int x0, int y0, int x1, int y1) {
  Mask m(h, w);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) m(y, x) = 1;
  return m;
}

// The square (10, 10) - (50, 50) whose left side, from (10, 50) up to (10, 10), wobbles in
// eight lines.
Subpath wobbly_square() {
  Subpath s{{10, 10}, {Segment::line({50, 10}), Segment::line({50, 50}), Segment::line({10, 50})}};
  for (int i = 1; i <= 8; ++i) s.segs.push_back(Segment::line({i < 8 ? 10.0 + 0.5 * (i % 2) : 10.0, 50.0 - 5 * i}));
  return s;
}

// The same square with straight sides, read from (10, 10).
Subpath plain_square() {
  return {{10, 10},
          {Segment::line({50, 10}), Segment::line({50, 50}), Segment::line({10, 50}),
           Segment::line({10, 10})}};
}

TEST(SmoothHidden, CoveredRunBecomesOneLine) {
  const Mask later = rect_mask(70, 70, 4, 4, 16, 56);
  const auto [out, done] = smooth_hidden({wobbly_square()}, later, later, 1.0);
  EXPECT_EQ(done, 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].start, (Point{10, 10}));
  // The one cubic along the neighbours' directions would leave the mask's margin; the line
  // is next.
  ASSERT_EQ(out[0].segs.size(), 4u);
  EXPECT_EQ(out[0].segs[3], Segment::line({10, 10}));
  EXPECT_EQ(out[0].segs[0], wobbly_square().segs[0]);
}

TEST(SmoothHidden, UncoveredOrTrivialSubpathsComeBackAsTheyWere) {
  const Subpath sq = wobbly_square();
  // Hidden, but one pixel under the traced stretch is not covered by `later`: no trial's
  // swept area lies wholly under later shapes.
  const Mask hidden = rect_mask(70, 70, 4, 4, 16, 56);
  Mask holed = hidden;
  holed(30, 10) = 0;
  const auto [a, na] = smooth_hidden({sq}, holed, hidden, 1.0);
  EXPECT_EQ(na, 0);
  EXPECT_EQ(a[0], sq);
  // Nothing hidden, everything hidden, fewer than three segments.
  const Mask none(70, 70), all(70, 70, 1, 1);
  EXPECT_EQ(smooth_hidden({sq}, all, none, 1.0).first[0], sq);
  EXPECT_EQ(smooth_hidden({sq}, all, all, 1.0).first[0], sq);
  const Subpath two{{10, 10}, {Segment::line({20, 10}), Segment::line({10, 10})}};
  EXPECT_EQ(smooth_hidden({two}, all, hidden, 1.0).first[0], two);
  EXPECT_EQ(smooth_hidden({sq}, all, Mask(), 1.0).first[0], sq);
  // A hidden run of one segment is never replaced.
  const Subpath one{{10, 10}, {Segment::line({50, 10}), Segment::line({50, 50}),
                               Segment::line({10, 50}), Segment::line({10, 10})}};
  const auto [c, nc] = smooth_hidden({one}, hidden, hidden, 1.0);
  EXPECT_EQ(nc, 0);
  EXPECT_EQ(c[0], one);
}

TEST(SmoothHidden, RingIsReadFromTheFirstVisibleSegment) {
  // Segment 0 and the last two lie on the hidden left side: one run across the list's end.
  const Subpath s{{10, 30},
                  {Segment::line({10, 20}), Segment::line({10, 10}), Segment::line({50, 10}),
                   Segment::line({50, 50}), Segment::line({10, 50}), Segment::line({10.4, 40}),
                   Segment::line({10, 30})}};
  const Mask later = rect_mask(70, 70, 4, 4, 16, 56);
  const auto [out, done] = smooth_hidden({s}, later, later, 1.0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(out[0], plain_square());
  // Only segment 0 hidden: nothing is replaced, but the ring is read from segment 1.
  const Subpath single{{10, 50}, {Segment::line({10, 10}), Segment::line({50, 10}),
                                  Segment::line({50, 50}), Segment::line({10, 50})}};
  const auto [r, nr] = smooth_hidden({single}, later, later, 1.0);
  EXPECT_EQ(nr, 0);
  EXPECT_EQ(r[0], plain_square());
}

TEST(SmoothHidden, KeepsAnImpliedClosingEdgeWhenTheRingTurns) {
  // Stops short at (10, 50): the implied edge back to (10, 30) is part of the outline.
  const Subpath s{{10, 30},
                  {Segment::line({10.4, 20}), Segment::line({10, 10}), Segment::line({50, 10}),
                   Segment::line({50, 50}), Segment::line({10, 50})}};
  const Mask later = rect_mask(70, 70, 4, 4, 16, 56);
  const auto [out, done] = smooth_hidden({s}, later, later, 1.0);
  EXPECT_EQ(done, 1);
  // The closing edge, both hidden segments and nothing else became the one line up the side.
  EXPECT_EQ(out[0], plain_square());
  // Not replaced (a pixel under the side is uncovered): the ring read from segment 2 keeps
  // the closing edge as a line of its own, so the old start stays on the outline.
  Mask holed = later;
  holed(30, 10) = 0;
  const auto [kept, nk] = smooth_hidden({s}, holed, later, 1.0);
  EXPECT_EQ(nk, 0);
  EXPECT_EQ(kept[0], (Subpath{{10, 10},
                              {Segment::line({50, 10}), Segment::line({50, 50}),
                               Segment::line({10, 50}), Segment::line({10, 30}),
                               Segment::line({10.4, 20}), Segment::line({10, 10})}}));
}

TEST(SmoothHidden, NotchGuardPutsBackARunThatAddsADent) {
  // The top edge meets the hidden run with tiny hooks, so the one-cubic trial along their
  // directions dips 0.75 below the edge over 3 units: a dent the traced outline did not have.
  const Subpath s{{10, 10},
                  {Segment::cubic({20, 10}, {30, 9.999}, {30, 10}), Segment::line({31.5, 10}),
                   Segment::line({33, 10}), Segment::cubic({33, 9.999}, {40, 10}, {50, 10}),
                   Segment::line({50, 50}), Segment::line({10, 50}), Segment::line({10, 10})}};
  const Mask later = rect_mask(70, 70, 27, 7, 36, 14);
  EXPECT_EQ(notch_count(s.start, s.segs, 1.0), 0);
  const auto [out, done] = smooth_hidden({s}, later, later, 1.0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(out[0], s);
}

}  // namespace
