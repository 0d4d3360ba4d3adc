// Primitive snapping on traced outlines: discs, rectangles and rounded rectangles become exact
// shapes; outlines that do not fit, or whose replacement would show a band, stay as traced.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/draw.hpp"
#include "core/filters.hpp"
#include "vexel_svg/contour/iso.hpp"
#include "vexel_svg/primitives/primitives.hpp"
#include "vexel_svg/primitives/primitives_detail.hpp"
#include "vexel_svg/strokes/strokes.hpp"
#include "vexel_svg/strokes/strokes_detail.hpp"

namespace {

using namespace vexel_svg::primitives;
using core::Mask;

// The traced outline of a mask as the tracer sees it: the iso-line at one half of the mask
// softened by a small blur (none for sigma 0), as an explicitly closed polygon.
Subpath traced(const Mask& m, double sigma = 1.0) {
  core::Grid<float> f(m.height(), m.width());
  for (size_t i = 0; i < m.vec().size(); ++i) f.vec()[i] = m.vec()[i];
  const auto loops = vexel_svg::contour::iso_contours(sigma > 0 ? core::gaussian_filter(f, sigma) : f);
  EXPECT_EQ(loops.size(), 1u);
  Subpath s{loops[0][0], {}};
  for (size_t i = 1; i < loops[0].size(); ++i) s.segs.push_back(Segment::line(loops[0][i]));
  s.segs.push_back(Segment::line(loops[0][0]));
  return s;
}

Mask disc(int h, int w, double cx, double cy, double r) {
  Mask m(h, w);
  core::fill_ellipse(m, cx - r, cy - r, cx + r, cy + r);
  return m;
}

std::string kinds(const Subpath& s) {
  std::string k;
  for (const Segment& g : s.segs) k += g.kind;
  return k;
}

TEST(SnapPrimitives, TracedDiscBecomesFourArcs) {
  const Mask later(80, 80);
  const Subpath s = traced(disc(80, 80, 40, 40, 20));
  const auto [out, n] = snap_primitives({s}, later, 1.0);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(kinds(out[0]), "CCCC");
  // The circle's centre and radius: the start is an end of the first axis.
  const Point a = out[0].segs[1].p, b = out[0].segs[3].p;
  EXPECT_NEAR((a.x + b.x) / 2, 40, 0.3);
  EXPECT_NEAR((a.y + b.y) / 2, 40, 0.3);
  EXPECT_NEAR(std::hypot(a.x - b.x, a.y - b.y) / 2, 20, 0.5);
}

TEST(SnapPrimitives, EachSubpathOnItsOwn) {
  // A ring: both outlines snap, the second judged against the list with the first replaced.
  const Mask later(80, 80);
  const Subpath outer = traced(disc(80, 80, 40, 40, 25));
  const Subpath inner = traced(disc(80, 80, 40.5, 40.5, 12));
  const Subpath tri{{10, 10}, {Segment::line({70, 10}), Segment::line({40, 60}),
                               Segment::line({30, 40}), Segment::line({10, 10})}};
  const auto [out, n] = snap_primitives({outer, tri, inner}, later, 1.0);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(kinds(out[0]), "CCCC");
  EXPECT_EQ(out[1], tri);
  EXPECT_EQ(kinds(out[2]), "CCCC");
}

TEST(SnapPrimitives, RectanglesBecomeSharpOrRoundedOutlines) {
  const Mask later(60, 90);
  // Sharp corners, sides of 1-pixel steps wobbling by 0.1.
  Subpath box{{10, 10}, {}};
  int k = 0;
  const auto side = [&](Point a, Point b, int steps) {
    for (int i = 1; i <= steps; ++i) {
      const Point p = a + (b - a) * (static_cast<double>(i) / steps);
      const Point n{-(b - a).y / steps, (b - a).x / steps};
      box.segs.push_back(Segment::line(p + n * (i < steps ? 0.1 * ((k++ % 2) * 2 - 1) : 0.0)));
    }
  };
  side({10, 10}, {70, 10}, 60);
  side({70, 10}, {70, 40}, 30);
  side({70, 40}, {10, 40}, 60);
  side({10, 40}, {10, 10}, 30);
  const auto [sharp, n1] = snap_primitives({box}, later, 1.0);
  EXPECT_EQ(n1, 1);
  EXPECT_EQ(kinds(sharp[0]), "LLLL");

  Mask rounded(60, 90);
  // Off the pixel grid, so that no side runs through a row of pixel centres.
  const Candidate rr = _rrect_shape({40.5, 25.5}, {1, 0}, {0, 1}, 30, 15, 6);
  core::fill_polygon(rounded, _flatten(rr.sub.start, rr.sub.segs, 24));
  const auto [soft, n2] = snap_primitives({traced(rounded)}, later, 1.0);
  EXPECT_EQ(n2, 1);
  EXPECT_EQ(kinds(soft[0]), "LCLCLCLC");
}

TEST(SnapPrimitives, LeavesWhatItCannotReplace) {
  const Mask later(80, 80);
  EXPECT_EQ(snap_primitives({}, later, 1.0).second, 0);
  // Already exact: four arcs cannot be replaced by four arcs.
  const Subpath exact = _ellipse_shape(40, 40, 20, 20, 0.0).sub;
  const auto [same, n0] = snap_primitives({exact}, later, 1.0);
  EXPECT_EQ(n0, 0);
  EXPECT_EQ(same[0], exact);
  // Too small: 5 units across.
  const Subpath small = traced(disc(80, 80, 40, 40, 2.5));
  EXPECT_EQ(snap_primitives({small}, later, 1.0).second, 0);
  // A triangle is no primitive.
  const Subpath tri{{10, 10}, {Segment::line({70, 10}), Segment::line({40, 60}),
                               Segment::line({30, 40}), Segment::line({10, 10})}};
  EXPECT_EQ(snap_primitives({tri}, later, 1.0).second, 0);
  // Non-finite coordinates are left alone, and so are the other subpaths around them.
  Subpath bad = traced(disc(80, 80, 40, 40, 20));
  bad.segs[5].p.x = NAN;
  const auto [kept, n1] = snap_primitives({bad}, later, 1.0);
  EXPECT_EQ(n1, 0);
  EXPECT_TRUE(std::isnan(kept[0].segs[5].p.x));
  bad.segs[5].p.x = INFINITY;
  EXPECT_EQ(snap_primitives({bad}, later, 1.0).second, 0);
  // A mask without pixels has nothing to look points up in.
  EXPECT_EQ(snap_primitives({traced(disc(80, 80, 40, 40, 20))}, core::Mask(), 1.0).second, 0);
}

// A disc of radius 20 at (40, 40) whose outline bulges `depth` pixels out on its right, where
// `hidden` (but not `later`) lies: the fit ignores the bulge, the raster check sees it.
Subpath bulged(double depth) {
  Subpath s;
  const int n = 180;
  for (int k = 0; k <= n; ++k) {
    const double t = 2 * std::numbers::pi * (k % n) / n;
    const double deg = (k % n) * 360.0 / n;
    const double r = (deg <= 16 || deg >= 344) ? 20 + depth : 20;
    const Point p{40 + r * std::cos(t), 40 + r * std::sin(t)};
    if (k == 0) s.start = p;
    else s.segs.push_back(Segment::line(p));
  }
  return s;
}

TEST(SnapPrimitives, RefusesAChangeThatShowsABand) {
  const Mask later(80, 80);
  Mask hidden(80, 80);
  for (int y = 0; y < 80; ++y)
    for (int x = 58; x < 80; ++x) hidden(y, x) = 1;
  EXPECT_EQ(snap_primitives({bulged(1.0)}, later, 1.0, hidden).second, 1);
  EXPECT_EQ(snap_primitives({bulged(2.0)}, later, 1.0, hidden).second, 1);
  EXPECT_EQ(snap_primitives({bulged(3.0)}, later, 1.0, hidden).second, 0);
  // The same bulge under a later shape changes nothing in view.
  EXPECT_EQ(snap_primitives({bulged(3.0)}, hidden, 1.0, hidden).second, 1);
}

TEST(SnapPrimitives, MostlyHiddenOutlinesStay) {
  const Subpath s = traced(disc(80, 80, 40, 40, 20));
  Mask hidden(80, 80);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 80; ++x) hidden(y, x) = y > 30;
  EXPECT_EQ(snap_primitives({s}, Mask(80, 80), 1.0, hidden).second, 0);
  // The part in view is enough when it is more than PRIM_SEEN of the outline.
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 80; ++x) hidden(y, x) = y > 48;
  EXPECT_EQ(snap_primitives({s}, Mask(80, 80), 1.0, hidden).second, 1);
}

TEST(SnapPrimitives, FitsTheDesignerLineSlot) {
  const vexel_svg::strokes::Snapper snap = [](const std::vector<Subpath>& sub,
                                              const Mask& later, double unit) {
    return snap_primitives(sub, later, unit);
  };
  std::vector<Point> pts;
  for (int k = 0; k <= 120; ++k) {
    const double t = 2 * std::numbers::pi * k / 120;
    pts.push_back({50 + 25 * std::cos(t), 40 + 15 * std::sin(t)});
  }
  const auto line = vexel_svg::strokes::_designer_line(pts, 0.5, 1.0, snap);
  ASSERT_TRUE(line);
  EXPECT_EQ(kinds(*line), "CCCC");
}

}  // namespace
