/*
 * Chooses corners on the unsmoothed outline, and that choice splits the work in two. Without
 * corners the loop is smoothed as a ring and tried as a circle, then as straight runs joined by
 * _assemble, then as one open fit that returns to its start. With corners the outline is cut at
 * each of them and the pieces are smoothed separately, so no smoothing runs across a corner.
 * Segments carry no start point, so consecutive pieces must share their corner or apex. Every
 * returned subpath goes through clean_segments.
 */
#include "vexel_svg/contour/fit_loop.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/filters.hpp"
#include "core/numbers.hpp"
#include "core/stats.hpp"
#include "vexel_svg/contour/arcs.hpp"
#include "vexel_svg/contour/assemble.hpp"
#include "vexel_svg/contour/clean.hpp"
#include "vexel_svg/contour/corner_select_detail.hpp"
#include "vexel_svg/contour/corners.hpp"
#include "vexel_svg/contour/curve.hpp"
#include "vexel_svg/contour/curve_detail.hpp"
#include "vexel_svg/contour/emit.hpp"
#include "vexel_svg/contour/fit_open.hpp"
#include "vexel_svg/contour/flats.hpp"
#include "vexel_svg/contour/lines.hpp"
#include "vexel_svg/contour/smooth.hpp"

namespace vexel_svg::contour {

namespace {

double dist(core::Point a, core::Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The loop rotated so that point `first` comes first.
core::Polyline rotated(const core::Polyline& P, size_t first) {
  core::Polyline R(P.begin() + static_cast<std::ptrdiff_t>(first), P.end());
  R.insert(R.end(), P.begin(), P.begin() + static_cast<std::ptrdiff_t>(first));
  return R;
}

// Repeats the first point at the end, so that functions for open runs also see the closing edge.
core::Polyline closed_copy(core::Polyline R) {
  R.push_back(R.front());
  return R;
}

}  // namespace

std::optional<core::Subpath> fit_loop(const core::Polyline& P_in, const LoopFitSettings& s) {
  const double err = s.err, max_turn = s.max_turn, corner_window = s.corner_window;
  const double corner_angle = s.corner_angle, corner_conc = s.corner_conc;
  const double curve_sigma = s.curve_sigma, line_len = s.line_len, line_band = s.line_band;
  const double line_dev = s.line_dev, detect_sigma = s.detect_sigma, arc_tol = s.arc_tol;
  const double line_radius = s.line_radius, min_seg = s.min_seg, sharpen = s.sharpen;
  const double unshrink = s.unshrink;
  const bool small_loops = s.small_loops;
  const size_t n = P_in.size();
  if (n == 0) return std::nullopt;  // nothing to fit
  const double tan_span = std::max(1.0, corner_window / 3.0);
  // An err of 0.5 allows handles 0.04 off the chord; below 0.25 the floor of 0.02 takes over.
  const double eps_line = std::max(0.02, err * 0.08);
  std::vector<double> edges(n);
  for (size_t i = 0; i < n; ++i) edges[i] = dist(P_in[i], P_in[(i + 1) % n]);
  // The floor keeps the divisions by spacing finite when all points coincide.
  const double spacing = std::max(1e-06, core::mean(edges));
  // Smoothing counts in points: a curve_sigma of 2 pixels at spacing 0.5 becomes 4 points.
  double sig_pts = curve_sigma / spacing;

  auto lines_in = [&](const core::Polyline& piece, bool closed) -> std::vector<LineRun> {
    if (line_len <= 0.0) return {};
    const auto runs = find_lines(piece, spacing, line_len, line_band, line_dev, detect_sigma, line_radius);
    return drop_flat_spots(piece, runs, closed, line_len, arc_tol);
  };
  auto finish = [&](core::Point start, const std::vector<core::Segment>& segs) {
    return clean_segments(start, segs, min_seg, true);
  };

  CornerChoice choice = _corners_and_fixes(P_in, corner_window, corner_angle, corner_conc, err, sharpen);
  std::vector<int>& corners = choice.corners;
  std::map<int, CornerFix>& fix = choice.fixes;
  if (small_loops && corners.empty() && corner_angle > 0.0) {
    // A small loop that is not round may still have corners at a finer window.
    const double length = spacing * static_cast<double>(n);
    const CircleFit fit = fit_circle(P_in);
    // With a corner window of 4, loops under 48 pixels qualify; at a fitted radius of 5 the radial
    // error must exceed 0.4. A 40-pixel loop is then searched with a window of 2.5, short enough
    // to pass find_corners' minimum of six windows.
    if (length < SMALL_LOOP_LEN * corner_window && fit.res > ROUND_SHARE * fit.r) {
      corners = find_corners(P_in, length / 16.0, corner_angle, corner_conc);
      fix.clear();
    }
  }

  if (corners.empty()) {
    // A loop of 48 points gets a width of at most 2 points, so a small dot is not smoothed away.
    if (small_loops) sig_pts = std::min(sig_pts, static_cast<double>(n) / SMALL_LOOP_SHARE);
    const core::Polyline P = smooth_closed(P_in, sig_pts, unshrink);

    if (arc_tol > 0.0) {
      const CircleFit fit = fit_circle(P);
      // Smoothing can make a small loop rounder than it was, so its raw points must pass as well.
      const bool round_raw = !small_loops || fit_circle(P_in).res <= ROUND_SHARE * fit.r;
      std::vector<double> xs, ys;
      for (const auto& p : P) {
        xs.push_back(p.x);
        ys.push_back(p.y);
      }
      const core::Point centroid{core::mean(xs), core::mean(ys)};
      // The centroid test refuses a circle whose points gather on one side: at radius 8 and a
      // small arc_tol, the centre may be at most 2 pixels from the centroid.
      if (fit.res <= arc_tol && fit.r > 0.5 && round_raw &&
          dist(fit.c, centroid) <= std::max(arc_tol, 0.25 * fit.r)) {
        const core::Point start = fit.c + core::Point{fit.r, 0.0};
        // The outline point nearest the circle's start shows, through its two neighbours, whether
        // the loop passes there with y rising or falling.
        size_t i = 0;
        for (size_t k = 1; k < n; ++k)
          if (dist(P[k], start) < dist(P[i], start)) i = k;
        const core::Point travel = P[(i + 1) % n] - P[(i + n - 1) % n];
        // The full turn runs the loop's own way round.
        const core::Point t{0.0, travel.y >= 0.0 ? 1.0 : -1.0};
        return finish(start, _emit(arc_cubics(fit.c, fit.r, start, start, t), eps_line));
      }
    }

    // Open the loop where it bends most, so a seam falls where the outline turns anyway.
    std::vector<double> bend(n);
    for (size_t i = 0; i < n; ++i) {
      const core::Point d_prev = P[i] - P[(i + n - 1) % n];
      const core::Point d_next = P[(i + 1) % n] - P[i];
      bend[i] = std::abs(std::atan2(cross(d_prev, d_next), d_prev.x * d_next.x + d_prev.y * d_next.y));
    }
    // Averaging over about three tangent spans favours a real bend over one noisy vertex; a span
    // of 2 at spacing 1 gives 6 points.
    const int w = std::max(3, core::to_int(3.0 * tan_span / spacing));
    const std::vector<double> smoothed = core::uniform_filter1d(bend, w, core::Border::Wrap);
    const core::Polyline R = rotated(P, core::argmax(smoothed));
    const core::Polyline Q = closed_copy(R);
    const std::vector<LineRun> lines = lines_in(Q, true);

    if (!lines.empty()) {
      // Re-open at the start of the first run, so the closed assembly starts on a straight edge.
      const int i0 = lines.front().i0;
      // Rotates R rather than Q, whose repeated closing point would otherwise end up inside the
      // loop.
      const core::Polyline Q2 = closed_copy(rotated(R, static_cast<size_t>(i0)));
      std::vector<LineRun> lines2;
      // Run indices must follow the rotation: with i0 = 12, a run 40..60 becomes 28..48, while its
      // line stays unchanged.
      for (const auto& r : lines) lines2.push_back({r.i0 - i0, r.i1 - i0, r.a, r.b, r.u});
      const core::Subpath sp = _assemble(Q2, lines2, true, err, max_turn, tan_span, eps_line, arc_tol);
      return finish(sp.start, sp.segs);
    }

    const std::vector<double> s = _arc(Q);
    size_t j = 0;
    while (j < s.size() && s[j] < tan_span) ++j;
    const size_t k = std::max<size_t>(1, j);
    // Q[n] equals Q[0], so Q[n - k] lies k points before the seam and the chord spans it evenly.
    // When the loop is too short for two separate points, the first edge gives the direction.
    const auto t = n > 2 * k ? _unit(Q[k] - Q[n - k]) : _unit(Q[1] - Q[0]);
    if (!t) return std::nullopt;
    // Both end tangents point into the run, so opposite vectors make the curve pass through the
    // seam without a kink.
    return finish(Q[0], _emit(fit_open(Q, *t, core::Point{-t->x, -t->y}, err, max_turn, tan_span), eps_line));
  }

  // Loop with corners: cut at every corner and fit each piece between two of them.
  const size_t c0 = static_cast<size_t>(corners.front());
  // Renumbers a corner for the rotated loop: with n = 100 and c0 = 90, corner 90 becomes 0 and 95
  // becomes 5.
  auto key = [&](int c) { return static_cast<int>(core::pmod(static_cast<long long>(c) - static_cast<long long>(c0), static_cast<long long>(n))); };
  std::map<int, CornerFix> fix_r;
  for (const auto& [c, f] : fix) fix_r.emplace(key(c), f);
  std::vector<int> cs;
  for (int c : corners) cs.push_back(key(c));
  // Index n is the first corner again and closes the last piece; with a single corner the one
  // piece is the whole loop.
  cs.push_back(static_cast<int>(n));
  const core::Polyline Q = closed_copy(rotated(P_in, c0));
  auto fix_at = [&](int c) -> const CornerFix* {
    const auto it = fix_r.find(c);
    return it == fix_r.end() ? nullptr : &it->second;
  };

  std::vector<core::Segment> segs;
  for (size_t p = 0; p + 1 < cs.size(); ++p) {
    const int a = cs[p], b = cs[p + 1];
    const CornerFix* fa = fix_at(a);
    // The modulo turns the closing index n back into key 0, so the last piece ends on the same
    // apex the first one starts from.
    const CornerFix* fb = fix_at(static_cast<int>(static_cast<size_t>(b) % n));
    int lo = a, hi = b;
    core::Polyline raw;
    if (fa) {
      raw.push_back(fa->x);
      // The apex replaces points a through a + kb: with kb = 3, the raw piece continues at a + 4.
      // The end side mirrors this with ka. If the two cuts meet or cross, the copying loop adds
      // nothing and the apexes remain.
      lo = a + fa->kb + 1;
    }
    if (fb) hi = b - (fb->ka + 1);
    for (int q = lo; q <= hi; ++q) raw.push_back(Q[static_cast<size_t>(q)]);
    if (fb) raw.push_back(fb->x);
    const core::Polyline piece = smooth_open(raw, sig_pts, unshrink);
    if (piece.size() < 2) continue;
    // Up to three points are too few for a useful curve fit, so they become a line to the last
    // point.
    if (piece.size() <= 3 || _is_straight(piece, err)) {
      segs.push_back(core::Segment::line(piece.back()));
      continue;
    }
    const core::Subpath sp =
        _assemble(piece, lines_in(piece, false), false, err, max_turn, tan_span, eps_line, arc_tol);
    segs.insert(segs.end(), sp.segs.begin(), sp.segs.end());
  }
  // The start must be the first piece's own first raw point, which is the apex when corner 0 was
  // sharpened.
  const CornerFix* f0 = fix_at(0);
  return finish(f0 ? f0->x : Q[0], segs);
}

}  // namespace vexel_svg::contour
