// The preview renderer: picture size, blending, fill rules, bands.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "vexel_svg/preview/preview.hpp"

using core::Point;
using core::Segment;
using core::Subpath;
using namespace vexel_svg::preview;
using vexel_svg::SvgShape;

namespace {

// Needs at least one point, since pts[0] is the start. The ring is not closed here: a caller that
// wants its last edge written repeats the first point.
Subpath poly(std::vector<Point> pts) {
  Subpath sp{pts[0], {}};
  for (size_t i = 1; i < pts.size(); ++i) sp.segs.push_back(Segment::line(pts[i]));
  return sp;
}
// Both orders trace the same outline and return to the first corner; cw just flips the winding,
// which matters to the nonzero rule but not to even-odd.
Subpath box(double x0, double y0, double x1, double y1, bool cw = true) {
  if (cw) return poly({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}});
  return poly({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}});
}
// Takes the row first, then the column, so a point (x, y) is read as at(p, y, x).
Rgb at(const Picture& p, int r, int c) { return {p(r, c, 0), p(r, c, 1), p(r, c, 2)}; }
const Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0};

// Every pixel equals want(row, col).
template <class F>
void expect_picture(const Picture& p, F want) {
  // Runs over the picture's own size, so a wrong size goes unnoticed here, and an empty picture
  // would pass.
  for (int r = 0; r < p.height(); ++r)
    for (int c = 0; c < p.width(); ++c) EXPECT_EQ(at(p, r, c), want(r, c)) << r << "," << c;
}

}  // namespace

TEST(Render, PictureSize) {
  Picture p = render({}, 3.5, 2.5, 1.0);
  // Halves go to the even number: 3.5 gives 4 but 2.5 gives 2, and so does the scale of 2.5 below.
  // A side that would round to 0, such as 0.3, becomes 1.
  EXPECT_EQ(p.width(), 4);
  EXPECT_EQ(p.height(), 2);
  EXPECT_EQ(p.channels(), 3);
  expect_picture(p, [](int, int) { return kWhite; });
  EXPECT_EQ(render({}, 1, 1, 2.5).width(), 2);
  EXPECT_EQ(render({}, 1, 1, 0.3).width(), 1);
  expect_picture(render({}, 2, 2, 1, {1, 2, 3}), [](int, int) { return Rgb{1, 2, 3}; });
  EXPECT_THROW(render({}, 1, 1, 0.0), core::ValueError);
  EXPECT_THROW(render({}, 1, 1, NAN), core::ValueError);
  EXPECT_THROW(render({}, INFINITY, 1, 1), core::ValueError);
  // Five hex digits are not a colour, and the shape must be refused rather than skipped.
  EXPECT_THROW(render({SvgShape{"#12345", {box(0, 0, 1, 1)}}}, 2, 2, 1), core::ValueError);
}

TEST(Render, SquaresOnAndBetweenPixels) {
  expect_picture(render({SvgShape{"#000000", {box(2, 2, 5, 5)}}}, 8, 8, 1.0), [](int r, int c) {
    return r >= 2 && r <= 4 && c >= 2 && c <= 4 ? kBlack : kWhite;
  });
  expect_picture(render({SvgShape{"#000000", {box(2.5, 2, 5.5, 5)}}}, 8, 8, 1.0),
                 [](int r, int c) {
                   // The box runs from x = 2.5 to 5.5, so columns 2 and 5 are half covered: 255 *
                   // 0.5 = 127.5, which rounds to 128.
                   if (r < 2 || r > 4 || c < 2 || c > 5) return kWhite;
                   return c == 2 || c == 5 ? Rgb{128, 128, 128} : kBlack;
                 });
  // Scaled: a unit square at scale 4 covers 4 x 4 pixels.
  Picture p = render({SvgShape{"#FF8000", {box(1, 1, 2, 2)}}}, 3, 3, 4.0);
  // The square from 1 to 2 lands on pixels 4 to 7, so (7, 7) is its last pixel and (8, 8) the
  // first one outside.
  EXPECT_EQ(at(p, 4, 4), (Rgb{255, 128, 0}));
  EXPECT_EQ(at(p, 7, 7), (Rgb{255, 128, 0}));
  EXPECT_EQ(at(p, 8, 8), kWhite);
}

