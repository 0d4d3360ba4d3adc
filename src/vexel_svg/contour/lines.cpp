/*
 * Finds the straight runs of an open polyline by scanning it once from front to back. The tangent
 * profile proposes a stretch, a candidate test fits a line and accepts or rejects it, and an
 * accepted stretch is grown, trimmed and settled before its ends are projected onto the line. The
 * scan then resumes behind that run, which keeps the list ordered and disjoint. Facet removal
 * comes last because it compares neighbours in the finished list. The line fit and the tangent
 * profile are also usable on their own.
 */
#include "vexel_svg/contour/lines.hpp"
#include "vexel_svg/contour/lines_detail.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/SVD>

#include "core/stats.hpp"
#include "vexel_svg/contour/curve.hpp"
#include "vexel_svg/contour/curve_detail.hpp"
#include "vexel_svg/contour/smooth.hpp"

namespace vexel_svg::contour {

namespace {

using core::radians;

using core::dot;
// Perpendicular of a direction; (p - c) . normal(u) is the signed distance from the line (c, u).
core::Point normal(core::Point u) { return {-u.y, u.x}; }

core::Polyline slice(const core::Polyline& P, int i, int j) {  // points i .. j - 1
  return core::Polyline(P.begin() + i, P.begin() + j);
}

struct Line {
  core::Point c, u;
};

}  // namespace

std::vector<LineRecord> make_records(const std::vector<LineRun>& runs) {
  std::vector<LineRecord> L;
  L.reserve(runs.size());
  for (const auto& r : runs) L.emplace_back(r);
  return L;
}

std::pair<core::Point, core::Point> _line_fit(const core::Polyline& P) {
  const Eigen::Index m = static_cast<Eigen::Index>(P.size());
  std::vector<double> xs, ys;
  for (const auto& p : P) {
    xs.push_back(p.x);
    ys.push_back(p.y);
  }
  const core::Point c{core::mean(xs), core::mean(ys)};
  // Centring the points first makes the principal axis a direction through the centroid rather
  // than through the origin.
  Eigen::MatrixX2d X(m, 2);
  for (Eigen::Index i = 0; i < m; ++i) {
    X(i, 0) = P[static_cast<size_t>(i)].x - c.x;
    X(i, 1) = P[static_cast<size_t>(i)].y - c.y;
  }
  // The principal axis is the right singular vector of the larger singular value.
  Eigen::JacobiSVD<Eigen::MatrixX2d> svd(X, Eigen::ComputeFullV);
  // Eigen sorts singular values in decreasing order, so column 0 of V belongs to the largest.
  core::Point u{svd.matrixV()(0, 0), svd.matrixV()(1, 0)};
  // The sign of a singular vector is arbitrary; the first and last points settle it.
  if (dot(P.back() - P.front(), u) < 0.0) u = {-u.x, -u.y};
  return {c, u};
}

core::Point _axis_snap(core::Point u, std::optional<double> limit_deg) {
  const double lim = limit_deg.value_or(AXIS_SNAP_DEG);
  if (lim <= 0.0) return u;
  const double cl = std::cos(radians(lim));
  for (const core::Point ax : {core::Point{0.0, 1.0}, core::Point{1.0, 0.0}}) {
    const double d = dot(u, ax);
    // The absolute value accepts both senses of the axis, and the returned axis keeps the sense of
    // u.
    if (std::abs(d) >= cl) return d > 0.0 ? ax : core::Point{-ax.x, -ax.y};
  }
  return u;
}

std::vector<double> _direction(const core::Polyline& P, double sig_pts) {
  const core::Polyline Q = smooth_open(P, sig_pts);
  const size_t n = Q.size();
  std::vector<double> t(n);
  for (size_t i = 0; i < n; ++i) {
    core::Point d;
    if (i == 0)
      d = Q[1] - Q[0];
    else if (i == n - 1)
      d = Q[n - 1] - Q[n - 2];
    else
      d = (Q[i + 1] - Q[i - 1]) / 2.0;
    t[i] = std::atan2(d.y, d.x);
  }
  // Without unwrapping, a heading that crosses from pi to -pi would look like a full turn to
  // callers that subtract angles.
  return core::unwrap(t);
}

std::vector<LineRun> drop_facets(const std::vector<LineRun>& runs, const std::vector<double>& s_arc,
                                 double min_len, double max_angle_deg) {
  if (runs.size() < 2) return runs;
  const double limit = radians(max_angle_deg);
  // Flags are collected first and runs removed afterwards, so a run can be judged against both
  // neighbours. With close runs heading 0, 10 and 20 degrees and a limit of 15, all three go,
  // although the outer two differ by 20.
  std::vector<bool> facet(runs.size(), false);
  for (size_t k = 0; k + 1 < runs.size(); ++k) {
    const LineRun& A = runs[k];
    const LineRun& B = runs[k + 1];
    const double gap = s_arc[static_cast<size_t>(B.i0)] - s_arc[static_cast<size_t>(A.i1)];
    if (gap > 2.0 * min_len) continue;
    const double angle = std::abs(std::atan2(cross(A.u, B.u), dot(A.u, B.u)));
    if (angle < limit) facet[k] = facet[k + 1] = true;
  }
  std::vector<LineRun> keep;
  for (size_t k = 0; k < runs.size(); ++k)
    if (!facet[k]) keep.push_back(runs[k]);
  return keep;
}

std::vector<LineRun> find_lines(const core::Polyline& P, double spacing, double min_len, double band,
                                double max_dev_deg, double detect_sigma, double min_radius) {
  const int n = static_cast<int>(P.size());
  if (n < 8 || min_len <= 0.0) return {};
  // The smoothing width arrives in pixels and is converted to point steps here.
  const std::vector<double> theta = _direction(P, detect_sigma / spacing);
  const std::vector<double> s_arc = _arc(P);
  const double dev = radians(max_dev_deg);
  const double cap = radians(3.0);
  const double end_tol = std::max(0.25 * band, 0.5 * spacing);
  const double snap_tol = std::max(1.0, 0.4 * band);
  auto S = [&](int k) { return s_arc[static_cast<size_t>(k)]; };
  auto dist = [](core::Point p, const Line& l) { return std::abs(dot(p - l.c, normal(l.u))); };

  // Candidate test of points i .. j - 1: long enough, tangent trend within 3 degrees, every
  // point within the band of its fitted line, and no arc-like bulge of the middle half.
  auto check = [&](int i, int j) -> std::optional<Line> {
    if (j - i < 4) return std::nullopt;
    const double L = S(j - 1) - S(i);
    if (L < min_len) return std::nullopt;
    const int m = j - i;
    const double ms = core::mean(std::vector<double>(s_arc.begin() + i, s_arc.begin() + j));
    const double mt = core::mean(std::vector<double>(theta.begin() + i, theta.begin() + j));
    double sxy = 0.0, sxx = 0.0;
    for (int k = i; k < j; ++k) {
      const double x = S(k) - ms;
      sxy += x * (theta[static_cast<size_t>(k)] - mt);
      sxx += x * x;
    }
    // The length test above guarantees distinct arc positions, since min_len is positive, so sxx
    // is not zero. Slope times length is the total turn of the fitted trend, which is less
    // sensitive to single noisy tangents than the difference of the end angles.
    const double slope = sxy / sxx;
    if (std::abs(slope) * L > cap) return std::nullopt;
    const core::Polyline pts = slice(P, i, j);
    const auto [c, u] = _line_fit(pts);
    for (const auto& p : pts)
      if (dist(p, {c, u}) > band) return std::nullopt;
    const core::Point chord = pts.back() - pts.front();
    const double clen = std::hypot(chord.x, chord.y);
    if (clen > 1e-09) {
      const core::Point perp{-chord.y, chord.x};
      std::vector<double> mid;
      for (int k = m / 4; k <= (3 * m) / 4; ++k)
        mid.push_back(dot(pts[static_cast<size_t>(k)] - pts[0], perp) / clen);
      const double bend = std::abs(core::median(std::move(mid)));
      // Radius from chord and bow is chord^2 / (8 * bow). A chord of 40 with a bow of 0.2 gives
      // 1000 and fails a min_radius of 1600; a chord of 60 gives 2250 and passes. Bows up to 0.15
      // are not tested, whatever radius they imply.
      if (bend > 0.15 && clen * clen / (8.0 * bend) < min_radius) return std::nullopt;
    }
    return Line{c, u};
  };

  std::vector<LineRun> runs;
  // Starting at 1, and keeping j at most n - 1 as an exclusive end, leaves the first and last
  // points out of the candidates.
  int i = 1;
  while (i < n - 2) {
    int j = i + 1;
    // The stretch grows while the spread between its smallest and largest tangent angle stays
    // within twice dev, so slow drift ends it as surely as a sudden bend.
    double lo = theta[static_cast<size_t>(i)], hi = lo;
    while (j < n - 1) {
      const double tj = theta[static_cast<size_t>(j)];
      if (std::max(hi, tj) - std::min(lo, tj) > 2.0 * dev) break;
      lo = std::min(lo, tj);
      hi = std::max(hi, tj);
      ++j;
    }
    int jj = j;
    std::optional<Line> found;
    // The longest stretch is tried first, then about 85 percent of it from the same start: 30
    // points, then 25, 21 and 17. Rounding down makes the count shrink each time, so the loop
    // ends.
    while (jj > i + 3 && S(jj - 1) - S(i) >= min_len) {
      found = check(i, jj);
      if (found) break;
      jj = i + static_cast<int>(std::floor(0.85 * (jj - i)));
    }
    if (!found) {
      ++i;
      continue;
    }

    // Settle the run: grow it along its line, shrink back until the test passes again, trim
    // ends that left the line, snap to an axis or refit on the inner part, project the ends.
    int i0 = i, i1 = jj - 1;
    // The accepted stretch is the floor for the shrinking below, which therefore ends at the
    // latest on a range that has already passed.
    const int base0 = i0, base1 = i1;
    // Growth backwards stops short of the previous run's last point; 0 for the first run keeps
    // point 0 out.
    const int prev_end = runs.empty() ? 0 : runs.back().i1;
    std::vector<double> off(static_cast<size_t>(n));
    // Growth measures against the line found first. The trimming further down uses the line
    // refitted to the grown range, so an end admitted here can still be dropped.
    for (int k = 0; k < n; ++k) off[static_cast<size_t>(k)] = dist(P[static_cast<size_t>(k)], *found);
    while (i0 - 1 > prev_end && off[static_cast<size_t>(i0 - 1)] <= end_tol) --i0;
    while (i1 + 1 < n - 1 && off[static_cast<size_t>(i1 + 1)] <= end_tol) ++i1;
    std::optional<Line> ok = check(i0, i1 + 1);
    while (!ok && (i0 != base0 || i1 != base1)) {
      const int step = std::max(1, (i1 - i0) / 12);
      i0 = std::min(i0 + step, base0);
      i1 = std::max(i1 - step, base1);
      ok = check(i0, i1 + 1);
    }
    Line line = ok ? *ok : *found;  // the base run passed, so `ok` is set here
    while (i0 < i1 && dist(P[static_cast<size_t>(i0)], line) > end_tol && S(i1) - S(i0 + 1) >= min_len) ++i0;
    while (i1 > i0 && dist(P[static_cast<size_t>(i1)], line) > end_tol && S(i1 - 1) - S(i0) >= min_len) --i1;

    bool snapped = false;
    if (AXIS_SNAP_DEG > 0.0) {
      const double cl = std::cos(radians(AXIS_SNAP_DEG));
      for (const core::Point ax : {core::Point{0.0, 1.0}, core::Point{1.0, 0.0}}) {
        if (std::abs(dot(line.u, ax)) < cl) continue;
        std::vector<double> xs, ys;
        for (int k = i0; k <= i1; ++k) {
          xs.push_back(P[static_cast<size_t>(k)].x);
          ys.push_back(P[static_cast<size_t>(k)].y);
        }
        // Medians keep a few stray points from shifting the axis line sideways.
        const core::Point med{core::median(std::move(xs)), core::median(std::move(ys))};
        std::vector<double> d;
        for (int k = i0; k <= i1; ++k) d.push_back(dist(P[static_cast<size_t>(k)], {med, ax}));
        // The 95th percentile tolerates a few outliers. If the test fails, the run keeps its
        // slanted line and goes on to the refit below.
        if (core::percentile(std::move(d), 95.0) <= snap_tol) {
          line.c = med;
          line.u = dot(line.u, ax) > 0.0 ? ax : core::Point{-ax.x, -ax.y};
          snapped = true;
        }
        // The snap angle is far below 45 degrees, so no direction is near both axes and the second
        // need not be tried.
        break;
      }
    }
    if (!snapped) {
      // An eighth of the run is left out at each end, where a neighbouring bend pulls hardest on
      // the fit. For i0 = 10 and i1 = 34, k is 3 and points 13 to 31 are fitted.
      const int k = (i1 - i0) / 8;
      if (k >= 1) {
        auto [c2, u2] = _line_fit(slice(P, i0 + k, i1 - k + 1));
        if (dot(u2, line.u) < 0.0) u2 = {-u2.x, -u2.y};
        double worst = 0.0;
        for (int t = i0; t <= i1; ++t) worst = std::max(worst, dist(P[static_cast<size_t>(t)], {c2, u2}));
        // The refit has to hold for the whole run, including the ends it ignored; otherwise the
        // earlier line stays.
        if (worst <= band) line = {c2, u2};
      }
    }
    const core::Point pa = P[static_cast<size_t>(i0)], pb = P[static_cast<size_t>(i1)];
    const core::Point a = line.c + dot(pa - line.c, line.u) * line.u;
    const core::Point b = line.c + dot(pb - line.c, line.u) * line.u;
    runs.push_back({i0, i1, a, b, line.u});
    // Trimming can leave i1 before jj - 1 and growth can carry it beyond; taking the larger avoids
    // rescanning points already handled.
    i = std::max(jj, i1 + 1);
  }
  return drop_facets(runs, s_arc, min_len);
}

}  // namespace vexel_svg::contour
