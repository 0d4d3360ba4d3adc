/*
 * Flattens a closed subpath into a polygon and takes half the absolute sum of its edge cross
 * products (the shoelace formula).
 */
#include "vexel_svg/svg/ring_area.hpp"

#include <cmath>

#include "core/bezier.hpp"

namespace vexel_svg {

double ring_area(const core::Point& start, const std::vector<core::Segment>& segs) {
  std::vector<core::Point> P{start};
  for (const core::Segment& s : segs) {
    if (s.is_cubic()) {
      core::Point p0 = P.back();
      for (int k = 1; k <= 8; ++k) {
        P.push_back(core::bez_at({p0, s.c1, s.c2, s.p}, k / 8.0));
      }
    } else {
      P.push_back(s.p);
    }
  }
  double S = 0.0;
  const size_t n = P.size();
  for (size_t i = 0; i < n; ++i) {
    // At i = 0 this wraps to the last point, giving the closing edge.
    const core::Point& a = P[(i + n - 1) % n];
    const core::Point& b = P[i];
    S += a.x * b.y - b.x * a.y;
  }
  return std::fabs(S) / 2.0;
}

}  // namespace vexel_svg
