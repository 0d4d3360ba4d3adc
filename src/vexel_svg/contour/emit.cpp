#include "vexel_svg/contour/emit.hpp"
#include "vexel_svg/contour/emit_detail.hpp"

#include <cmath>

namespace vexel_svg::contour {

bool _is_straight(const core::Polyline& P, double err) {
  if (P.empty()) return false;
  const core::Point a = P.front();
  const core::Point d = P.back() - a;
  const double L = std::hypot(d.x, d.y);
  if (L < 1e-9) return false;  // a closed run or a single point has no chord to be straight along
  double worst = 0.0;
  for (const core::Point& q : P)
    worst = std::max(worst, std::abs((q.x - a.x) * d.y - (q.y - a.y) * d.x) / L);
  return worst <= err;
}

bool _bez_is_line(const core::Bez& bez, double eps) {
  const core::Point a = bez[0];
  const core::Point d = bez[3] - a;
  const double L = std::hypot(d.x, d.y);
  if (L < 1e-9) return true;  // a cubic that returns to its start is drawn as a point-line
  for (const core::Point& c : {bez[1], bez[2]}) {
    if (std::abs((c.x - a.x) * d.y - (c.y - a.y) * d.x) / L > eps) return false;
    const double t = ((c.x - a.x) * d.x + (c.y - a.y) * d.y) / (L * L);
    if (t < -0.05 || t > 1.05) return false;
  }
  return true;
}

std::vector<core::Segment> _emit(const std::vector<core::Bez>& beziers, double eps_line) {
  std::vector<core::Segment> out;
  out.reserve(beziers.size());
  for (const core::Bez& b : beziers)
    out.push_back(_bez_is_line(b, eps_line) ? core::Segment::line(b[3])
                                            : core::Segment::cubic(b[1], b[2], b[3]));
  return out;
}

}  // namespace vexel_svg::contour
