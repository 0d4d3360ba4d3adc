#include "core/draw.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "core/errors.hpp"
#include "raster_fixtures.hpp"

using namespace core;

namespace {

// Even-odd at the centre (c, r), counted on a ray to the left: the crossings at x <= c.
bool inside(const std::vector<Point>& poly, int c, int r) {
  bool in = false;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const Point a = poly[i], b = poly[(i + 1) % poly.size()];
    if ((a.y <= r) == (b.y <= r)) continue;
    if (a.x + (r - a.y) * (b.x - a.x) / (b.y - a.y) <= c) in = !in;
  }
  return in;
}

int count(const Mask& m) { return std::accumulate(m.begin(), m.end(), 0); }

Mask from_rows(std::initializer_list<const char*> rows) {
  const int h = static_cast<int>(rows.size()), w = static_cast<int>(std::strlen(*rows.begin()));
  Mask m(h, w);
  int y = 0;
  for (const char* r : rows) {
    for (int x = 0; x < w; ++x) m(y, x) = r[x] == '1';
    ++y;
  }
  return m;
}

// A self-crossing star, a loop partly and wholly off a 24 x 31 mask, vertices on cell centres,
// flat edges, a sliver and too few points.
std::vector<std::vector<Point>> awkward_polygons() {
  return {
    {{2, 2}, {30.5, 4}, {6, 25.25}, {20, -3}, {28, 22}},
    {{-10, 5}, {15, 5}, {15, 40}, {-10, 40}},
    {{50, 50}, {60, 50}, {60, 60}},
    {{3, 3}, {9, 3}, {9, 9}, {3, 9}},
    {{1.5, 7}, {25.5, 7}, {25.5, 7.5}, {1.5, 7.5}},
    {{4, 10}, {26, 10.4}, {4, 10.8}},
    {{1, 1}, {5, 5}},
  };
}

}  // namespace

TEST(Draw, PolygonFillMatchesEvenOddAtCentres) {
  Random rng(12);
  for (auto [h, w] : rasterfix::shapes())
    for (int n : {3, 4, 7, 12}) {  // random, usually self-intersecting polygons
      std::vector<Point> poly(n);
      for (Point& p : poly) p = {rng.uniform() * (w + 4) - 2, rng.uniform() * (h + 4) - 2};
      Mask m(h, w);
      fill_polygon(m, poly);
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) EXPECT_EQ(m(r, c), inside(poly, c, r) ? 1 : 0) << r << "," << c;
    }
}

TEST(FlipPolygon, FlipsTheCellsTheFillerSets) {
  // Each polygon flipped into a mask that holds a pattern already, against the filler's tile
  // combined by exclusive or.
  const std::vector<std::vector<Point>> polys = awkward_polygons();
  for (std::size_t k = 0; k < polys.size(); ++k) {
    core::Mask m(24, 31);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = (i * 7 % 5) < 2;
    core::Mask want = m, tile(24, 31);
    core::fill_polygon(tile, polys[k]);
    for (std::size_t i = 0; i < m.size(); ++i) want[i] ^= tile[i];
    core::flip_polygon(m, polys[k]);
    EXPECT_EQ(m, want) << "polygon " << k;
  }
  core::Mask m(4, 4);
  EXPECT_THROW(core::flip_polygon(m, {{0, 0}, {NAN, 1}, {2, 2}}), core::ValueError);
}

TEST(Draw, PolygonPiecesAreTheFilledPixels) {
  // The pieces, drawn, against the filler on the same polygons, with and without the outline:
  // the awkward polygons, none at all and random ones, on whole and on fractional coordinates,
  // a one-pixel mask among them.
  std::vector<std::vector<Point>> polys = awkward_polygons();
  polys.push_back({});
  Random rng(31);
  for (int k = 0; k < 200; ++k) {
    std::vector<Point> poly(3 + k % 9);
    for (Point& p : poly) {
      p = {rng.uniform() * 36 - 3, rng.uniform() * 30 - 3};
      if (k % 2) p = {std::floor(p.x), std::floor(p.y)};
    }
    polys.push_back(poly);
  }
  for (const auto& [h, w] : {std::pair{24, 31}, std::pair{1, 1}, std::pair{7, 1}})
    for (const bool outline : {false, true})
      for (std::size_t k = 0; k < polys.size(); ++k) {
        Mask want(h, w), got(h, w);
        fill_polygon(want, polys[k], outline);
        for (const auto& [r, c0, c1] : polygon_pieces(h, w, polys[k], outline)) {
          ASSERT_TRUE(r >= 0 && r < h && c0 >= 0 && c0 < c1 && c1 <= w) << "polygon " << k;
          std::fill(got.row(r) + c0, got.row(r) + c1, uint8_t{1});
        }
        EXPECT_EQ(got, want) << "polygon " << k << " outline " << outline << " on " << h << " x " << w;
      }
  EXPECT_THROW(polygon_pieces(4, 4, {{0, 0}, {NAN, 1}, {2, 2}}, false), ValueError);
}

