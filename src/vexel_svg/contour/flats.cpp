/*
 * Filters straight runs by how the outline bends just beyond them. `drop_flat_spots` asks
 * `flat_spot` about each run, and a run found flat survives only if a fillet fits on both its
 * sides. Neighbours are looked up in the input list, not among the kept runs, so dropping one run
 * never changes the verdict on the next.
 */
#include "vexel_svg/contour/flats.hpp"

#include <algorithm>
#include <cmath>

#include "core/numbers.hpp"
#include "vexel_svg/contour/fillets.hpp"
#include "vexel_svg/contour/parallel.hpp"
#include "vexel_svg/contour/parallel_detail.hpp"

namespace vexel_svg::contour {

bool flat_spot(const core::Polyline& P, const LineRun& run, double span, bool closed) {
  if (FLAT_SPOT <= 0.0) return false;
  const double length = std::hypot(run.b.x - run.a.x, run.b.y - run.a.y);
  const int n = static_cast<int>(P.size());
  const int m = closed ? n - 1 : n;
  std::vector<double> step_len(static_cast<size_t>(std::max(0, n - 1)));
  for (int i = 0; i + 1 < n; ++i)
    step_len[static_cast<size_t>(i)] = std::hypot(P[static_cast<size_t>(i + 1)].x - P[static_cast<size_t>(i)].x,
                                                  P[static_cast<size_t>(i + 1)].y - P[static_cast<size_t>(i)].y);
  double radii[2];
  const int ends[2] = {run.i0, run.i1};
  const int steps[2] = {-1, 1};
  for (int side = 0; side < 2; ++side) {
    int end = ends[side];
    const int step = steps[side];
    // On a loop the repeated last point is the first point: walk from index 0 instead, so the
    // first edge is the right one and a full round is recognised.
    if (closed && m > 0) end = static_cast<int>(core::pmod(static_cast<long long>(end), m));
    int j = end;
    double reach = 0.0;
    while (reach < span) {
      int k = j + step;
      if (closed) {
        k = static_cast<int>(core::pmod(static_cast<long long>(k), m));
      } else if (k < 0 || k >= n) {
        break;
      }
      // Step i joins points i and i + 1, so a move between neighbours uses the lower index. The
      // jump between m - 1 and 0 uses the closing edge: with n = 5, that is step 3.
      if (!closed || std::abs(j - k) == 1)
        reach += step_len[static_cast<size_t>(std::min(j, k))];
      else
        reach += step_len[static_cast<size_t>(m - 1)];
      j = k;
      if (closed && j == end) break;
    }
    if (reach < 0.6 * span) return false;
    // Multiplying by `step` turns the backward walk's chord round, so both sides compare with
    // `run.u` in the same sense.
    core::Point d = (P[static_cast<size_t>(j)] - P[static_cast<size_t>(end)]) * static_cast<double>(step);
    d = d / (std::hypot(d.x, d.y) + 1e-12);
    const double turn = std::acos(std::clamp(d.x * run.u.x + d.y * run.u.y, -1.0, 1.0));
    if (turn < 0.03490658503988659) return false;  // the outline goes on almost straight
    // On a circle, a chord leaves the tangent by half the arc's angle, hence the 2: a reach of 10
    // turning 0.25 rad gives radius 20, enough for a run up to 40 long.
    radii[side] = reach / (2.0 * turn);
  }
  return std::min(radii[0], radii[1]) >= FLAT_SPOT * length;
}

std::vector<LineRun> drop_flat_spots(const core::Polyline& P, const std::vector<LineRun>& runs, bool closed,
                                     double span, double arc_tol) {
  if (FLAT_SPOT <= 0.0 || runs.empty()) return runs;
  const std::vector<LineRecord> L = make_records(runs);
  const size_t m = runs.size();
  auto rounded = [&](size_t k1, size_t k2, bool wrap) {
    if (arc_tol <= 0.0) return false;
    const LineRecord& A = L[k1];
    const LineRecord& B = L[k2];
    if (A.u.x * B.u.x + A.u.y * B.u.y > 0.766044443118978) return false;  // turns by < 40 degrees
    return fillet(A.triple(), B.triple(), _gap_points(P, A, B, wrap), arc_tol).has_value();
  };
  std::vector<LineRun> keep;
  for (size_t k = 0; k < m; ++k) {
    if (!flat_spot(P, runs[k], span, closed)) {
      keep.push_back(runs[k]);
      continue;
    }
    // A lone run on a loop would be its own neighbour, so wrapping needs at least two.
    const bool wrap = closed && m > 1;
    const bool before = k > 0 ? rounded(k - 1, k, false) : (wrap ? rounded(m - 1, 0, true) : false);
    const bool after = k + 1 < m ? rounded(k, k + 1, false) : (wrap ? rounded(m - 1, 0, true) : false);
    if (before && after) keep.push_back(runs[k]);
  }
  return keep;
}

}  // namespace vexel_svg::contour
