#include <gtest/gtest.h>

#include <cmath>

#include "core/draw.hpp"
#include "core/errors.hpp"
#include "core/morphology.hpp"
#include "masks.hpp"
#include "vexel_svg/strokes/strokes.hpp"

using core::Mask;
using core::Point;
using core::Segment;
using core::Subpath;
using namespace vexel_svg::strokes;
using strokes_test::box;
using strokes_test::count;

namespace {

// Primitive snapping that never recognises anything.
Snapper no_snap() {
  return [](const std::vector<Subpath>& sub, const Mask&, double) {
    return std::make_pair(sub, 0);
  };
}

Mask disc(int r) {
  Mask m(2 * r + 1, 2 * r + 1);
  core::fill_ellipse(m, 0, 0, 2 * r, 2 * r);
  return m;
}

TEST(AsStroke, StraightBarBecomesOneStraightStroke) {
  // 60 rows by 5 columns; thinning keeps rows 2 .. 56 of the middle column.
  const Mask bar = box(60, 5, 0, 60, 0, 5);
  auto s = as_stroke(bar, Mask(60, 5), 1.0, std::nullopt, no_snap());
  ASSERT_TRUE(s);
  ASSERT_EQ(s->paths.size(), 1u);
  const Subpath& p = s->paths[0];
  EXPECT_EQ(p.start, (Point{2, 2}));
  ASSERT_EQ(p.segs.size(), 1u);
  EXPECT_EQ(p.segs[0], Segment::cubic({2, 20}, {2, 38}, {2, 56}));
  // The area spread along the centre line, not the median estimate 5.
  EXPECT_DOUBLE_EQ(s->width, 300.0 / 54.0);
  // Lying down it gives the same line, transposed.
  auto t = as_stroke(box(5, 60, 0, 5, 0, 60), Mask(5, 60), 1.0, std::nullopt, no_snap());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->paths[0].segs[0], Segment::cubic({20, 2}, {38, 2}, {56, 2}));
  EXPECT_DOUBLE_EQ(t->width, s->width);
}

TEST(AsStroke, AreaFloorAndWidthClip) {
  // A hairline of 50 pixels is a stroke of the smallest width; 49 pixels are refused.
  auto s = as_stroke(box(1, 50, 0, 1, 0, 50), Mask(1, 50), 1.0, std::nullopt, no_snap());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->width, STROKE_MIN_W);  // 50 / 49, raised to the floor
  EXPECT_FALSE(as_stroke(box(1, 49, 0, 1, 0, 49), Mask(1, 49), 1.0, std::nullopt, no_snap()));
}

TEST(AsStroke, FirstWidthEstimateBoundsAreInclusiveAndScaleWithUnit) {
  // A bar 3 thick estimates width 3: the floor STROKE_MIN_W * unit is 3 at unit 2.
  const Mask bar = box(3, 60, 0, 3, 0, 60);
  EXPECT_TRUE(as_stroke(bar, Mask(3, 60), 2.0, std::nullopt, no_snap()));
  EXPECT_FALSE(as_stroke(bar, Mask(3, 60), 2.01, std::nullopt, no_snap()));
  // A bar 9 thick estimates width 9: the ceiling STROKE_MAX_W * unit is 9 at unit 9/32.
  const Mask thick = box(9, 80, 0, 9, 0, 80);
  EXPECT_TRUE(as_stroke(thick, Mask(9, 80), 9.0 / 32.0, std::nullopt, no_snap()));
  EXPECT_FALSE(as_stroke(thick, Mask(9, 80), 8.9 / 32.0, std::nullopt, no_snap()));
}

TEST(AsStroke, BlobsAndUnevenShapesAreRefused) {
  EXPECT_FALSE(as_stroke(disc(20), Mask(41, 41), 1.0, std::nullopt, no_snap()));
  // A wedge widening from 1 to 15 pixels: its skeleton half-widths are not even.
  Mask wedge(15, 80);
  for (int x = 0; x < 80; ++x)
    for (int y = 0; y < 15; ++y) wedge(y, x) = std::abs(y - 7) <= x * 7 / 79;
  EXPECT_FALSE(as_stroke(wedge, Mask(15, 80), 1.0, std::nullopt, no_snap()));
  // Small shapes whose skeleton has fewer than 8 pixels.
  EXPECT_FALSE(as_stroke(box(9, 9, 0, 9, 0, 9), Mask(9, 9), 1.0, std::nullopt, no_snap()));
}

TEST(AsStroke, MasksOfAnotherSizeAreRefusedAsErrors) {
  const Mask bar = box(5, 60, 0, 5, 0, 60);
  EXPECT_THROW(as_stroke(bar, Mask(5, 59), 1.0, std::nullopt, no_snap()), core::ValueError);
  EXPECT_THROW(as_stroke(bar, Mask(5, 60), 1.0, Mask(6, 60), no_snap()), core::ValueError);
}

Mask annulus(int size, double cx, double cy, double r0, double r1) {
  Mask m(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const double d = std::hypot(x - cx, y - cy);
      m(y, x) = d >= r0 && d < r1;
    }
  return m;
}

