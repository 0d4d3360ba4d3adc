#include <gtest/gtest.h>

#include <set>

#include "shapes.hpp"
#include "vexel_svg/reshape/detail.hpp"

using namespace vexel_svg::reshape;
using namespace reshape_test;

namespace {

double net_area(const Shape& s) {
  double a = 0;
  for (const Subpath& p : s) a += _area(dense(p.start, p.segs));
  return a;
}

}  // namespace

TEST(Merge, OverlapsUniteAndGapsBridge) {
  const double px = 0.5;
  const struct {
    double gap;  // between the squares, work pixels (negative: overlap)
    std::size_t loops;
    int pieces;
  } cases[] = {{-40, 1, 1}, {2, 1, 1}, {100, 2, 2}};
  for (const auto& c : cases) {
    const double x = (100 + c.gap) * px;
    const MergeResult r =
        merge({{rect(0, 0, 100 * px, 100 * px)}, {rect(x, 0, x + 100 * px, 100 * px)}}, px);
    ASSERT_TRUE(r.loops) << c.gap;
    EXPECT_EQ(r.loops->size(), c.loops) << c.gap;
    EXPECT_EQ(r.pieces, c.pieces) << c.gap;
  }
  // The union's area, not the sum, within 1 %.
  const MergeResult r = merge({{rect(0, 0, 50, 50)}, {rect(30, 20, 80, 70)}}, px);
  const double want = 2 * 2500 - 20 * 30;
  EXPECT_NEAR(net_area(*r.loops), want, 0.01 * want);
}

TEST(Merge, HolesOfOneObjectStayUnlessCovered) {
  const double px = 0.5;
  const Shape ring_obj{rect(0, 0, 60, 60), reversed(rect(20, 20, 40, 40))};
  const MergeResult touching = merge({ring_obj, {rect(60, 10, 90, 50)}}, px);
  ASSERT_TRUE(touching.loops);
  EXPECT_EQ(touching.loops->size(), 2u);
  EXPECT_EQ(touching.pieces, 1);
  // A square over the hole fills it.
  const MergeResult covered = merge({ring_obj, {rect(15, 15, 45, 45)}}, px);
  ASSERT_TRUE(covered.loops);
  EXPECT_EQ(covered.loops->size(), 1u);
  EXPECT_NEAR(net_area(*covered.loops), 3600, 36);
  // A space enclosed by four bars together is filled.
  const MergeResult framed = merge(
      {{rect(0, 0, 60, 10)}, {rect(50, 0, 60, 60)}, {rect(0, 50, 60, 60)}, {rect(0, 0, 10, 60)}},
      px);
  ASSERT_TRUE(framed.loops);
  EXPECT_EQ(framed.loops->size(), 1u);
}

TEST(Merge, TracedPointsAwayFromTheSeamLieOnOldSamples) {
  const double px = 0.5;
  // Two squares 2 work pixels apart: a bridge joins them around x = 50.5.
  const std::vector<Shape> objs{{rect(0, 0, 50, 50)}, {rect(51, 0, 101, 50)}};
  std::set<std::pair<double, double>> samples;
  for (const Shape& o : objs)
    for (const Point& p : outline(o, 0.25 * px)) samples.insert({p.x, p.y});
  const std::vector<Polyline> loops = vexel_svg::reshape::detail::merge_outlines(objs, px);
  ASSERT_EQ(loops.size(), 1u);
  std::size_t far = 0, on_old = 0, near_seam = 0;
  for (const Point& p : loops[0]) {
    if (std::abs(p.x - 50.5) < 10 * px) {
      near_seam += samples.count({p.x, p.y}) == 0;
      continue;
    }
    ++far;
    on_old += samples.count({p.x, p.y});
  }
  EXPECT_GT(far, 200u);
  EXPECT_EQ(on_old, far);
  EXPECT_GT(near_seam, 0u);  // the bridge itself is new
}

TEST(Merge, OldOutlinesAreKeptAwayFromTheJoin) {
  const double px = 0.5;
  const Shape a{circle({50, 50}, 40)}, b{circle({200, 50}, 40)};
  const MergeResult r = merge({a, b}, px);
  ASSERT_TRUE(r.loops);
  ASSERT_EQ(r.loops->size(), 2u);
  EXPECT_LE(moved(Shape{(*r.loops)[0]}, a, px) / px, 0.5);
  EXPECT_FALSE(merge({{Subpath{{3, 3}, {Segment::line({3, 3})}}}}, px).loops);
}
