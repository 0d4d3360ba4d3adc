/*
 * Builds a Subpath from a piece of outline in two passes over private records of its straight
 * runs. The first pass may turn nearly opposite neighbours parallel and tries a fillet in each
 * gap, which moves the run ends to the arc's ends. The second pass emits the runs and bridges the
 * gaps in order, using the stored arc where there is one and fitted cubics elsewhere. Emission has
 * to wait for the first pass, because a run's start and end can be moved by different gaps.
 */
#include "vexel_svg/contour/assemble.hpp"
#include "vexel_svg/contour/assemble_detail.hpp"

#include <cmath>

#include "vexel_svg/contour/arcs.hpp"
#include "vexel_svg/contour/curve.hpp"
#include "vexel_svg/contour/curve_detail.hpp"
#include "vexel_svg/contour/emit.hpp"
#include "vexel_svg/contour/fillets.hpp"
#include "vexel_svg/contour/fit_open.hpp"
#include "vexel_svg/contour/fit_open_detail.hpp"
#include "vexel_svg/contour/parallel.hpp"
#include "vexel_svg/contour/parallel_detail.hpp"

namespace vexel_svg::contour {

namespace {
struct Circle {
  core::Point c;
  double r;
};

void append(std::vector<core::Segment>& out, const std::vector<core::Segment>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

core::Polyline rows(const core::Polyline& P, int from, int to) {  // from .. to inclusive
  return core::Polyline(P.begin() + from, P.begin() + to + 1);
}
}  // namespace

std::vector<core::Segment> _curve(const core::Polyline& pts, core::Point start, core::Point end,
                                  std::optional<core::Point> t_in, std::optional<core::Point> t_out, double err,
                                  double max_turn, double tan_span, double eps_line) {
  if (pts.empty()) return {core::Segment::line(end)};  // a gap without points is bridged straight
  core::Polyline q = pts;
  q.front() = start;
  q.back() = end;
  // Lengths are taken after the ends are replaced, so the length test and the tangent estimates
  // see the gap as it will be drawn.
  const std::vector<double> s = _arc(q);
  const std::vector<core::Segment> straight = {core::Segment::line(end)};
  if (q.size() <= 3 || s.back() < 1.0) return straight;
  std::optional<core::Point> t1 = t_in ? t_in : _tangent_at_start(q, s, tan_span);
  std::optional<core::Point> t2;
  if (t_out) {
    // The fit takes both tangents pointing into the gap, while `t_out` points along the travel,
    // out of it.
    t2 = core::Point{-t_out->x, -t_out->y};
  } else {
    // The direction from the end back into the gap: the same estimate on the reversed points.
    const core::Polyline rq(q.rbegin(), q.rend());
    std::vector<double> rs(s.size());
    // Arc lengths are mirrored to match the reversed points: {0, 2, 5} becomes {0, 3, 5}.
    for (size_t k = 0; k < s.size(); ++k) rs[k] = s.back() - s[s.size() - 1 - k];
    t2 = _tangent_at_start(rq, rs, tan_span);
  }
  if (!t1 || !t2) return straight;
  // When a run fixes a direction at either end, even a nearly straight gap goes to the fit, so
  // that the join follows that direction.
  if (!t_in && !t_out && _is_straight(q, err)) return straight;
  return _emit(fit_open(q, *t1, *t2, err, max_turn, tan_span), eps_line);
}

core::Subpath _assemble(const core::Polyline& piece, const std::vector<LineRun>& lines, bool closed, double err,
                        double max_turn, double tan_span, double eps_line, double arc_tol) {
  std::vector<LineRecord> L = make_records(lines);
  const int n = static_cast<int>(piece.size());
  const size_t m = L.size();
  struct Pair {
    size_t k1, k2;
    bool wrap;
  };
  std::vector<Pair> pairs;
  for (size_t k = 0; k + 1 < m; ++k) pairs.push_back({k, k + 1, false});
  // With a single run this pairs the run with itself, so the gap leads from its end round to its
  // own start.
  if (closed && m > 0) pairs.push_back({m - 1, 0, true});
  std::vector<std::optional<Circle>> arcs(m);
  std::vector<bool> locked(m, false);

  if (arc_tol > 0.0) {
    const double opposite = -0.9902680687415704;  // -cos 8 degrees
    for (const auto& [k1, k2, wrap] : pairs) {
      LineRecord& A = L[k1];
      LineRecord& B = L[k2];
      const double d = A.u.x * B.u.x + A.u.y * B.u.y;
      // Only runs within 8 degrees of opposite and not already parallel are turned. A locked run
      // already carries an arc whose end and tangent depend on its position, so turning it would
      // break that join. Locking does not prevent another fillet at the run's other end.
      if (d < opposite && std::abs(cross(A.u, B.u)) > 1e-09 && !locked[k1] && !locked[k2])
        make_parallel(A, B, arc_tol);
      const auto f = fillet(A.triple(), B.triple(), _gap_points(piece, A, B, wrap), arc_tol);
      if (!f) continue;
      // The first run now stops where the arc begins and the second starts where it ends. The next
      // pair sees these changed records.
      A.b = f->T1;
      B.a = f->T2;
      // The arc is stored under the run before the gap, which for the wrapping gap is the last
      // run.
      arcs[k1] = Circle{f->c, f->r};
      locked[k1] = locked[k2] = true;
    }
  }

  std::vector<core::Segment> segs;
  // A closed piece without runs has no run to start from, so it falls through to the open path
  // below.
  if (closed && m > 0) {
    for (size_t k = 0; k < m; ++k) {
      const LineRecord& A = L[k];
      const LineRecord& B = L[(k + 1) % m];
      const bool wrap = k == m - 1;
      segs.push_back(core::Segment::line(A.b));
      if (arcs[k])
        append(segs, _emit(arc_cubics(arcs[k]->c, arcs[k]->r, A.b, B.a, A.u), eps_line));
      else
        append(segs, _curve(_gap_points(piece, A, B, wrap), A.b, B.a, A.u, B.u, err, max_turn, tan_span, eps_line));
    }
    // The start is read after the fillets, so it equals the end point of the last gap even if the
    // wrapping fillet moved it.
    return {L[0].a, segs};
  }

  // These three hold where the output has got to: index in the piece, exact point and direction.
  // The direction stays empty until a run is emitted, so a leading gap has a free start, and a
  // piece without runs becomes one gap with both ends free.
  int cur_i = 0;
  core::Point cur_pt = piece[0];
  std::optional<core::Point> cur_t;
  for (size_t k = 0; k < m; ++k) {
    const LineRecord& A = L[k];
    if (k > 0 && arcs[k - 1]) {
      const LineRecord& Pv = L[k - 1];
      append(segs, _emit(arc_cubics(arcs[k - 1]->c, arcs[k - 1]->r, Pv.b, A.a, Pv.u), eps_line));
    } else {
      // A run starting at index 0 leaves a single row here, which `_curve` turns into a straight
      // segment from piece[0] to the run's start.
      append(segs, _curve(rows(piece, cur_i, A.i0), cur_pt, A.a, cur_t, A.u, err, max_turn, tan_span, eps_line));
    }
    segs.push_back(core::Segment::line(A.b));
    cur_i = A.i1;
    cur_pt = A.b;
    cur_t = A.u;
  }
  if (cur_i < n - 1)
    append(segs, _curve(rows(piece, cur_i, n - 1), cur_pt, piece[static_cast<size_t>(n - 1)], cur_t, std::nullopt, err,
                        max_turn, tan_span, eps_line));
  return {piece[0], segs};
}

}  // namespace vexel_svg::contour
