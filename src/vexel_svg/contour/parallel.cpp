/*
 * Turns two runs that head in nearly opposite directions into exact antiparallels and collects the
 * outline points lying between two runs. The first edits both records in place but leaves their
 * point indices alone, so the gap can still be read from the outline afterwards.
 */
#include "vexel_svg/contour/lines_detail.hpp"
#include "vexel_svg/contour/parallel.hpp"
#include "vexel_svg/contour/parallel_detail.hpp"

#include <algorithm>
#include <cmath>

#include "vexel_svg/contour/curve.hpp"
#include "vexel_svg/contour/curve_detail.hpp"

namespace vexel_svg::contour {

void make_parallel(LineRecord& A, LineRecord& B, double max_shift) {
  const double la = std::hypot(A.b.x - A.a.x, A.b.y - A.a.y);
  const double lb = std::hypot(B.b.x - B.a.x, B.b.y - B.a.y);
  core::Point u;
  if (std::min(la, lb) < 0.6 * std::max(la, lb)) {
    // One run is much shorter: its direction is the less reliable one.
    u = la >= lb ? A.u : core::Point{-B.u.x, -B.u.y};
  } else {
    // B runs the other way, so subtracting its direction adds the two headings. Equal directions
    // cancel and leave nothing to normalise.
    const auto m = _unit(A.u - B.u);
    if (!m) return;
    u = *m;
  }
  u = _axis_snap(u);
  struct Side {
    LineRecord* D;
    double sign;
  };
  const Side sides[2] = {{&A, 1.0}, {&B, -1.0}};
  // Both runs are checked before either is edited, so a refusal never leaves one of them turned. A
  // half length of 50 turned by 1 degree moves its ends about 0.87.
  if (max_shift > 0.0) {
    for (const auto& s : sides) {
      const double half = std::hypot(s.D->b.x - s.D->a.x, s.D->b.y - s.D->a.y) / 2.0;
      if (half * std::abs(cross(s.D->u, s.sign * u)) > max_shift) return;
    }
  }
  for (const auto& s : sides) {
    LineRecord& D = *s.D;
    // Midpoint and half length must be read before the ends are overwritten.
    const core::Point m = (D.a + D.b) / 2.0;
    const double half = std::hypot(D.b.x - D.a.x, D.b.y - D.a.y) / 2.0;
    D.u = s.sign * u;
    D.a = m - D.u * half;
    D.b = m + D.u * half;
  }
}

core::Polyline _gap_points(const core::Polyline& piece, const LineRecord& A, const LineRecord& B, bool wrap) {
  const int n = static_cast<int>(piece.size());
  auto rows = [&](int from, int to_excl, core::Polyline& out) {
    // Clamping turns out-of-range indices into shorter or empty ranges.
    from = std::clamp(from, 0, n);
    to_excl = std::clamp(to_excl, 0, n);
    for (int k = from; k < to_excl; ++k) out.push_back(piece[static_cast<size_t>(k)]);
  };
  core::Polyline out;
  if (!wrap) {
    rows(A.i1, B.i0 + 1, out);
  } else {
    // Row 0 is skipped: the last row of a closed piece already repeats it.
    rows(A.i1, n, out);
    rows(1, B.i0 + 1, out);
  }
  return out;
}

}  // namespace vexel_svg::contour