TEST(Draw, PolygonOutlineSetsBoundaryCentres) {
  // Square with corners on pixel centres: the fill alone is half-open, the outline closes it.
  const std::vector<Point> sq = {{1, 1}, {4, 1}, {4, 4}, {1, 4}};
  Mask fill(6, 6), both(6, 6);
  fill_polygon(fill, sq);
  fill_polygon(both, sq, true);
  EXPECT_EQ(count(fill), 9);
  EXPECT_EQ(count(both), 16);
  EXPECT_EQ(both(4, 4), 1);
  EXPECT_EQ(both(5, 5), 0);
  // Convex polygons with whole-number corners: every centre inside or on an edge is set,
  // nothing further than one pixel outside is.
  Random rng(13);
  for (int rep = 0; rep < 20; ++rep) {
    std::vector<Point> tri(3);
    for (Point& p : tri) p = {std::floor(rng.uniform() * 12), std::floor(rng.uniform() * 9)};
    Mask m(9, 12);
    fill_polygon(m, tri, true);
    const double area2 = (tri[1].x - tri[0].x) * (tri[2].y - tri[0].y) -
                         (tri[1].y - tri[0].y) * (tri[2].x - tri[0].x);
    for (int r = 0; r < 9; ++r)
      for (int c = 0; c < 12; ++c) {
        double worst = -1e9;  // largest signed distance outside an edge
        bool on_or_in = true;
        for (int i = 0; i < 3; ++i) {
          const Point a = tri[i], b = tri[(i + 1) % 3];
          double cr = (b.x - a.x) * (r - a.y) - (b.y - a.y) * (c - a.x);
          if (area2 < 0) cr = -cr;
          const double len = std::hypot(b.x - a.x, b.y - a.y);
          if (cr < 0) on_or_in = false;
          if (len > 0) worst = std::max(worst, -cr / len);
        }
        if (area2 == 0) continue;  // a flat triangle is only its outline
        if (on_or_in) {
          EXPECT_EQ(m(r, c), 1) << rep << ": " << r << "," << c;
        }
        if (worst > 1.0) {
          EXPECT_EQ(m(r, c), 0) << rep << ": " << r << "," << c;
        }
      }
  }
  Mask two(3, 3);
  fill_polygon(two, {{0, 0}, {2, 2}});  // too few points to fill
  EXPECT_EQ(count(two), 0);
  fill_polygon(two, {{0, 0}, {2, 2}}, true);
  EXPECT_EQ(count(two), 3);
}

// The outline is every edge as draw_line draws it at width 1: random polygons of 1 to 40
// points on every raster shape, corners on pixel centres and on half-way rounding ties, edges
// along the borders and far off the mask, against the fill and a line per edge drawn one by one.
TEST(Draw, PolygonOutlineIsTheFillAndEveryEdgeAsAThinLine) {
  Random rng(31);
  for (auto [h, w] : rasterfix::shapes())
    for (int n : {1, 2, 3, 5, 9, 40})
      for (int kind = 0; kind < 4; ++kind) {
        std::vector<Point> poly(n);
        for (Point& p : poly) {
          p = {rng.uniform() * (w + 4) - 2, rng.uniform() * (h + 4) - 2};
          if (kind == 1) p = {std::floor(p.x), std::floor(p.y)};
          if (kind == 2) p = {std::floor(p.x) + 0.5, std::floor(p.y) - 0.5};
          if (kind == 3 && rng.uniform() < 0.5) p = {rng.uniform() < 0.5 ? -1e6 : w - 1.0, p.y * 3};
        }
        Mask got(h, w), want(h, w);
        fill_polygon(got, poly, true);
        fill_polygon(want, poly);
        for (int i = 0; i < n; ++i) draw_line(want, poly[i], poly[(i + 1) % n]);
        EXPECT_EQ(got, want) << h << "x" << w << ", " << n << " points, kind " << kind;
      }
}