TEST(Render, FillRulesFollowTheDrawingRings) {
  // With the inner box wound the same way as the outer, nonzero would count 2 in the middle and
  // fill it. White for both directions therefore requires even-odd.
  for (bool cw : {true, false}) {
    Picture p = render({SvgShape{"#000000", {box(0, 0, 10, 10), box(3, 3, 7, 7, cw)}}}, 10, 10, 1);
    EXPECT_EQ(at(p, 5, 5), kWhite) << cw;
    EXPECT_EQ(at(p, 1, 1), kBlack);
  }
  std::vector<Point> s;
  // Steps of 4/5 pi visit every second point of a pentagon, so the edges cross and wind twice
  // around the centre. Nonzero fills that centre, while even-odd would leave it open.
  for (int k = 0; k < 5; ++k) {
    double a = -std::numbers::pi / 2 + k * 4 * std::numbers::pi / 5;
    s.push_back({20 + 15 * std::cos(a), 20 + 15 * std::sin(a)});
  }
  s.push_back(s[0]);
  // One self-crossing ring is painted nonzero: its centre is filled. A degenerate second ring
  // (out and back on one line) does not count, so the rule stays nonzero.
  Subpath flat = poly({{1, 1}, {5, 1}, {1, 1}});
  for (auto subs : {std::vector<Subpath>{poly(s)}, std::vector<Subpath>{poly(s), flat}})
    EXPECT_EQ(at(render({SvgShape{"#000000", subs}}, 40, 40, 1), 20, 20), kBlack);
  // Two real rings: even-odd, so two overlapping squares leave their overlap open.
  Picture two = render({SvgShape{"#000000", {box(0, 0, 6, 6), box(3, 3, 9, 9)}}}, 10, 10, 1);
  // The centre of this pixel, (4.5, 4.5), lies in both squares; (1, 1) lies in the first alone.
  EXPECT_EQ(at(two, 4, 4), kWhite);
  EXPECT_EQ(at(two, 1, 1), kBlack);
}

TEST(Render, ClippingAndShapesThatPaintNothing) {
  expect_picture(render({SvgShape{"#000000", {box(-3, -3, 2, 2)}}}, 5, 5, 1), [](int r, int c) {
    return r < 2 && c < 2 ? kBlack : kWhite;
  });
  // In turn: beyond the far corner, left of the picture, a line without area, and no subpaths at
  // all, first as a fill and then as a stroke.
  std::vector<SvgShape> none{SvgShape{"#000000", {box(20, 20, 30, 30)}},
                             SvgShape{"#000000", {box(-30, 0, -20, 3)}},
                             SvgShape{"#000000", {poly({{1, 1}, {4, 1}})}},
                             SvgShape{"#000000", {}},
                             SvgShape{"#000000", {}, 3.0}};
  expect_picture(render(none, 5, 5, 1), [](int, int) { return kWhite; });
}

TEST(Render, LaterShapesBlendOverEarlierOnes) {
  std::vector<SvgShape> shapes{SvgShape{"#FF0000", {box(0, 0, 4, 4)}},
                               SvgShape{"#0000FF", {box(1.5, 0, 4, 4)}}};
  Picture p = render(shapes, 4, 4, 1);
  EXPECT_EQ(at(p, 0, 0), (Rgb{255, 0, 0}));
  // Blue covers half of column 1, so red and blue each come to 127.5 and round to 128. Green stays
  // 0 because the blend is over the red below, not over the white background.
  EXPECT_EQ(at(p, 0, 1), (Rgb{128, 0, 128}));
  EXPECT_EQ(at(p, 0, 2), (Rgb{0, 0, 255}));
}

