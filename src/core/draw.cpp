// Scan conversion into masks. Every loop range is clipped to the mask in double before it is
// turned into an index, so far-away coordinates cost nothing and never overflow.
#include "core/draw.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/numbers.hpp"

namespace core {

namespace {

void check_point(Point p) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y))
    throw ValueError("cannot draw at a non-finite coordinate");
}

void set_px(Mask& m, double x, double y) {
  if (x >= 0.0 && y >= 0.0 && x <= m.width() - 1 && y <= m.height() - 1)
    m(static_cast<int>(y), static_cast<int>(x)) = 1;
}

// Whole numbers from ceil(lo) to floor(hi), clipped to 0 .. n-1, as [first, last].
bool int_range(double lo, double hi, int n, int& first, int& last) {
  const double a = std::max(std::ceil(lo), 0.0), b = std::min(std::floor(hi), n - 1.0);
  if (a > b) return false;
  first = static_cast<int>(a);
  last = static_cast<int>(b);
  return true;
}

// Calls px(x, y) for the pixel at (x, y) when it lies inside an h x w grid.
template <class Px>
void pixel_inside(int h, int w, double x, double y, Px&& px) {
  if (x >= 0.0 && y >= 0.0 && x <= w - 1 && y <= h - 1) px(static_cast<int>(x), static_cast<int>(y));
}

// The line's own pixels of line_pixels, without its end points.
template <class Px>
void line_body(int h, int w, Point a, Point b, Px&& px) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  int first, last;
  if (std::fabs(dx) >= std::fabs(dy) && dx != 0.0) {
    if (int_range(std::min(a.x, b.x), std::max(a.x, b.x), w, first, last))
      for (int x = first; x <= last; ++x) pixel_inside(h, w, x, rhe(a.y + (x - a.x) * dy / dx), px);
  } else if (dy != 0.0) {
    if (int_range(std::min(a.y, b.y), std::max(a.y, b.y), h, first, last))
      for (int y = first; y <= last; ++y) pixel_inside(h, w, rhe(a.x + (y - a.y) * dx / dy), y, px);
  }
}

// Calls px(x, y) for the pixels of the thin line from a to b inside an h x w grid, the line's
// own pixels first, then both end points (a pixel may come more than once).
template <class Px>
void line_pixels(int h, int w, Point a, Point b, Px&& px) {
  line_body(h, w, a, b, px);
  pixel_inside(h, w, rhe(a.x), rhe(a.y), px);
  pixel_inside(h, w, rhe(b.x), rhe(b.y), px);
}

void thin_line(Mask& m, Point a, Point b) {
  line_pixels(m.height(), m.width(), a, b, [&](int x, int y) { m(y, x) = 1; });
}

void band(Mask& m, Point a, Point b, int width) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  if (len2 == 0.0) return;
  const double len = std::sqrt(len2), half = width / 2.0;
  int r0, r1, c0, c1;
  if (!int_range(std::min(a.y, b.y) - half - 1, std::max(a.y, b.y) + half + 1, m.height(), r0, r1))
    return;
  if (!int_range(std::min(a.x, b.x) - half - 1, std::max(a.x, b.x) + half + 1, m.width(), c0, c1))
    return;
  for (int r = r0; r <= r1; ++r) {
    for (int c = c0; c <= c1; ++c) {
      const double px = c - a.x, py = r - a.y;
      const double t = (px * dx + py * dy) / len2;
      if (t < 0.0 || t > 1.0) continue;
      const double s = (px * dy - py * dx) / len;
      if (s >= -half && s < half) m(r, c) = 1;
    }
  }
}

void round_dot(Mask& m, Point v, double radius) {
  int r0, r1, c0, c1;
  if (!int_range(v.y - radius, v.y + radius, m.height(), r0, r1)) return;
  if (!int_range(v.x - radius, v.x + radius, m.width(), c0, c1)) return;
  const double r2 = radius * radius;
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) {
      const double ddx = c - v.x, ddy = r - v.y;
      if (ddx * ddx + ddy * ddy <= r2) m(r, c) = 1;
    }
}

