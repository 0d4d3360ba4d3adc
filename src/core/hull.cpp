// Andrew's monotone chain. Points are ordered by (x, y, index) so that of repeated points the
// first index survives; a turn that is not strictly to the left drops the middle point, which
// removes edge points and makes collinear input collapse to two points (no hull).
#include "core/hull.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/errors.hpp"

namespace core {

std::optional<std::vector<int>> convex_hull(const std::vector<Point>& pts) {
  for (const Point& p : pts)
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
      throw ValueError("convex hull points must be finite");
  std::vector<int> order(pts.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    if (pts[a].x != pts[b].x) return pts[a].x < pts[b].x;
    if (pts[a].y != pts[b].y) return pts[a].y < pts[b].y;
    return a < b;
  });
  order.erase(std::unique(order.begin(), order.end(),
                          [&](int a, int b) { return pts[a] == pts[b]; }),
              order.end());
  if (order.size() < 3) return std::nullopt;
  auto cross = [&](int o, int a, int b) {
    return (pts[a].x - pts[o].x) * (pts[b].y - pts[o].y) -
           (pts[a].y - pts[o].y) * (pts[b].x - pts[o].x);
  };
  std::vector<int> h(2 * order.size());
  std::size_t k = 0;
  for (int i : order) {  // lower chain
    while (k >= 2 && cross(h[k - 2], h[k - 1], i) <= 0) --k;
    h[k++] = i;
  }
  for (std::size_t j = order.size() - 1, lo = k + 1; j-- > 0;) {  // upper chain
    const int i = order[j];
    while (k >= lo && cross(h[k - 2], h[k - 1], i) <= 0) --k;
    h[k++] = i;
  }
  h.resize(k - 1);  // the last point repeats the first
  if (h.size() < 3) return std::nullopt;
  return h;
}

}  // namespace core
