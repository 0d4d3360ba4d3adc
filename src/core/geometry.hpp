#pragma once
// Outline records shared by every stage after vectorising.
// Coordinates are doubles; x grows right along columns, y grows down along rows; the centre of
// the pixel in row r, column c is (c, r).
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

namespace core {

struct Point {
  double x = 0.0, y = 0.0;
  friend bool operator==(const Point&, const Point&) = default;
  Point operator+(const Point& o) const { return {x + o.x, y + o.y}; }
  Point operator-(const Point& o) const { return {x - o.x, y - o.y}; }
  Point operator*(double s) const { return {x * s, y * s}; }
  Point operator/(double s) const { return {x / s, y / s}; }
};
inline Point operator*(double s, const Point& p) { return {s * p.x, s * p.y}; }

// Points taken as vectors. Every stage uses these, so that a result never depends on which
// file measured it.
inline double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
// z of the cross product a x b.
inline double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
inline double norm(Point v) { return std::hypot(v.x, v.y); }
// v / |v| when |v| > eps (strictly; a NaN length gives nothing too), else nothing: below eps a
// vector has no direction. The contour fitters use 1e-12, fairing and the shape checks 1e-9.
inline std::optional<Point> unit(Point v, double eps) {
  const double n = norm(v);
  if (n > eps) return v / n;
  return std::nullopt;
}

// Signed shoelace area of a closed polygon, its last point joined back to the first: half the
// sum of cross(p[i], p[i + 1]) over every edge. Positive for a ring running clockwise on screen
// (y down), negative the other way round, 0 below three distinct points.
inline double shoelace_area(std::span<const Point> p) {
  double sum = 0.0;
  const std::size_t n = p.size();
  for (std::size_t i = 0; i < n; ++i) sum += cross(p[i], p[(i + 1) % n]);
  return 0.5 * sum;
}

// Degrees to radians, as deg * (pi / 180).
inline double radians(double deg) { return deg * (std::numbers::pi / 180.0); }
// The same conversion rounded in the other order, (deg * pi) / 180, which can differ in the
// last bit: the turning limit of curve fairing has always been converted this way, and its
// results stay as they are.
inline double radians_product_first(double deg) { return deg * std::numbers::pi / 180.0; }

// An open or closed sequence of points; a closed one never repeats its first point at the end.
using Polyline = std::vector<Point>;

// One cubic Bezier: p0, c1, c2, p3.
using Bez = std::array<Point, 4>;

// One stretch of an outline: a line ("L", to `p`) or a cubic ("C", handles c1 and c2, end `p`).
// It starts where the previous segment ends.
struct Segment {
  char kind = 'L';
  Point c1, c2, p;

  static Segment line(Point end) { return Segment{'L', {}, {}, end}; }
  static Segment cubic(Point a, Point b, Point end) { return Segment{'C', a, b, end}; }
  bool is_line() const { return kind == 'L'; }
  bool is_cubic() const { return kind == 'C'; }
  const Point& end() const { return p; }
  friend bool operator==(const Segment& a, const Segment& b) {
    if (a.kind != b.kind || !(a.p == b.p)) return false;
    return a.kind == 'L' || (a.c1 == b.c1 && a.c2 == b.c2);
  }
};

// A start point and its segments. A filled ring either ends exactly on the start or, as a
// plain polygon, is closed by an implied straight edge.
struct Subpath {
  Point start;
  std::vector<Segment> segs;
  friend bool operator==(const Subpath&, const Subpath&) = default;
};

}  // namespace core
