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
  // The points are sorted as copies, not as indices into pts: the sort's comparisons then read
  // their neighbours, which matters for the many small hulls joining regions asks for.
  struct Key {
    double x, y;
    int i;
  };
  std::vector<Key> order(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) order[i] = Key{pts[i].x, pts[i].y, static_cast<int>(i)};
  // Points given by x and y are in that order already (repeats come by index): no sort.
  const auto by_xy = [](const Key& a, const Key& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); };
  if (!std::is_sorted(order.begin(), order.end(), by_xy))
    std::sort(order.begin(), order.end(), [](const Key& a, const Key& b) {
      if (a.x != b.x) return a.x < b.x;
      if (a.y != b.y) return a.y < b.y;
      return a.i < b.i;
    });
  order.erase(std::unique(order.begin(), order.end(),
                          [](const Key& a, const Key& b) { return a.x == b.x && a.y == b.y; }),
              order.end());
  if (order.size() < 3) return std::nullopt;
  auto cross = [](const Key& o, const Key& a, const Key& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  std::vector<Key> h(2 * order.size());
  std::size_t k = 0;
  for (const Key& p : order) {  // lower chain
    while (k >= 2 && cross(h[k - 2], h[k - 1], p) <= 0) --k;
    h[k++] = p;
  }
  for (std::size_t j = order.size() - 1, lo = k + 1; j-- > 0;) {  // upper chain
    const Key& p = order[j];
    while (k >= lo && cross(h[k - 2], h[k - 1], p) <= 0) --k;
    h[k++] = p;
  }
  if (k - 1 < 3) return std::nullopt;  // the last point repeats the first
  std::vector<int> out(k - 1);
  for (std::size_t i = 0; i + 1 < k; ++i) out[i] = h[i].i;
  return out;
}

}  // namespace core