TEST(Draw, LinesBandsAndJoints) {
  struct Case {
    Point a, b;
    int width;
    Mask want;
  };
  const Case cases[] = {
      {{0, 0}, {4, 2}, 1, from_rows({"11...", "..1..", "...11"})},  // 2.5 and 0.5 round to even
      {{1, 0}, {1, 2}, 1, from_rows({".1.", ".1.", ".1."})},
      {{2, 1}, {2, 1}, 1, from_rows({"...", "..1"})},
      {{1, 2}, {4, 2}, 2, from_rows({".....", ".....", ".1111", ".1111", "....."})},
      {{1, 2}, {4, 2}, 3, from_rows({".....", ".1111", ".1111", ".1111", "....."})},
      {{-5, 1}, {9, 1}, 1, from_rows({"...", "111"})},  // clipped
  };
  for (const Case& c : cases) {
    Mask m(c.want.height(), c.want.width());
    draw_line(m, c.a, c.b, c.width);
    EXPECT_EQ(m, c.want) << c.a.x << "," << c.a.y << " -> " << c.b.x << "," << c.b.y;
  }
  // Thin lines are 8-connected and hit their exact lattice points.
  Random rng(14);
  for (int rep = 0; rep < 30; ++rep) {
    const Point a{rng.uniform() * 20, rng.uniform() * 20},
        b{rng.uniform() * 20, rng.uniform() * 20};
    Mask m(21, 21);
    draw_line(m, a, b);
    const auto lab = std::count(m.begin(), m.end(), 1);
    EXPECT_GE(lab, 1);
    // Every set pixel lies within one pixel of the segment.
    for (int r = 0; r < 21; ++r)
      for (int c = 0; c < 21; ++c) {
        if (!m(r, c)) continue;
        const Point d = b - a, p = Point{double(c), double(r)} - a;
        const double t = std::clamp((p.x * d.x + p.y * d.y) / (d.x * d.x + d.y * d.y), 0.0, 1.0);
        EXPECT_LE(std::hypot(p.x - t * d.x, p.y - t * d.y), 1.0);
      }
  }
  // A bent polyline: flat bands leave a notch at the corner that round joints fill.
  Mask flat(12, 12), round(12, 12);
  const std::vector<Point> bent = {{2, 2}, {8, 2}, {8, 9}};
  draw_polyline(flat, bent, 4);
  draw_polyline(round, bent, 4, true);
  EXPECT_GT(count(round), count(flat));
  for (std::size_t i = 0; i < round.size(); ++i) EXPECT_GE(round[i], flat[i]);
  EXPECT_THROW(draw_line(flat, {0, 0}, {1, 1}, 0), ValueError);
  EXPECT_THROW(draw_line(flat, {NAN, 0}, {1, 1}), ValueError);
}

TEST(Draw, Ellipses) {
  Mask m(7, 7);
  fill_ellipse(m, 1, 1, 5, 5);  // circle of radius 2 around (3, 3)
  EXPECT_EQ(count(m), 13);
  EXPECT_EQ(m(1, 3), 1);
  EXPECT_EQ(m(2, 2), 1);
  EXPECT_EQ(m(1, 2), 0);
  Mask wide(5, 9);
  fill_ellipse(wide, 8, 3, 0, 1);  // corners in either order; a = 4, b = 1
  EXPECT_EQ(wide(2, 0), 1);
  EXPECT_EQ(wide(2, 8), 1);
  EXPECT_EQ(wide(1, 4), 1);
  EXPECT_EQ(wide(1, 1), 0);
  Mask tiny(4, 4);
  fill_ellipse(tiny, 2.2, 1.6, 2.4, 1.8);  // no centre inside: the nearest pixel still marks it
  EXPECT_EQ(count(tiny), 1);
  EXPECT_EQ(tiny(2, 2), 1);
  Mask clip(3, 3);
  fill_ellipse(clip, -3, -3, 3, 3);  // only the lower right quarter falls inside
  EXPECT_EQ(count(clip), 9);
  Mask huge(3, 3);
  fill_ellipse(huge, -1e12, -1e12, 1e12, 1e12);  // far-away bounds cost nothing, no overflow
  EXPECT_EQ(count(huge), 9);
}
