/*
 * Fits a cubic to an open run and, when it misses the tolerance, turns too far or adds an S-bend,
 * cuts the run and fits both parts. fit_open and _split_at call each other for this, with depth
 * bounding the recursion. _single alternates between handle lengths from _generate and parameters
 * from _reparam, keeping the best fit by _max_err. End tangents are unit vectors pointing into the
 * run, and both parts share the split point and its tangent line, so neighbouring cubics join
 * without a gap or a kink.
 */
#include "vexel_svg/contour/fit_open.hpp"
#include "vexel_svg/contour/fit_open_detail.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "vexel_svg/contour/curve.hpp"
#include "vexel_svg/contour/curve_detail.hpp"

namespace vexel_svg::contour {
namespace {

// `num` values from `start` to `stop`, both included, spaced as the array library spaces them
// (start + i * step, the last value set to `stop` exactly).
std::vector<double> linspace(double start, double stop, int num) {
  std::vector<double> v(static_cast<std::size_t>(std::max(num, 0)));
  // A single value has no step; the division below would be by zero.
  if (num == 1) {
    v[0] = start;
    return v;
  }
  const double step = (stop - start) / (num - 1);
  for (int i = 0; i < num; ++i) v[i] = i * step + start;
  if (num > 1) v[num - 1] = stop;
  return v;
}

using core::dot;
using core::norm;

// Number of values of the non-decreasing `s` strictly below `v` (a lower-bound bisection).
int count_below(const std::vector<double>& s, double v) {
  return static_cast<int>(std::lower_bound(s.begin(), s.end(), v) - s.begin());
}

// Index b is included, so slices 0..split and split..n-1 both hold the split point.
core::Polyline slice(const core::Polyline& P, int a, int b) {
  return core::Polyline(P.begin() + a, P.begin() + b + 1);
}

}  // namespace

// Fits `P` split at index `split` (clamped to 2 .. n-3, or 1 for n = 4) with a shared tangent
// from the chord of the points within `tan_span` arc length around the split. n >= 4.
static std::vector<core::Bez> _split_at(const core::Polyline& P, int split, core::Point t1,
                                        core::Point t2, double err, double max_turn,
                                        double tan_span, int depth);

// (largest distance of P[i] from the curve at u[i], first index where it occurs).
static std::pair<double, int> _max_err(const core::Polyline& P, const core::Bez& bez,
                                       const std::vector<double>& u);

std::vector<core::Bez> fit_open(const core::Polyline& P, core::Point t1, core::Point t2,
                                double err, double max_turn, double tan_span, int depth) {
  const int n = static_cast<int>(P.size());
  const core::Point p0 = P.front(), p3 = P.back();
  // This exit ends the recursion without an error check, so its cubic may miss the points by more
  // than err. Handles are a third of the chord, which gives evenly paced travel when the tangents
  // lie along it.
  if (n <= 3 || depth > 24) {
    const double h = norm(p3 - p0) / 3.0;
    return {core::Bez{p0, p0 + h * t1, p3 + h * t2, p3}};
  }
  const double data_turn = _turn_profile(P).back();
  const bool convex = _is_convex(P);
  OpenFit fit = _single(P, t1, t2);
  // The cubic may exceed the limit by 5 %: a max_turn of 1.5 accepts up to 1.575.
  const bool fits_turn = max_turn <= 0 || _turn(fit.bez) <= max_turn * 1.05;
  // An S-bend is refused only on a run that itself turns one way.
  const bool clean = !(convex && _has_inflection(fit.bez));
  if (fits_turn && clean && fit.e <= err) return {fit.bez};
  // If the points themselves turn too far, a cut at half the turning shares the bend between both
  // parts. With a limit of 1.5 this starts above 1.65; otherwise the cut falls at the
  // worst-fitting point.
  if (max_turn > 0 && data_turn > max_turn * 1.1)
    return _split_at(P, _half_turn_index(P), t1, t2, err, max_turn, tan_span, depth);
  int split = fit.split;
  // Close enough but S-shaped: the worst point says nothing about where the bend is.
  if (fit.e <= err && !clean) split = n / 2;
  return _split_at(P, split, t1, t2, err, max_turn, tan_span, depth);
}

static std::vector<core::Bez> _split_at(const core::Polyline& P, int split, core::Point t1,
                                        core::Point t2, double err, double max_turn,
                                        double tan_span, int depth) {
  const int n = static_cast<int>(P.size());
  // From five points up, both parts keep at least three points. Each part is also shorter than P,
  // so the recursion makes progress. For n = 10 the split stays within 2..7.
  split = std::min(std::max(split, 2), n - 3);
  const std::vector<double> s = _arc(P);
  const double sa = s[split];
  int lo = count_below(s, sa - tan_span);
  int hi = count_below(s, sa + tan_span);
  // Forces the chord to reach at least one point to either side of the split, even where points
  // lie farther apart than tan_span.
  lo = std::max(0, std::min(lo, split - 1));
  hi = std::min(n - 1, std::max(hi, split + 1));
  // The chord runs from the later point to the earlier one, so tc points back into the left part,
  // as its end tangent must. If the chord has no length, the split's direct neighbours are tried,
  // then the reverse of the start tangent.
  std::optional<core::Point> tc = _unit(P[lo] - P[hi]);
  if (!tc) tc = _unit(P[split - 1] - P[split + 1]);
  if (!tc) tc = core::Point{-t1.x, -t1.y};
  std::vector<core::Bez> out =
      fit_open(slice(P, 0, split), t1, *tc, err, max_turn, tan_span, depth + 1);
  // The right part begins at the split, so its inward tangent is the opposite of the left part's.
  const std::vector<core::Bez> right =
      fit_open(slice(P, split, n - 1), -1.0 * *tc, t2, err, max_turn, tan_span, depth + 1);
  out.insert(out.end(), right.begin(), right.end());
  return out;
}

OpenFit _single(const core::Polyline& P, core::Point t1, core::Point t2) {
  const int n = static_cast<int>(P.size());
  std::vector<double> u = _arc(P);
  // Parameters start as shares of the arc length; a run whose points all coincide has none and
  // gets even steps instead.
  if (u.back() > 0) {
    const double total = u.back();
    for (double& v : u) v /= total;
  } else {
    u = linspace(0.0, 1.0, n);
  }
  OpenFit best;
  best.bez = _generate(P, u, P.front(), P.back(), t1, t2);
  std::tie(best.e, best.split) = _max_err(P, best.bez, u);
  for (int pass = 0; pass < 8; ++pass) {
    u = _reparam(P, best.bez, u);
    const core::Bez nb = _generate(P, u, P.front(), P.back(), t1, t2);
    const auto [ne, nsplit] = _max_err(P, nb, u);
    // Stops once a pass gains no more than 0.0001. The new fit is dropped then, so a worse pass
    // cannot replace the best one.
    if (ne >= best.e - 1e-4) break;
    best = OpenFit{nb, ne, nsplit};
  }
  return best;
}

core::Bez _generate(const core::Polyline& P, const std::vector<double>& u, core::Point p0,
                    core::Point p3, core::Point t1, core::Point t2) {
  core::HandleSums sums;
  for (std::size_t i = 0; i < P.size(); ++i) {
    const double t = u[i], m = 1.0 - t;
    const double b0 = m * m * m, b1 = 3 * m * m * t, b2 = 3 * m * t * t, b3 = t * t * t;
    // With the inner control points written as end point plus length times tangent, the parts
    // depending on p0 and p3 are known. Subtracting them leaves a residual linear in the two
    // handle lengths.
    sums.add(b1 * t1, b2 * t2, P[i] - (b0 + b1) * p0 - (b2 + b3) * p3);
  }
  const double seg = norm(p3 - p0);
  double al1 = seg / 3.0, al2 = seg / 3.0;
  if (const auto a = sums.solve()) {
    const auto [a_1, a_2] = *a;
    // Both lengths come from the solution or neither: half a solution bends the cubic wrongly.
    if (a_1 > 1e-6 * seg && a_2 > 1e-6 * seg) {
      al1 = a_1;
      al2 = a_2;
    }
  }
  return core::Bez{p0, p0 + al1 * t1, p3 + al2 * t2, p3};
}

std::vector<double> _reparam(const core::Polyline& P, const core::Bez& bez,
                             const std::vector<double>& u) {
  const std::vector<core::Point> pt = core::bez(bez, u), d1 = bez_d1(bez, u), d2 = bez_d2(bez, u);
  std::vector<double> u2 = u;
  for (std::size_t i = 0; i < u2.size(); ++i) {
    const core::Point diff = pt[i] - P[i];
    const double num = dot(diff, d1[i]);
    const double den = dot(d1[i], d1[i]) + dot(diff, d2[i]);
    // One Newton step towards the parameter where the offset is perpendicular to the curve; where
    // the denominator vanishes, the old parameter stays.
    if (std::abs(den) > 1e-12) u2[i] = u[i] - num / den;
    u2[i] = std::clamp(u2[i], 0.0, 1.0);
  }
  if (u2.empty()) return u2;
  // The cubic's ends lie exactly on the first and last points, so their parameters are pinned. The
  // running maximum keeps the rest in order: 0.4 followed by 0.35 becomes 0.4 twice.
  u2.front() = 0.0;
  u2.back() = 1.0;
  for (std::size_t i = 1; i < u2.size(); ++i) u2[i] = std::max(u2[i], u2[i - 1]);
  return u2;
}

static std::pair<double, int> _max_err(const core::Polyline& P, const core::Bez& bez,
                                       const std::vector<double>& u) {
  const std::vector<core::Point> pt = core::bez(bez, u);
  // Starting below zero lets even a perfect first point register; the strict comparison keeps the
  // first of equal distances.
  double worst = -1.0;
  int at = 0;
  for (std::size_t i = 0; i < pt.size(); ++i) {
    const double d = norm(pt[i] - P[i]);
    if (d > worst) {
      worst = d;
      at = static_cast<int>(i);
    }
  }
  return {std::max(worst, 0.0), at};
}

bool _is_convex(const core::Polyline& P) {
  double net = 0.0, tot = 0.0;
  for (std::size_t i = 0; i + 2 < P.size(); ++i) {
    const core::Point a = P[i + 1] - P[i], b = P[i + 2] - P[i + 1];
    const double ang = std::atan2(a.x * b.y - a.y * b.x, dot(a, b));
    net += ang;
    tot += std::abs(ang);
  }
  if (tot < 1e-9) return true;
  // Turns of 1.0 and -0.05 give 0.95 of 1.05, about 0.90, and count as one-way; 1.0 and -0.2 give
  // about 0.67 and do not.
  return std::abs(net) >= 0.85 * tot;
}

bool _has_inflection(const core::Bez& bez) {
  const std::vector<double> t = linspace(0.02, 0.98, 25);
  const std::vector<core::Point> d1 = bez_d1(bez, t), d2 = bez_d2(bez, t);
  std::vector<double> k(t.size());
  double scale = 0.0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // The cross product carries the sign of the curvature, so values of both signs mean the curve
    // bends both ways.
    k[i] = d1[i].x * d2[i].y - d1[i].y * d2[i].x;
    scale = std::max(scale, std::abs(k[i]));
  }
  if (scale <= 1e-12) return false;
  bool any = false;
  double lo = 0.0, hi = 0.0;
  for (double v : k) {
    // Values within 2 % of the largest count as flat, so rounding noise on a nearly straight
    // stretch cannot pass for an inflection.
    if (std::abs(v) <= 0.02 * scale) continue;
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  }
  return any && lo < 0 && hi > 0;
}

std::optional<core::Point> _tangent_at_start(const core::Polyline& P,
                                             const std::vector<double>& s, double span) {
  const int n = static_cast<int>(P.size());
  // Looks at most half the run ahead, so on a short run the far end does not dominate the start
  // direction.
  const double target = std::min(span, s.back() * 0.5);
  const int k = std::max(1, std::min(count_below(s, target), n - 1));
  return _unit(P[k] - P[0]);
}

}  // namespace vexel_svg::contour