// Calls run(r, c0, c1) for the pixels c0 .. c1 of row r that the even-odd fill sets, row by
// row. The runs of one row are disjoint (their ends are sorted).
template <class Run>
void polygon_runs(int h, int w, const std::vector<Point>& poly, Run&& run) {
  for (const Point& p : poly) check_point(p);
  const std::size_t n = poly.size();
  if (n < 3) return;
  double ymin = poly[0].y, ymax = poly[0].y;
  for (const Point& p : poly) {
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
  }
  int r0, r1;
  if (!int_range(ymin, ymax, h, r0, r1)) return;
  // Every crossing of an edge with a row: edge i crosses the rows r with
  // min(y_a, y_b) <= r < max(y_a, y_b). They are counted out by row and sorted within their
  // row, which gives each row its sorted crossings at a cost of the crossings, not rows times
  // edges; the many small hulls joining draws have two crossings a row, and one sort of every
  // crossing by row and x cost more than the rest of the drawing.
  const auto edge_rows = [&](std::size_t i, int& lo, int& hi) {
    const Point& a = poly[i];
    const Point& b = poly[(i + 1) % n];
    const double l = std::max(std::ceil(std::min(a.y, b.y)), double(r0));
    const double u = std::min(std::ceil(std::max(a.y, b.y)) - 1.0, double(r1));
    if (l > u) return false;
    lo = static_cast<int>(l), hi = static_cast<int>(u);
    return true;
  };
  const std::size_t rows = static_cast<std::size_t>(r1 - r0) + 1;
  std::vector<int32_t> at(rows + 1, 0);
  int lo = 0, hi = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (edge_rows(i, lo, hi)) ++at[static_cast<std::size_t>(lo - r0)], --at[static_cast<std::size_t>(hi - r0) + 1];
  for (std::size_t r = 1; r <= rows; ++r) at[r] += at[r - 1];  // crossings of each row
  int32_t sum = 0;
  for (std::size_t r = 0; r <= rows; ++r) {
    const int32_t c = r < rows ? at[r] : 0;
    at[r] = sum, sum += c;
  }
  std::vector<double> xs(static_cast<std::size_t>(sum));
  {
    std::vector<int32_t> fill(at.begin(), at.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (!edge_rows(i, lo, hi)) continue;
      const Point& a = poly[i];
      const Point& b = poly[(i + 1) % n];
      for (int r = lo; r <= hi; ++r)
        xs[static_cast<std::size_t>(fill[static_cast<std::size_t>(r - r0)]++)] = a.x + (r - a.y) * (b.x - a.x) / (b.y - a.y);
    }
  }
  for (std::size_t r = 0; r < rows; ++r) {
    double* x = xs.data() + at[r];
    const int32_t k = at[r + 1] - at[r];
    if (k == 2) {
      if (x[1] < x[0]) std::swap(x[0], x[1]);
    } else {
      std::sort(x, x + k);
    }
    for (int32_t j = 0; j + 1 < k; j += 2) {
      int c0, c1;
      // Centres c with x_j <= c < x_(j+1).
      if (int_range(x[j], std::ceil(x[j + 1]) - 1.0, w, c0, c1)) run(r0 + static_cast<int>(r), c0, c1);
    }
  }
}

}  // namespace

void fill_polygon(Mask& m, const std::vector<Point>& poly, bool outline) {
  polygon_runs(m.height(), m.width(), poly,
               [&](int r, int c0, int c1) { std::fill(m.row(r) + c0, m.row(r) + c1 + 1, uint8_t{1}); });
  const std::size_t n = poly.size();
  if (outline && n > 0) {
    // The edges' pixels as thin_line sets them: every corner ends two edges, and setting its
    // pixel once is the same as setting it twice.
    const int h = m.height(), w = m.width();
    const auto set = [&](int x, int y) { m(y, x) = 1; };
    for (std::size_t i = 0; i < n; ++i) line_body(h, w, poly[i], poly[(i + 1) % n], set);
    for (const Point& p : poly) pixel_inside(h, w, rhe(p.x), rhe(p.y), set);
  }
}

std::vector<std::array<int32_t, 3>> polygon_pieces(int h, int w, const std::vector<Point>& poly,
                                                   bool outline) {
  std::vector<std::array<int32_t, 3>> out;
  polygon_runs(h, w, poly, [&](int r, int c0, int c1) { out.push_back({r, c0, c1 + 1}); });
  const std::size_t n = poly.size();
  if (!outline) return out;
  // Consecutive pixels of one row along an edge are kept as one piece.
  const auto pixel = [&](int x, int y) {
    if (!out.empty() && out.back()[0] == y && out.back()[2] == x) ++out.back()[2];
    else out.push_back({y, x, x + 1});
  };
  for (std::size_t i = 0; i < n; ++i) line_pixels(h, w, poly[i], poly[(i + 1) % n], pixel);
  return out;
}

void flip_polygon(Mask& m, const std::vector<Point>& poly) {
  polygon_runs(m.height(), m.width(), poly, [&](int r, int c0, int c1) {
    for (uint8_t *q = m.row(r) + c0, *e = m.row(r) + c1; q <= e; ++q) *q ^= 1;
  });
}

void draw_line(Mask& m, Point a, Point b, int width) {
  check_point(a);
  check_point(b);
  if (width < 1) throw ValueError("line width must be >= 1");
  if (width == 1) thin_line(m, a, b);
  else band(m, a, b, width);
}

void draw_polyline(Mask& m, const std::vector<Point>& pts, int width, bool round_joints) {
  for (const Point& p : pts) check_point(p);
  if (width < 1) throw ValueError("line width must be >= 1");
  if (pts.size() == 1) {
    if (width == 1) thin_line(m, pts[0], pts[0]);
    return;
  }
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) draw_line(m, pts[i], pts[i + 1], width);
  if (round_joints && width >= 2)
    for (std::size_t i = 1; i + 1 < pts.size(); ++i) round_dot(m, pts[i], width / 2.0);
}

void fill_ellipse(Mask& m, double x0, double y0, double x1, double y1) {
  check_point({x0, y0});
  check_point({x1, y1});
  const double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0;
  const double a = std::fabs(x1 - x0) / 2.0, b = std::fabs(y1 - y0) / 2.0;
  int r0, r1, c0, c1;
  if (int_range(cy - b, cy + b, m.height(), r0, r1) &&
      int_range(cx - a, cx + a, m.width(), c0, c1)) {
    const double a2 = a * a, b2 = b * b;
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) {
        const double dx = c - cx, dy = r - cy;
        if (dx * dx * b2 + dy * dy * a2 <= a2 * b2) m(r, c) = 1;
      }
  }
  set_px(m, rhe(cx), rhe(cy));
}

}  // namespace core