// Snapping that answers with the polygon of n sides on the circle (cx, cy, r), its vertex 0
// pushed out by `spike` pixels so that the stroke spills beyond the ring there. Records the
// unit it was given.
Snapper spiky(double cx, double cy, double r, int n, double spike, double* unit_seen) {
  return [=](const std::vector<Subpath>&, const Mask&, double unit) {
    *unit_seen = unit;
    Subpath sp;
    for (int i = 0; i <= n; ++i) {
      const double a = 2 * M_PI * (i % n) / n, rr = r + (i % n == 0 ? spike : 0.0);
      const Point p{cx + rr * std::cos(a), cy + rr * std::sin(a)};
      if (i == 0)
        sp.start = p;
      else
        sp.segs.push_back(Segment::line(p));
    }
    return std::make_pair(std::vector<Subpath>{sp}, 1);
  };
}

// Spill beyond `visible` of the stroke that as_stroke accepted, less than three pixels thick
// ignored: the pixels on which `others` decides.
Mask spill(const Stroke& s, const Mask& visible) {
  const Mask d = _draw_stroke(s.paths, s.width, visible.height(), visible.width());
  Mask ex(visible.height(), visible.width());
  for (int y = 0; y < ex.height(); ++y)
    for (int x = 0; x < ex.width(); ++x) ex(y, x) = d(y, x) && !visible(y, x);
  return core::binary_erosion(ex, core::cross());
}

TEST(AsStroke, ClosedRingsTakeTheSnappedShape) {
  const Mask ring = annulus(81, 40, 40, 11.5, 18.5);  // 7 thick
  double unit_seen = 0;
  auto s = as_stroke(ring, Mask(81, 81), 1.0, std::nullopt, spiky(40, 40, 15, 48, 0.0, &unit_seen));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->paths.size(), 1u);
  EXPECT_EQ(s->paths[0].segs.size(), 48u);  // the snapped polygon, sides as straight cubics
  for (const Segment& g : s->paths[0].segs) EXPECT_TRUE(g.is_cubic());
  // The snapper's unit is the larger of the caller's unit and the first estimate / 4 (about 1.5).
  EXPECT_GT(unit_seen, 1.4);
  EXPECT_LT(unit_seen, 1.8);
  ASSERT_TRUE(as_stroke(ring, Mask(81, 81), 2.0, std::nullopt, spiky(40, 40, 15, 48, 0.0, &unit_seen)));
  EXPECT_EQ(unit_seen, 2.0);
  // Without snapping the ring is fitted as one open line and is a stroke all the same.
  auto f = as_stroke(ring, Mask(81, 81), 1.0, std::nullopt, no_snap());
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->width, 7.0, 0.3);
}

TEST(AsStroke, SpillCountsOnOthersUnlessHidden) {
  const Mask ring = annulus(81, 40, 40, 11.5, 18.5);
  const long area = count(ring);
  double u = 0;
  const Snapper snap = spiky(40, 40, 15, 48, 10.0, &u);
  const Mask none(81, 81), all(81, 81, 1, 1);
  auto s = as_stroke(ring, none, 1.0, std::nullopt, snap);
  ASSERT_TRUE(s);
  const Mask ex = spill(*s, ring);
  const long cover = static_cast<long>(STROKE_COVER * area);  // largest count that passes
  ASSERT_GT(count(ex), cover);  // the fixture spills enough to cross the limit
  // `others` on exactly `cover` spilled pixels passes, one more fails.
  for (long n : {cover, cover + 1}) {
    Mask others(81, 81);
    long k = 0;
    for (int y = 0; y < 81 && k < n; ++y)
      for (int x = 0; x < 81 && k < n; ++x)
        if (ex(y, x)) others(y, x) = 1, ++k;
    EXPECT_EQ(as_stroke(ring, others, 1.0, std::nullopt, snap).has_value(), n == cover) << n;
  }
  EXPECT_FALSE(as_stroke(ring, all, 1.0, std::nullopt, snap));
  // Spill under later shapes never counts.
  EXPECT_TRUE(as_stroke(ring, all, 1.0, all, snap));
  // A larger spike spills more than STROKE_FIT of the area: refused unless hidden.
  const Snapper big = spiky(40, 40, 15, 48, 20.0, &u);
  auto bs = as_stroke(ring, all, 1.0, all, big);
  ASSERT_TRUE(bs);
  ASSERT_GT(count(spill(*bs, ring)), STROKE_FIT * area);
  EXPECT_FALSE(as_stroke(ring, none, 1.0, std::nullopt, big));
}

TEST(AsStroke, TOfBarsGivesOneStraightLinePerBranchFromTheJunction) {
  Mask m(60, 61);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 61; ++x) m(y, x) = (y < 5) || (x >= 28 && x < 33);
  auto st = as_stroke(m, Mask(60, 61), 1.0, std::nullopt, no_snap());
  ASSERT_TRUE(st);
  ASSERT_EQ(st->paths.size(), 3u);
  const Point ends[3][2] = {{{2, 2}, {30, 2}}, {{30, 2}, {57, 2}}, {{30, 2}, {30, 56}}};
  for (int i = 0; i < 3; ++i) {
    const Subpath& p = st->paths[i];
    EXPECT_EQ(p.start, ends[i][0]) << i;
    ASSERT_EQ(p.segs.size(), 1u) << i;
    EXPECT_EQ(p.segs[0].p, ends[i][1]) << i;
  }
  const double length = 28 + 27 + 54;
  EXPECT_DOUBLE_EQ(st->width, static_cast<double>(count(m)) / length);
}

}  // namespace
