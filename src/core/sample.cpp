/*
 * Reads grids at fractional positions by blending up to four neighbouring cells. Each entry point
 * rejects an empty grid, turns the point into cell indices and fractions, then blends one channel
 * at a time from them.
 */
#include "core/sample.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"

namespace core {

namespace {

struct Taps {
  int x0, x1, y0, y1;
  double fx, fy;
};

// Needs h and w of at least 1, since std::clamp requires ordered bounds; check() runs first for
// that reason.
Taps taps(int h, int w, Point p) {
  // A NaN would pass through the clamp, and converting it to int is undefined.
  if (std::isnan(p.x) || std::isnan(p.y)) throw ValueError("cannot sample at a NaN position");
  const double x = std::clamp(p.x, 0.0, static_cast<double>(w - 1));
  const double y = std::clamp(p.y, 0.0, static_cast<double>(h - 1));
  Taps t;
  t.x0 = static_cast<int>(std::floor(x));
  t.y0 = static_cast<int>(std::floor(y));
  // Keeps the second tap inside the grid: with w = 4, x = 5 clamps to 3, giving x0 = x1 = 3 and fx
  // = 0.
  t.x1 = std::min(t.x0 + 1, w - 1);
  t.y1 = std::min(t.y0 + 1, h - 1);
  t.fx = x - t.x0;
  t.fy = y - t.y0;
  return t;
}

template <class T>
double mix(const Grid<T>& g, const Taps& t, int c) {
  const double a = static_cast<double>(g(t.y0, t.x0, c)), b = static_cast<double>(g(t.y0, t.x1, c));
  const double d = static_cast<double>(g(t.y1, t.x0, c)), e = static_cast<double>(g(t.y1, t.x1, c));
  return (a * (1.0 - t.fx) + b * t.fx) * (1.0 - t.fy) + (d * (1.0 - t.fx) + e * t.fx) * t.fy;
}

template <class T>
void check(const Grid<T>& g) {
  if (g.height() < 1 || g.width() < 1) throw ValueError("cannot sample an empty grid");
}

}  // namespace

template <class T>
double bilinear_at(const Grid<T>& g, Point p, int c) {
  check(g);
  if (c < 0 || c >= g.channels()) throw ValueError("channel out of range");
  return mix(g, taps(g.height(), g.width(), p), c);
}

template <class T>
std::vector<double> bilinear(const Grid<T>& g, const std::vector<Point>& pts) {
  check(g);
  const int ch = g.channels();
  std::vector<double> out;
  out.reserve(pts.size() * static_cast<std::size_t>(ch));
  for (const Point& p : pts) {
    // The taps depend only on the point, so all channels share them.
    const Taps t = taps(g.height(), g.width(), p);
    for (int c = 0; c < ch; ++c) out.push_back(mix(g, t, c));
  }
  return out;
}

// The template bodies are visible only here, so other element types would fail to link.
#define NIMBAL_SAMPLE(T)                                       \
  template double bilinear_at(const Grid<T>&, Point, int);     \
  template std::vector<double> bilinear(const Grid<T>&, const std::vector<Point>&);
NIMBAL_SAMPLE(uint8_t)
NIMBAL_SAMPLE(int32_t)
NIMBAL_SAMPLE(float)
NIMBAL_SAMPLE(double)
#undef NIMBAL_SAMPLE

}  // namespace core
