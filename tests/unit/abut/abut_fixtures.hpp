#pragma once
// Small region-id pictures and ring checks shared by the shared-border tests.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/geometry.hpp"
#include "core/grid.hpp"
#include "core/random.hpp"
#include "vexel_svg/abut/abut.hpp"
#include "../contour/test_shapes.hpp"

namespace abut_test {

// A region-id image from rows of labels.
inline core::Grid<int64_t> rid_of(std::initializer_list<std::initializer_list<int64_t>> rows) {
  const int h = static_cast<int>(rows.size());
  const int w = h ? static_cast<int>(rows.begin()->size()) : 0;
  core::Grid<int64_t> g(h, w);
  int y = 0;
  for (const auto& r : rows) {
    int x = 0;
    for (int64_t v : r) g(y, x++) = v;
    ++y;
  }
  return g;
}

// h x w labels drawn from 0 .. k-1, in blobs of 3 x 3 cells so that borders run longer than one
// crack, with single pixels sprinkled in so that corners and diagonal touches occur too.
inline core::Grid<int64_t> random_rid(int h, int w, int k, uint64_t seed) {
  core::Random rng(seed);
  core::Grid<int64_t> g(h, w);
  const int ch = (h + 2) / 3, cw = (w + 2) / 3;
  std::vector<int64_t> cells(static_cast<std::size_t>(ch) * cw);
  for (auto& c : cells) c = static_cast<int64_t>(rng.below(k));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g(y, x) = cells[static_cast<std::size_t>(y / 3) * cw + x / 3];
  for (int i = 0; i < h * w / 10; ++i)
    g(static_cast<int>(rng.below(h)), static_cast<int>(rng.below(w))) = static_cast<int64_t>(rng.below(k));
  return g;
}

inline core::Polyline pts(std::initializer_list<core::Point> p) { return core::Polyline(p); }

// The ring as a closed polygon: cubics cut into 24 chords each.
inline core::Polyline flatten(const core::Subpath& sp) {
  core::Polyline out{sp.start};
  core::Point cur = sp.start;
  for (const core::Segment& s : sp.segs) {
    if (s.is_cubic()) {
      for (int k = 1; k <= 24; ++k) {
        const double t = k / 24.0, u = 1 - t;
        out.push_back(u * u * u * cur + 3 * u * u * t * s.c1 + 3 * u * t * t * s.c2 + t * t * t * s.p);
      }
    } else {
      out.push_back(s.p);
    }
    cur = s.p;
  }
  return out;
}

// Even-odd inside test of q against a set of closed polygons (implied closing edges).
inline bool inside(const std::vector<core::Polyline>& rings, core::Point q) {
  bool in = false;
  for (const core::Polyline& P : rings)
    for (std::size_t i = 0, j = P.size() - 1; i < P.size(); j = i++) {
      const core::Point a = P[i], b = P[j];
      if ((a.y > q.y) != (b.y > q.y) && q.x < (b.x - a.x) * (q.y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
  return in;
}

// Signed shoelace area of a closed polygon, y-down frame (positive: clockwise on screen).
using contour_test::area;

// The classic settings of a default trace at scale 1.
inline vexel_svg::abut::AbutParams classic() {
  vexel_svg::abut::AbutParams p;
  p.err = 0.5;
  p.max_turn = 1.5707963267948966;
  p.corner_window = 3.0;
  p.corner_angle = 1.0471975511965976;
  p.curve_sigma = 1.5;
  p.line_len = 10.0;
  p.line_band = 1.5;
  p.detect_sigma = 2.5;
  p.arc_tol = 1.0;
  p.line_radius = 800.0;
  p.min_seg = 1.5;
  return p;
}

// The same with key-point fitting in units of `unit` pixels and a colour band of `band`.
inline vexel_svg::abut::AbutParams keyed(double unit = 1.0, double band = 1.0) {
  vexel_svg::abut::AbutParams p = classic();
  p.keys = true;
  p.unit = unit;
  p.sigma = 1.5;
  p.corner_deg = 60.0;
  p.band = band;
  return p;
}

}  // namespace abut_test
