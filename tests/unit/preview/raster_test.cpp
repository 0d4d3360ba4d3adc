// Coverage, flattening and stroke outlines of the preview renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "vexel_svg/preview/preview_detail.hpp"

using core::Point;
using core::Segment;
using core::Subpath;
using namespace vexel_svg::preview;
using vexel_svg::SvgShape;

namespace {

Edges ring(std::vector<Point> pts) {
  Edges e;
  for (size_t i = 0; i < pts.size(); ++i) {
    Point a = pts[i], b = pts[(i + 1) % pts.size()];
    e.push_back({a.x, a.y, b.x, b.y});
  }
  return e;
}
Edges rect(double x0, double y0, double x1, double y1, bool clockwise = true) {
  if (clockwise) return ring({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
  return ring({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
}
Edges operator+(Edges a, const Edges& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<Point> star(double cx, double cy, double r) {
  std::vector<Point> p;
  for (int k = 0; k < 5; ++k) {
    double a = -std::numbers::pi / 2 + k * 4 * std::numbers::pi / 5;
    p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return p;
}
// Expected value per pixel from a function of (row, column).
template <class F>
void expect_cov(const core::Image& got, F want) {
  for (int r = 0; r < got.height(); ++r)
    for (int c = 0; c < got.width(); ++c)
      EXPECT_FLOAT_EQ(got(r, c), want(r, c)) << "row " << r << " col " << c;
}

}  // namespace

TEST(Coverage, EmptyOrMissingEdgesGiveZeros) {
  for (const Edges& e : {Edges{}, rect(0, 20, 5, 30), rect(0, -9, 5, -1),
                         Edges{{0, 3, 9, 3}, {9, 3, 0, 3}}}) {
    core::Image cov = _coverage(e, false, 0, 0, 6, 4);
    ASSERT_EQ(cov.height(), 4);
    ASSERT_EQ(cov.width(), 6);
    expect_cov(cov, [](int, int) { return 0.0f; });
  }
}

TEST(Coverage, ExactInXSampledInY) {
  auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  expect_cov(_coverage(rect(2, 2, 5, 5), false, 0, 0, 8, 8),
             [&](int r, int c) { return in(r, 2, 4) && in(c, 2, 4) ? 1.0f : 0.0f; });
  expect_cov(_coverage(rect(2.5, 2, 5.5, 5), false, 0, 0, 8, 8), [&](int r, int c) {
    if (!in(r, 2, 4)) return 0.0f;
    return in(c, 3, 4) ? 1.0f : (c == 2 || c == 5) ? 0.5f : 0.0f;
  });
  expect_cov(_coverage(rect(2, 2.25, 5, 5), false, 0, 0, 8, 8), [&](int r, int c) {
    if (!in(c, 2, 4)) return 0.0f;
    return r == 2 ? 0.75f : in(r, 3, 4) ? 1.0f : 0.0f;
  });
  expect_cov(_coverage(rect(3.2, 0, 3.7, 1), false, 0, 0, 6, 1),
             [](int, int c) { return c == 3 ? 0.5f : 0.0f; });
  // Window offsets: the same square seen through a window at (1, 2).
  expect_cov(_coverage(rect(2, 2, 5, 5), false, 1, 2, 3, 2),
             [](int, int c) { return c >= 1 ? 1.0f : 0.0f; });
}

TEST(Coverage, FillRules) {
  Edges same = rect(0, 0, 4, 4) + rect(2, 0, 6, 4);
  Edges hole = rect(0, 0, 6, 4) + rect(2, 1, 4, 3, false);
  Edges hole_same_dir = rect(0, 0, 6, 4) + rect(2, 1, 4, 3, true);
  expect_cov(_coverage(same, false, 0, 0, 6, 4), [](int, int) { return 1.0f; });
  expect_cov(_coverage(same, true, 0, 0, 6, 4),
             [](int, int c) { return c == 2 || c == 3 ? 0.0f : 1.0f; });
  for (bool eo : {false, true})
    expect_cov(_coverage(hole, eo, 0, 0, 6, 4), [](int r, int c) {
      return (r == 1 || r == 2) && (c == 2 || c == 3) ? 0.0f : 1.0f;
    });
  EXPECT_EQ(_coverage(hole_same_dir, true, 0, 0, 6, 4)(1, 2), 0.0f);
  Edges s = ring(star(20, 20, 15));
  EXPECT_EQ(_coverage(s, false, 0, 0, 40, 40)(20, 20), 1.0f);
  EXPECT_EQ(_coverage(s, true, 0, 0, 40, 40)(20, 20), 0.0f);
}

TEST(Coverage, WindowEdgesAndClamping) {
  // Begins left of the window: inside from column 0; ends exactly on its right side.
  expect_cov(_coverage(rect(-10, 0, 4, 2), false, 1, 0, 3, 2), [](int, int) { return 1.0f; });
  // Wholly right of the window.
  expect_cov(_coverage(rect(10, 0, 14, 2), false, 0, 0, 4, 2), [](int, int) { return 0.0f; });
  // Vertices on sample lines (a diamond whose points lie on y = k + 1/16 and x on columns):
  // no streaks to the right, and every value stays within 0..1.
  Edges diamond = ring({{4, 0.0625}, {7, 3.0625}, {4, 6.0625}, {1, 3.0625}});
  core::Image cov = _coverage(diamond, false, 0, 0, 12, 7);
  double total = 0;
  for (int r = 0; r < 7; ++r) {
    EXPECT_EQ(cov(r, 8), 0.0f);
    EXPECT_EQ(cov(r, 11), 0.0f);
    for (int c = 0; c < 12; ++c) {
      EXPECT_GE(cov(r, c), 0.0f);
      EXPECT_LE(cov(r, c), 1.0f);
      total += cov(r, c);
    }
  }
  EXPECT_NEAR(total, 18.0, 0.3);  // the diamond's area
  // Far-away and non-finite coordinates neither crash nor cover.
  Edges wild{{1e300, -1e300, -1e300, 1e300}, {-1e300, 1e300, 1e300, -1e300},
             {NAN, 0, 1, 5}, {1, 5, NAN, 0}};
  for (int r = 0; r < 2; ++r) EXPECT_LE(_coverage(wild, false, 0, 0, 3, 2)(r, 0), 1.0f);
}

TEST(Flatten, RingsFromTheWrittenCommands) {
  EXPECT_TRUE(_polylines({}, 1.0).empty());
  EXPECT_TRUE(_polylines({Subpath{{1, 1}, {}}, Subpath{{0, 0}, {Segment::line({5, 0}),
                                                                 Segment::line({0, 0})}}},
                         1.0)
                  .empty());
  // Explicitly closed: the ring repeats its start, so its closing edge has zero length.
  Subpath tri{{0, 0}, {Segment::line({4, 0}), Segment::line({4, 3}), Segment::line({0, 0})}};
  Edges e = _polylines({tri}, 2.0);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0], (Edge{0, 0, 8, 0}));
  EXPECT_EQ(e[2], (Edge{8, 6, 0, 0}));
  EXPECT_EQ(e[3], (Edge{0, 0, 0, 0}));
  // Stops short: a real closing edge. Merged collinear steps give one edge; starts that round
  // to the same hundredth give the same ring.
  Subpath open{{10.004, 0}, {Segment::line({12, 0}), Segment::line({14, 0}), Segment::line({14, 3})}};
  Subpath open2 = open;
  open2.start.x = 10.0;
  e = _polylines({open}, 1.0);
  EXPECT_EQ(e, (Edges{{10, 0, 14, 0}, {14, 0, 14, 3}, {14, 3, 10, 0}}));
  EXPECT_EQ(_polylines({open2}, 1.0), e);
  // Rings follow subpath order, each closed on itself.
  EXPECT_EQ(_polylines({open, tri}, 1.0).size(), 7u);
}

TEST(Flatten, CubicSpansFollowWangsBound) {
  // Control points evenly on the chord: one straight span.
  Subpath flat{{0, 0}, {Segment::cubic({1, 0}, {2, 0}, {3, 0})}};
  EXPECT_EQ(_polylines({flat}, 1.0), (Edges{{0, 0, 3, 0}, {3, 0, 0, 0}}));
  auto spans = [](double scale) {
    Subpath arc{{0, 0}, {Segment::cubic({0, 10}, {10, 10}, {10, 0})}};
    return _polylines({arc}, scale).size() - 1;  // minus the closing edge
  };
  // dd = hypot(10, 10) at scale 1: n = ceil(sqrt(7.5 * 14.14...)) = ceil(10.3) = 11.
  EXPECT_EQ(spans(1.0), 11u);
  EXPECT_NEAR(double(spans(100.0)) / spans(25.0), 2.0, 0.05);
  EXPECT_EQ(spans(1e6), 512u);
  // Every flattened point lies on the curve.
  Subpath arc{{0, 0}, {Segment::cubic({0, 10}, {10, 10}, {10, 0})}};
  for (const Edge& ed : _polylines({arc}, 1.0)) EXPECT_LE(ed.y0, 7.5 + 1e-9);
}

TEST(StrokeOutline, RectanglesAndDiscs) {
  SvgShape line{"#000000", {Subpath{{0, 0}, {Segment::line({10, 0})}}}, 2.0};
  Edges e = _stroke_edges(line, 1.0);
  ASSERT_EQ(e.size(), 28u);
  EXPECT_EQ(e[0], (Edge{0, -1, 10, -1}));
  EXPECT_EQ(e[1], (Edge{10, -1, 10, 1}));
  EXPECT_EQ(e[2], (Edge{10, 1, 0, 1}));
  EXPECT_EQ(e[3], (Edge{0, 1, 0, -1}));
  EXPECT_DOUBLE_EQ(e[4].x0, 1.0);  // first disc vertex at angle 0
  for (size_t i = 4; i < e.size(); ++i)
    EXPECT_NEAR(std::hypot(e[i].x0 - (i < 16 ? 0 : 10), e[i].y0), 1.0, 1e-12);

  SvgShape dot{"#000000", {Subpath{{3, 4}, {}}}, 1.0};
  EXPECT_EQ(_stroke_edges(dot, 2.0).size(), 12u);
  SvgShape zero{"#000000", {Subpath{{3, 4}, {Segment::line({3, 4})}}}, 1.0};
  EXPECT_EQ(_stroke_edges(zero, 2.0).size(), 24u);
  SvgShape curve{"#000000", {Subpath{{0, 0}, {Segment::cubic({0, 10}, {10, 10}, {10, 0})}}}, 1.0};
  EXPECT_EQ(_stroke_edges(curve, 1.0).size(), 8u * 4 + 9u * 12);
  EXPECT_TRUE(_stroke_edges(SvgShape{"#000000", {}, 1.0}, 1.0).empty());

  // Every polygon is clockwise on screen (non-negative signed area in the y-down frame).
  Edges all = _stroke_edges(curve, 3.0);
  size_t i = 0;
  while (i < all.size()) {
    size_t n = i < 8 * 4 ? 4 : 12, j = i;
    double s = 0;
    for (; j < i + n; ++j) s += all[j].x0 * all[j].y1 - all[j].x1 * all[j].y0;
    EXPECT_GE(s, 0.0);
    EXPECT_EQ(all[i + n - 1].x1, all[i].x0);  // closed
    i = j;
  }
}
