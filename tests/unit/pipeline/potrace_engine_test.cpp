#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "core/errors.hpp"
#include "vexel_svg/contour/curve.hpp"
#include "vexel_svg/pipeline/potrace_engine_detail.hpp"
#include "vexel_svg/svg/ring_area.hpp"

using core::Mask;
using core::Point;
using core::Subpath;
using vexel_svg::ring_area;
using vexel_svg::tracer::_trace_mask;

namespace {

Mask disc(int size, double cx, double cy, double r_out, double r_in = -1.0) {
  Mask m(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      double d = std::hypot(x - cx, y - cy);
      m(y, x) = d <= r_out && d > r_in;
    }
  return m;
}

}  // namespace

#ifdef NIMBAL_WITH_POTRACE

namespace {

double count(const Mask& m) {
  double n = 0;
  for (auto v : m) n += v;
  return n;
}

// Area centroid of the outline, every cubic sampled densely.
Point centroid(const Subpath& sp) {
  std::vector<Point> P{sp.start};
  for (const auto& s : sp.segs) {
    core::Bez b{P.back(), s.is_cubic() ? s.c1 : P.back(), s.is_cubic() ? s.c2 : s.p, s.p};
    for (int k = 1; k <= 64; ++k) P.push_back(vexel_svg::contour::bez_at(b, k / 64.0));
  }
  double a = 0, cx = 0, cy = 0;
  for (size_t i = 0; i < P.size(); ++i) {
    Point p = P[i], q = P[(i + 1) % P.size()];
    double w = p.x * q.y - q.x * p.y;
    a += w, cx += (p.x + q.x) * w, cy += (p.y + q.y) * w;
  }
  return {cx / (3 * a), cy / (3 * a)};
}

// Every point of a subpath: start, control points, corner vertices and end points.
std::vector<Point> all_points(const Subpath& sp) {
  std::vector<Point> out{sp.start};
  for (const auto& s : sp.segs) {
    if (s.is_cubic()) {
      out.push_back(s.c1);
      out.push_back(s.c2);
    }
    out.push_back(s.p);
  }
  return out;
}

}  // namespace

TEST(PotraceEngine, DiscTracesToOneClosedOutline) {
  for (double tol : {0.0, 0.5}) {
    auto paths = _trace_mask(disc(30, 14, 15, 10), 1.15, tol);
    ASSERT_EQ(paths.size(), 1u) << tol;
    const Subpath& sp = paths[0];
    ASSERT_FALSE(sp.segs.empty());
    EXPECT_EQ(sp.segs.back().p, sp.start) << "library curves end on their start";
    // The outline encloses about the disc's pixel count, and its box is centred on the disc's
    // centre shifted by half a pixel (the library's pixel corners minus the one-pixel frame).
    EXPECT_NEAR(ring_area(sp.start, sp.segs), count(disc(30, 14, 15, 10)), 16.0) << tol;
    Point c = centroid(sp);
    EXPECT_NEAR(c.x, 14.5, 0.05) << tol;
    EXPECT_NEAR(c.y, 15.5, 0.05) << tol;
  }
  // The optimised trace merges curve pieces, so it never has more segments.
  EXPECT_LE(_trace_mask(disc(30, 14, 15, 10), 1.15, 0.5)[0].segs.size(),
            _trace_mask(disc(30, 14, 15, 10), 1.15, 0.0)[0].segs.size());
}

TEST(PotraceEngine, FullMaskComesBackInTheMasksOwnFrame) {
  // A region that fills its whole mask touches every border: the one-pixel frame keeps it
  // traceable, and subtracting that frame puts the outline exactly on 0..w and 0..h.
  Mask m(3, 5, 1, 1);
  auto paths = _trace_mask(m, 0.0, 0.0);
  ASSERT_EQ(paths.size(), 1u);
  const Subpath& sp = paths[0];
  double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
  for (auto p : all_points(sp)) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  EXPECT_EQ(x0, 0.0);
  EXPECT_EQ(x1, 5.0);
  EXPECT_EQ(y0, 0.0);
  EXPECT_EQ(y1, 3.0);
  // Sharp corners: a polygon of straight segments only, two per library corner (the corner
  // vertex, then the end point), with the four rectangle corners among the vertices.
  ASSERT_EQ(sp.segs.size() % 2, 0u);
  for (const auto& s : sp.segs) EXPECT_TRUE(s.is_line());
  for (Point c : {Point{0, 0}, Point{5, 0}, Point{5, 3}, Point{0, 3}}) {
    bool found = false;
    for (size_t i = 0; i < sp.segs.size(); i += 2) found |= sp.segs[i].p == c;
    EXPECT_TRUE(found) << c.x << "," << c.y;
  }
  EXPECT_EQ(ring_area(sp.start, sp.segs), 15.0);
}

TEST(PotraceEngine, HolesAndEmptyMasks) {
  EXPECT_TRUE(_trace_mask(Mask(6, 7), 1.15, 0.0).empty());
  EXPECT_TRUE(_trace_mask(Mask(), 1.15, 0.5).empty());
  // A ring: outer outline and hole come back as two subpaths of one flat list.
  auto ring = _trace_mask(disc(40, 20, 20, 15, 7), 1.15, 0.0);
  ASSERT_EQ(ring.size(), 2u);
  double a = ring_area(ring[0].start, ring[0].segs), b = ring_area(ring[1].start, ring[1].segs);
  EXPECT_NEAR(std::max(a, b), count(disc(40, 20, 20, 15)), 25.0);
  EXPECT_NEAR(std::min(a, b), count(disc(40, 20, 20, 7)), 10.0);
}

TEST(PotraceEngine, MasksTooLargeForTheLibraryAreRefused) {
  // Sizes whose framed bitmap the library could not address; such masks hold no pixels here,
  // so only the size check stands between them and the library.
  EXPECT_THROW(_trace_mask(Mask(INT_MAX, 0), 1.15, 0.0), core::OverflowError);
  EXPECT_THROW(_trace_mask(Mask(0, INT_MAX), 1.15, 0.0), core::OverflowError);
  EXPECT_THROW(_trace_mask(Mask(INT_MAX - 1, 0), 1.15, 0.0), core::OverflowError);
  EXPECT_TRUE(_trace_mask(Mask(100000, 0), 1.15, 0.0).empty());
}

#else

TEST(PotraceEngine, BuildWithoutLibraryRefusesTheEngine) {
  try {
    _trace_mask(disc(10, 5, 5, 3), 1.15, 0.0);
    FAIL() << "expected an error";
  } catch (const core::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "mesin potrace tidak tersedia di build ini; pakai mesin contour");
  }
}

#endif
