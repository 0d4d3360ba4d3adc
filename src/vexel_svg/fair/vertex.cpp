// Vertex moves and edge-group roots for edge alignment.
#include <cmath>
#include <optional>

#include "core/errors.hpp"
#include "vexel_svg/fair/fair.hpp"

namespace vexel_svg::fair {

namespace {

// Coordinate-wise closeness with an absolute 1e-6 and a relative 1e-5 share of the start's
// magnitude; a NaN on either side is never close.
bool close_to(double v, double ref) { return std::abs(v - ref) <= 1e-6 + 1e-5 * std::abs(ref); }

}  // namespace

void _move_vertex(Subpath& subpath, int vertex, Point delta) {
  auto& segs = subpath.segs;
  const int m = static_cast<int>(segs.size());
  if (vertex < 0 || vertex > m) throw core::IndexError("vertex index out of range");
  if (m == 0) {
    // No segment: only the start exists, and only vertex 0 names it.
    if (vertex == 0) subpath.start = subpath.start + delta;
    return;
  }
  const Point end = segs.back().p;
  const bool closes = close_to(end.x, subpath.start.x) && close_to(end.y, subpath.start.y);
  std::optional<int> ends_here;
  std::optional<int> begins;
  if (vertex == 0 || (vertex == m && closes)) {
    subpath.start = subpath.start + delta;
    if (closes) ends_here = m - 1;
    begins = 0;
  } else {
    ends_here = vertex - 1;
    if (vertex < m) begins = vertex;
  }
  if (ends_here) {
    Segment& s = segs[*ends_here];
    s.p = s.p + delta;
    if (s.kind == 'C') s.c2 = s.c2 + delta;
  }
  if (begins && segs[*begins].kind == 'C') segs[*begins].c1 = segs[*begins].c1 + delta;
}

}  // namespace vexel_svg::fair
