#include "vexel_svg/pipeline/simplify.hpp"
#include "vexel_svg/pipeline/simplify_detail.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "core/errors.hpp"
#include "vexel_svg/fair/fair.hpp"

namespace vexel_svg::tracer {

using core::Point;
using core::Segment;
using core::turning;
using fair::_unit;
using fair::_unit_rows;
using fair::BZ_SAMPLES;
using fair::TURN_SAMPLES;

namespace {


constexpr std::array<double, 1> ZERO{0.0};

using core::dot;

}  // namespace

std::optional<Segment> _fit_run(const Point& start, const std::vector<Segment>& segs,
                                double max_err, std::optional<double> max_angle,
                                std::optional<double> max_turn) {
  if (segs.empty()) throw core::ValueError("_fit_run needs at least one segment");
  for (const Segment& s : segs)
    if (!s.is_cubic()) throw core::ValueError("_fit_run fits cubic segments only");

  // 1. Samples of the run: its start, then 8 points per segment (the last its end point), and,
  //    for the angle guard, the run's own derivatives at the same samples.
  const Point p0 = start;
  std::vector<Point> pts{p0};
  std::vector<Point> tans;
  Point cur = p0;
  for (size_t idx = 0; idx < segs.size(); ++idx) {
    const Segment& s = segs[idx];
    std::vector<Point> row = core::bez({cur, s.c1, s.c2, s.p}, BZ_SAMPLES, core::Cubes::pow);
    pts.insert(pts.end(), row.begin(), row.end());
    if (max_angle) {
      if (idx == 0) tans.push_back(core::bez_d1({cur, s.c1, s.c2, s.p}, ZERO)[0]);
      std::vector<Point> d = core::bez_d1({cur, s.c1, s.c2, s.p}, BZ_SAMPLES);
      tans.insert(tans.end(), d.begin(), d.end());
    }
    cur = s.p;
  }
  const Point p3 = cur;
  const size_t N = pts.size();

  // 2. End tangents from the run's own outer handles, the inner handle standing in for a
  //    handle that sits on its end point.
  const Segment& first = segs.front();
  const Segment& last = segs.back();
  std::optional<Point> t0 = _unit(first.c1 - p0);
  if (!t0) t0 = _unit(first.c2 - p0);
  std::optional<Point> t1 = _unit(last.c2 - p3);
  if (!t1) t1 = _unit(last.c1 - p3);
  if (!t0 || !t1) return std::nullopt;

  // 3. Chord-length parameters.
  std::vector<double> u(N, 0.0);
  double total = 0.0;
  for (size_t i = 1; i < N; ++i) {
    total += std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
    u[i] = total;
  }
  if (total < 1e-9) return std::nullopt;
  for (size_t i = 1; i < N; ++i) u[i] /= total;

  // 4. Least-squares handle lengths along the fixed tangents, then one Newton step on every
  //    sample parameter; four rounds.
  const double chord = std::hypot(p3.x - p0.x, p3.y - p0.y);
  const double floor_len = 1e-6 * std::max(chord, 1.0);
  Point c1, c2;
  for (int it = 0; it < 4; ++it) {
    core::HandleSums sums;
    for (size_t i = 0; i < N; ++i) {
      double mt = 1.0 - u[i];
      double b0 = mt * mt * mt, b1 = 3 * mt * mt * u[i], b2 = 3 * mt * u[i] * u[i],
             b3 = u[i] * u[i] * u[i];
      sums.add(b1 * *t0, b2 * *t1, pts[i] - (b0 + b1) * p0 - (b2 + b3) * p3);
    }
    double al1 = chord / 3.0, al2 = chord / 3.0;
    if (const auto a = sums.solve()) std::tie(al1, al2) = *a;
    // A collapsed or reversed handle means the run is no single cubic with these tangents.
    if (al1 < floor_len || al2 < floor_len) return std::nullopt;
    c1 = p0 + al1 * *t0;
    c2 = p3 + al2 * *t1;

    std::vector<Point> B = core::bez({p0, c1, c2, p3}, u, core::Cubes::pow);
    std::vector<Point> D1 = core::bez_d1({p0, c1, c2, p3}, u);
    std::vector<Point> D2 = core::bez_d2({p0, c1, c2, p3}, u);
    for (size_t i = 0; i < N; ++i) {
      Point diff = B[i] - pts[i];
      double num = dot(diff, D1[i]);
      double den = dot(D1[i], D1[i]) + dot(diff, D2[i]);
      if (std::fabs(den) > 1e-12) u[i] -= num / den;
      u[i] = std::clamp(u[i], 0.0, 1.0);
    }
    u.front() = 0.0;
    u.back() = 1.0;
  }

  // 5. Error bound: each sample against the fitted curve at its own parameter.
  std::vector<Point> B = core::bez({p0, c1, c2, p3}, u, core::Cubes::pow);
  double err = 0.0;
  for (size_t i = 0; i < N; ++i)
    err = std::max(err, std::hypot(B[i].x - pts[i].x, B[i].y - pts[i].y));
  if (err > max_err) return std::nullopt;

  // 6. Turning guard; a curve with a cusp among the samples has no measurable turning.
  if (max_turn) {
    fair::UnitRows ft = _unit_rows(core::bez_d1({p0, c1, c2, p3}, TURN_SAMPLES));
    if (std::all_of(ft.ok.begin(), ft.ok.end(), [](bool b) { return b; }) &&
        turning(ft.out) > *max_turn)
      return std::nullopt;
  }

  // 7. Tangent-angle guard over the samples where both tangents have a direction.
  if (max_angle) {
    fair::UnitRows orig = _unit_rows(tans);
    fair::UnitRows fit = _unit_rows(core::bez_d1({p0, c1, c2, p3}, u));
    double worst = -1.0;
    for (size_t i = 0; i < N; ++i)
      if (orig.ok[i] && fit.ok[i])
        worst = std::max(worst, std::acos(std::clamp(dot(orig.out[i], fit.out[i]), -1.0, 1.0)));
    if (worst > *max_angle) return std::nullopt;
  }

  return Segment::cubic(c1, c2, p3);
}

std::vector<core::Subpath> simplify_subpaths(const std::vector<core::Subpath>& subpaths,
                                             double max_err, int max_run,
                                             std::optional<double> max_angle_deg,
                                             std::optional<double> max_turn_deg) {
  if (max_err <= 0) return subpaths;
  const double rad = M_PI / 180.0;
  std::optional<double> max_angle, max_turn;
  if (max_angle_deg) max_angle = *max_angle_deg * rad;
  if (max_turn_deg) max_turn = *max_turn_deg * rad;

  std::vector<core::Subpath> out;
  out.reserve(subpaths.size());
  for (const core::Subpath& sp : subpaths) {
    const std::vector<Segment>& segs = sp.segs;
    const size_t n = segs.size();
    core::Subpath res{sp.start, {}};
    Point cur = sp.start;
    size_t i = 0;
    while (i < n) {
      const Segment& s = segs[i];
      if (!s.is_cubic()) {
        res.segs.push_back(s);
        cur = s.end();
        ++i;
        continue;
      }
      Segment best = s;
      size_t j = i;
      std::vector<Segment> run{s};
      for (size_t k = i + 1; k < n && segs[k].is_cubic() && static_cast<long>(k - i) < max_run;
           ++k) {
        run.push_back(segs[k]);
        std::optional<Segment> fit = _fit_run(cur, run, max_err, max_angle, max_turn);
        if (!fit) break;
        best = *fit;
        j = k;
      }
      res.segs.push_back(best);
      cur = best.end();
      i = j + 1;
    }
    out.push_back(std::move(res));
  }
  return out;
}

}  // namespace vexel_svg::tracer
