#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.hpp"
#include "shapes.hpp"
#include "vexel_svg/reshape/detail.hpp"

using namespace vexel_svg::reshape;
using namespace reshape_test;

TEST(WorkPx, IsTheLongerSideOver2000) {
  EXPECT_EQ(work_px(1000, 500), 0.5);
  EXPECT_EQ(work_px(300, 600), 0.3);
}

TEST(Dense, SamplesLinesLikeCurvesAndDropsRepeats) {
  const Polyline P = dense({0, 0}, {Segment::line({1, 0})}, 4);
  EXPECT_EQ(P, (Polyline{{0, 0}, {0.25, 0}, {0.5, 0}, {0.75, 0}, {1, 0}}));
  // A segment that goes nowhere adds nothing.
  const std::vector<Segment> segs{Segment::line({3, 0}), Segment::cubic({4, 1}, {5, 1}, {6, 0})};
  std::vector<Segment> with_stop = segs;
  with_stop.insert(with_stop.begin() + 1, Segment::line({3, 0}));
  EXPECT_EQ(dense({0, 0}, with_stop), dense({0, 0}, segs));
  EXPECT_EQ(dense({0, 0}, segs).size(), 1u + 2 * DENSE);
  // A ring that ends on its start keeps that closing copy; a start alone is one point.
  const Subpath r = rect(0.1, 0.1, 0.3, 0.7);
  const Polyline R = dense(r.start, r.segs);
  EXPECT_EQ(R.front(), R.back());
  EXPECT_EQ(dense({5, 5}, {}), (Polyline{{5, 5}}));
}

TEST(Outline, StacksLoopsAndResamplesOnRequest) {
  const Shape sub{rect(0, 0, 10, 10), rect(20, 0, 25, 5)};
  Polyline both = dense(sub[0].start, sub[0].segs);
  const Polyline second = dense(sub[1].start, sub[1].segs);
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(outline(sub), both);
  EXPECT_EQ(outline(sub, 0.5).size(), 80u + 40u);
  EXPECT_THROW(outline({}), core::ValueError);
}

TEST(Moved, IsTheSymmetricHausdorffDistance) {
  const Shape a{rect(0, 0, 100, 50)};
  const Shape b{rect(0, 0, 100, 53)};
  EXPECT_EQ(moved(a, a, 0.5), 0.0);
  EXPECT_NEAR(moved(a, b, 0.5), 3.0, 1e-9);
  EXPECT_EQ(moved(a, b, 0.5), moved(b, a, 0.5));
  // Without px the spacing follows old's extent: 100 / 4000.
  EXPECT_NEAR(moved(a, b), 3.0, 1e-9);
  // A far corner that the other outline lacks: the distance is found one way only, between
  // samples a quarter work pixel apart.
  const Shape c{ring({{0, 0}, {100, 0}, {100, 50}, {0, 50}, {-30, 25}})};
  EXPECT_NEAR(moved(a, c, 0.5), 30.0, 0.125);
  EXPECT_EQ(moved(a, c, 0.5), moved(c, a, 0.5));
}

TEST(Measures, AnchorsAreaAndScaling) {
  const Shape sub{ring({{0, 0}, {1, 0}, {1, 1}}), ring({{0, 0}, {2, 0}, {2, 2}, {1, 3}, {0, 2}})};
  EXPECT_EQ(anchors(sub), 8);
  EXPECT_EQ(anchors({}), 0);
  const Polyline sq{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_EQ(_area(sq), 1.0);
  EXPECT_EQ(_area(Polyline(sq.rbegin(), sq.rend())), -1.0);
  Polyline closed = sq;
  closed.push_back(sq[0]);
  EXPECT_EQ(_area(closed), 1.0);

  const Shape s{circle({3, 4}, 2), rect(0, 0, 1, 1)};
  const Shape back = _scaled(_scaled(s, 1 / 0.37), 0.37);
  ASSERT_EQ(back.size(), s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(kinds(back[i]), kinds(s[i]));
    EXPECT_NEAR(dist(back[i].start, s[i].start), 0.0, 1e-12);
    for (std::size_t k = 0; k < s[i].segs.size(); ++k)
      EXPECT_NEAR(dist(back[i].segs[k].p, s[i].segs[k].p), 0.0, 1e-12);
  }
  EXPECT_TRUE(_scaled(Shape{}, 2.0).empty());
}

TEST(Measures, UnitVectorAndClamp) {
  EXPECT_EQ(*_unitv({3, 4}), (Point{0.6, 0.8}));
  EXPECT_FALSE(_unitv({0, 0}));
  EXPECT_FALSE(_unitv({1e-10, 0}));
  EXPECT_EQ(*_unitv({0, 2e-9}), (Point{0, 1}));

  const Polyline P{{0, 0}, {1, 1}, {2, 2}};
  EXPECT_EQ(_clamp(P, P, 0.5), P);
  const struct {
    double limit;
    Point want;
  } cases[] = {{1.5, {0.9, 1.2}}, {5.0, {3, 4}}, {7.0, {3, 4}}};
  for (const auto& c : cases) {
    const Point got = _clamp({{0, 0}}, {{3, 4}}, c.limit)[0];
    EXPECT_NEAR(got.x, c.want.x, 1e-12) << c.limit;
    EXPECT_NEAR(got.y, c.want.y, 1e-12) << c.limit;
  }
  const Polyline S{{3, 4}, {4, 5}, {2, 2}};
  const std::vector<double> lims{0.0, 10.0, 0.0};
  EXPECT_EQ(_clamp(P, S, lims), (Polyline{{0, 0}, {4, 5}, {2, 2}}));
}
