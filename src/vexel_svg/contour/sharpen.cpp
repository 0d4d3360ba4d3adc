/*
 * Replaces the small rounding at a detected corner with the point where its two straight flanks
 * would meet. For each corner, one walk backwards and one forwards along the closed loop try to
 * fit a line beyond the rounding. The two lines are intersected, and the result is kept if the
 * angle, the shift, the length of outline removed and its depth stay within limits. The outline
 * itself is not changed; the fixes are returned by corner index, with the number of samples to
 * drop on each side.
 */
#include "vexel_svg/contour/sharpen.hpp"
#include "vexel_svg/contour/sharpen_detail.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

#include "core/numbers.hpp"
#include "core/stats.hpp"
#include "vexel_svg/contour/curve.hpp"
#include "vexel_svg/contour/curve_detail.hpp"
#include "vexel_svg/contour/lines.hpp"
#include "vexel_svg/contour/lines_detail.hpp"

namespace vexel_svg::contour {
namespace {

using core::dot;

int wrap(long long i, int n) { return static_cast<int>(core::pmod(i, static_cast<long long>(n))); }

}  // namespace

// Needs n + 1 cumulative lengths in s, the last being the loop's full length. The samples are
// gathered outwards from the corner, so position 0 is the nearest one and the returned k counts
// those belonging to the rounding.
std::optional<FlankFit> _flank(const core::Polyline& P, const std::vector<double>& s, int c,
                               int step, double reach, int stop, double tol) {
  const int n = static_cast<int>(P.size());
  const double total = s[n];
  std::vector<int> idx;
  std::vector<double> dist;
  int j = c;
  for (int it = 0; it < stop; ++it) {
    j = wrap(static_cast<long long>(j) + step, n);
    // Multiplying by the step makes distance grow in the walking direction, and the modulo carries
    // it across the seam. On a loop of length 100, walking back from 5 to 95 gives -90, which
    // becomes 10.
    const double d = core::pmod((s[j] - s[c]) * step, total);
    if (d > reach) break;
    idx.push_back(j);
    dist.push_back(d);
  }
  if (idx.size() < 6) return std::nullopt;

  core::Polyline outer;
  std::vector<std::size_t> outer_pos;
  // The first fit uses the far half alone, because samples near the corner may belong to the
  // rounding and would tilt the line.
  for (std::size_t q = 0; q < idx.size(); ++q)
    if (dist[q] >= 0.5 * dist.back()) {
      outer.push_back(P[idx[q]]);
      outer_pos.push_back(q);
    }
  if (outer.size() < 4) return std::nullopt;

  auto [cen, u] = _line_fit(outer);
  std::vector<double> off(idx.size());
  for (std::size_t q = 0; q < idx.size(); ++q) {
    const core::Point d = P[idx[q]] - cen;
    off[q] = std::abs(d.x * -u.y + d.y * u.x);
  }
  for (std::size_t q : outer_pos)
    if (off[q] > tol) return std::nullopt;
  // Only the points nearest the corner (the rounding) may stray from the flank's line.
  std::size_t k = 0;
  while (off[k] > tol) ++k;  // the outer points are on the line, so this stops
  for (std::size_t q = k; q < idx.size(); ++q)
    if (off[q] > tol) return std::nullopt;

  core::Polyline pts;
  for (std::size_t q = k; q < idx.size(); ++q) pts.push_back(P[idx[q]]);
  // With the rounding identified, the line is fitted again to the whole straight part for a
  // steadier direction.
  std::tie(cen, u) = _line_fit(pts);
  // The direction must point away from the corner, since the angle test in sharpen_corners relies
  // on it.
  if (dot(P[idx.back()] - P[idx.front()], u) < 0) u = -1.0 * u;

  const core::Point chord = pts.back() - pts.front();
  const double clen = std::hypot(chord.x, chord.y);
  if (clen > 1e-9) {
    std::vector<double> mid;
    const std::size_t L = pts.size();
    for (std::size_t q = L / 4; q <= 3 * L / 4 && q < L; ++q) {
      const core::Point d = pts[q] - pts.front();
      mid.push_back((d.x * -chord.y + d.y * chord.x) / clen);
    }
    const double bend = std::abs(core::median(mid));
    // A bowed run whose radius (from chord and bow) is under twice the reach is a curve.
    if (bend > 0.15 && clen * clen / (8.0 * bend) < 2.0 * reach) return std::nullopt;
  }
  return FlankFit{cen, u, static_cast<int>(k)};
}

std::map<int, CornerFix> sharpen_corners(const core::Polyline& P, const std::vector<int>& corners,
                                         double window, double min_angle, double tol,
                                         double radius) {
  const int n = static_cast<int>(P.size());
  std::map<int, CornerFix> out;
  if (radius <= 0 || corners.empty() || n < 8) return out;
  // The extra entry holds the closing edge, so distances can wrap around the loop.
  std::vector<double> s(n + 1, 0.0);
  for (int i = 1; i <= n; ++i) {
    const core::Point d = P[i % n] - P[i - 1];
    s[i] = s[i - 1] + std::hypot(d.x, d.y);
  }
  const double total = s[n];
  if (!(total > 0)) return out;  // all points equal: no arc to measure along
  const double reach = 2.0 * window;
  const double depth_max = std::max(2.0 * tol, 0.2 * radius);
  const double cos_max = std::cos(15.0 * std::numbers::pi / 180.0);
  // Both flank directions leave the corner, so a straight outline gives a cosine of -1 and a
  // narrow spike one near 1. With a min_angle of 30 degrees, in radians here, openings wider than
  // 150 degrees are rejected, as are those under 15.
  const double cos_min = std::cos(std::numbers::pi - min_angle);
  const int m = static_cast<int>(corners.size());

  for (int pos = 0; pos < m; ++pos) {
    const int c = corners[pos];
    const int prev_c = corners[wrap(pos - 1, m)], next_c = corners[wrap(pos + 1, m)];
    const int back = m >= 2 ? wrap(c - prev_c, n) : n;
    const int fwd = m >= 2 ? wrap(next_c - c, n) : n;
    double gA = core::pmod(s[c] - s[prev_c], total);
    // A lone corner is its own neighbour, at distance 0, which here means once around the loop.
    if (gA == 0) gA = total;
    double gB = core::pmod(s[next_c] - s[c], total);
    if (gB == 0) gB = total;
    // Stopping at four fifths of the way, in both length and sample count, keeps a flank clear of
    // the neighbouring corner's rounding.
    const auto A = _flank(P, s, c, -1, std::min(reach, 0.8 * gA), std::max(1, 4 * back / 5), tol);
    const auto B = _flank(P, s, c, +1, std::min(reach, 0.8 * gB), std::max(1, 4 * fwd / 5), tol);
    if (!A || !B) continue;
    const double cosang = dot(A->u, B->u);
    if (cosang > cos_max || cosang < cos_min) continue;
    const double den = cross(A->u, B->u);
    if (std::abs(den) < 1e-9) continue;
    // Solves for the point on A's line that also lies on B's. Near-parallel lines were skipped
    // above, as den would be close to 0.
    const double t = cross(B->cen - A->cen, B->u) / den;
    const core::Point x = A->cen + t * A->u;
    if (std::hypot(x.x - P[c].x, x.y - P[c].y) > radius) continue;
    const int ka = A->k, kb = B->k;
    const double arc = core::pmod(s[c] - s[wrap(c - ka, n)], total) +
                       core::pmod(s[wrap(c + kb, n)] - s[c], total);
    if (arc > SHARPEN_ARC * radius) continue;
    // These are the first samples kept on either side; the new outline runs from pa to x to pb.
    const core::Point pa = P[wrap(c - ka - 1, n)], pb = P[wrap(c + kb + 1, n)];
    core::Polyline gone;
    for (int i = -ka; i <= kb; ++i) gone.push_back(P[wrap(c + i, n)]);
    const std::vector<double> da = _seg_dist(gone, pa, x), db = _seg_dist(gone, x, pb);
    double depth = 0.0;
    // Each dropped sample counts with its distance to the nearer new edge, and the largest of
    // these is how far the outline would move.
    for (std::size_t q = 0; q < gone.size(); ++q) depth = std::max(depth, std::min(da[q], db[q]));
    if (depth > depth_max) continue;
    out[c] = CornerFix{x, ka, kb};
  }
  return out;
}

}  // namespace vexel_svg::contour