TEST(Render, StrokesPaintOneSolidArea) {
  // A thick polyline with a sharp bend and a curve: pixels well inside the stroke are exactly
  // the colour (no darker overlaps, no holes); pixels well outside stay white.
  Subpath line{{5, 5}, {Segment::line({30, 5}), Segment::line({10, 25}),
                        Segment::cubic({20, 40}, {35, 40}, {35, 20})}};
  const double width = 6.0, r = width / 2;
  Picture p = render({SvgShape{"#204080", {line}, width}}, 40, 40, 1);
  // Distance of a point to the sampled centre line.
  std::vector<Point> pts{line.start};
  Point cur = line.start;
  for (const Segment& s : line.segs) {
    // The curve is sampled at 64 steps from its Bernstein form, independently of the renderer's
    // own flattening, so both cannot share one mistake.
    if (s.kind == 'C')
      for (int k = 1; k <= 64; ++k) {
        double t = k / 64.0, u = 1 - t;
        pts.push_back(u * u * u * cur + 3 * u * u * t * s.c1 + 3 * u * t * t * s.c2 + t * t * t * s.p);
      }
    else
      pts.push_back(s.p);
    cur = s.p;
  }
  auto dist = [&](Point q) {
    double best = 1e9;
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
      Point a = pts[i], d = pts[i + 1] - a;
      // Projects q onto the segment and clamps to its ends. A segment of zero length would divide
      // by zero, so consecutive sample points must differ.
      double t = std::clamp(((q.x - a.x) * d.x + (q.y - a.y) * d.y) / (d.x * d.x + d.y * d.y), 0.0, 1.0);
      best = std::min(best, std::hypot(q.x - a.x - t * d.x, q.y - a.y - t * d.y));
    }
    return best;
  };
  int inside = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      // Measured from the pixel's centre, hence the half-pixel shift.
      double d = dist({x + 0.5, y + 0.5});
      // With r = 3, pixels nearer than 2 must have the full colour and those farther than 4 must
      // be white. The band between holds partly covered edge pixels and is left unchecked.
      if (d < r - 1.0) {
        EXPECT_EQ(at(p, y, x), (Rgb{0x20, 0x40, 0x80})) << y << "," << x;
        ++inside;
      } else if (d > r + 1.0) {
        EXPECT_EQ(at(p, y, x), kWhite) << y << "," << x;
      }
    }
  // Guards against an empty check: if the distance test matched no pixels, the colour comparisons
  // above would pass without testing anything.
  EXPECT_GT(inside, 200);
}

TEST(Render, BandsLeaveNoSeams) {
  core::Random rng;
  std::vector<SvgShape> shapes;
  for (int k = 0; k < 25; ++k) {
    Subpath sp{{rng.uniform() * 300, rng.uniform() * 300}, {}};
    for (int s = 0; s < 6; ++s) {
      Point p{rng.uniform() * 300, rng.uniform() * 300};
      if (s % 2)
        sp.segs.push_back(Segment::cubic({rng.uniform() * 300, rng.uniform() * 300},
                                         {rng.uniform() * 300, rng.uniform() * 300}, p));
      else
        sp.segs.push_back(Segment::line(p));
    }
    // Room for '#', six hex digits and the terminating zero; each value must stay below 256 to fit
    // its two digits.
    char fill[8];
    std::snprintf(fill, sizeof fill, "#%02X%02X%02X", unsigned(rng.below(256)),
                  unsigned(rng.below(256)), unsigned(rng.below(256)));
    std::vector<Subpath> subs{sp};
    // Mixes the cases across shapes: every third gets a second ring, every fourth is stroked
    // instead of filled, and k = 0, 12 and 24 are both.
    if (k % 3 == 0) subs.push_back(box(100, 100, 200, 150));
    shapes.emplace_back(fill, subs, k % 4 == 0 ? 3.5 : 0.0);
  }
  // The picture is 300 * 0.77 = 231 pixels a side. The last argument alone changes between the
  // four renders, from 1 to far more than the picture's rows, and the pixels must match exactly,
  // so rounding that depended on where a band starts would fail here.
  Picture a = render(shapes, 300, 300, 0.77, {255, 255, 255}, 64);
  EXPECT_EQ(render(shapes, 300, 300, 0.77, {255, 255, 255}, 100000), a);
  EXPECT_EQ(render(shapes, 300, 300, 0.77, {255, 255, 255}, 7), a);
  EXPECT_EQ(render(shapes, 300, 300, 0.77, {255, 255, 255}, 1), a);
}
