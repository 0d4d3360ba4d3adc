/*
 * Removes segments with short chords from a subpath in two stages. Runs of short segments that are
 * nearly straight are first merged into single lines, then a loop absorbs the remaining short ones
 * into their neighbours. The loop keeps the segment list, the junction points and the movement
 * totals in step. After each removal it steps back one segment, because the changed neighbours may
 * have a new length.
 */
#include "vexel_svg/contour/clean.hpp"
#include "vexel_svg/contour/clean_detail.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "vexel_svg/contour/curve.hpp"
#include "vexel_svg/contour/curve_detail.hpp"

namespace vexel_svg::contour {

namespace {
double dist(core::Point a, core::Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The start followed by every segment's end point: entry k is where segment k begins.
std::vector<core::Point> points(core::Point start, const std::vector<core::Segment>& segs) {
  std::vector<core::Point> pts;
  pts.reserve(segs.size() + 1);
  pts.push_back(start);
  for (const auto& s : segs) pts.push_back(s.p);
  return pts;
}
}  // namespace

core::Subpath _merge_short_runs(core::Point start, const std::vector<core::Segment>& segs_in, double min_len,
                                double tol, bool closed) {
  const size_t n = segs_in.size();
  if (n < 3) return {start, segs_in};
  std::vector<core::Point> ends = points(start, segs_in);
  std::vector<bool> shrt(n);
  for (size_t k = 0; k < n; ++k) shrt[k] = dist(ends[k], ends[k + 1]) < min_len;
  // Past this test at least one long segment exists, which the search for `last_long` relies on.
  if (std::all_of(shrt.begin(), shrt.end(), [](bool b) { return b; })) return {start, segs_in};

  std::vector<core::Segment> segs = segs_in;
  if (closed && shrt[0] && shrt[n - 1]) {
    // Bring the short run that wraps across the start to the front of the ring.
    size_t last_long = 0;
    for (size_t k = 0; k < n; ++k)
      if (!shrt[k]) last_long = k;
    // The last segment is short here, so r is at most n - 1. For five segments that are short,
    // long, short, long, short, r is 4 and the new order is 4, 0, 1, 2, 3, which puts both halves
    // of the wrapping run in front.
    const size_t r = last_long + 1;
    std::rotate(segs.begin(), segs.begin() + static_cast<std::ptrdiff_t>(r), segs.end());
    std::rotate(shrt.begin(), shrt.begin() + static_cast<std::ptrdiff_t>(r), shrt.end());
    start = ends[r];
    // The old final entry repeats the start, so it is left out and the new start is appended to
    // close the ring.
    std::vector<core::Point> e2(ends.begin() + static_cast<std::ptrdiff_t>(r), ends.begin() + static_cast<std::ptrdiff_t>(n));
    e2.insert(e2.end(), ends.begin(), ends.begin() + static_cast<std::ptrdiff_t>(r));
    e2.push_back(ends[r]);
    ends = std::move(e2);
  }

  std::vector<core::Segment> out;
  size_t k = 0;
  while (k < n) {
    if (!shrt[k]) {
      out.push_back(segs[k]);
      ++k;
      continue;
    }
    size_t j = k;
    while (j < n && shrt[j]) ++j;
    // j is one past the run, and ends[j] is where its last segment ends.
    const core::Point a = ends[k], b = ends[j];
    const double chord = dist(a, b);
    // A run that returns to its own start has no chord direction to measure against, so it is kept
    // as it is.
    if (j - k >= 2 && chord > 1e-9) {
      const core::Point u = (b - a) / chord;
      double worst = 0.0;
      // As u has unit length, the cross product is the junction's perpendicular distance from the
      // chord line.
      for (size_t i = k + 1; i < j; ++i) worst = std::max(worst, std::abs(cross(u, ends[i] - a)));
      if (worst <= tol) {
        out.push_back(core::Segment::line(b));
        k = j;
        continue;
      }
    }
    out.insert(out.end(), segs.begin() + static_cast<std::ptrdiff_t>(k), segs.begin() + static_cast<std::ptrdiff_t>(j));
    k = j;
  }
  return {start, out};
}

core::Subpath clean_segments(core::Point start, const std::vector<core::Segment>& segs, double min_len,
                             bool closed) {
  if (min_len <= 0.0 || segs.size() < 2) return {start, segs};
  const std::vector<core::Point> poly = points(start, segs);
  // This is the length of the polygon through the end points, not of the curves. A total of 120
  // caps the minimum at 5 and makes the merge tolerance 5/3.
  double total = 0.0;
  for (size_t k = 0; k + 1 < poly.size(); ++k) total += dist(poly[k], poly[k + 1]);
  // The minimum never exceeds a twenty-fourth of the outline, so small rings keep their shape.
  if (total / 24.0 < min_len) min_len = total / 24.0;

  core::Subpath sp = _merge_short_runs(start, segs, min_len, min_len / 3.0, closed);
  std::vector<core::Segment>& keep = sp.segs;
  // Entry k is the distance the end of keep[k] has been stretched so far. Each erase from `keep`
  // is matched here, or the totals would belong to the wrong segments.
  std::vector<double> moved(keep.size(), 0.0);
  std::vector<core::Point> pts = points(sp.start, keep);
  size_t i = 0;
  // Each pass either advances i or erases a segment, so the loop ends.
  while (i < keep.size() && keep.size() > 2) {
    const core::Point end_pt = keep[i].p;
    const double length = dist(pts[i], end_pt);
    if (length >= min_len) {
      ++i;
      continue;
    }
    // A ring wraps backwards to its last segment; an open chain's first segment has none before it.
    std::optional<size_t> prev_i;
    if (i > 0)
      prev_i = i - 1;
    else if (closed)
      prev_i = keep.size() - 1;
    if (!prev_i) {
      ++i;
      continue;
    }
    const size_t next_i = i + 1;
    const bool has_next = next_i < keep.size();
    const core::Segment prev = keep[*prev_i];

    if (prev.is_line() && has_next && keep[next_i].is_line()) {
      const core::Point a0 = pts[*prev_i], a1 = prev.p, b0 = end_pt, b1 = keep[next_i].p;
      const auto u = _unit(a1 - a0), v = _unit(b1 - b0);
      // The sine limit of 0.17, about 10 degrees, rules out nearly parallel lines, whose crossing
      // is ill-defined and may lie far away.
      if (u && v && std::abs(cross(*u, *v)) > 0.17) {
        // Solves a0 + t*u = b0 + s*v by crossing both sides with v. A line from (0,0) to (10,0), a
        // short step to (11,1) and a line up to (11,20) give t = 11, so the corner becomes (11,0).
        const double t = cross(b0 - a0, *v) / cross(*u, *v);
        const core::Point x = a0 + t * *u;
        const double reach = 4.0 * min_len + length;
        if (dist(x, a1) <= reach && dist(x, b0) <= reach) {
          keep[*prev_i] = core::Segment::line(x);
          // For segment 0 the predecessor is the ring's last segment, whose end is also the start,
          // so both must move together.
          if (i == 0) sp.start = x;
          keep.erase(keep.begin() + static_cast<std::ptrdiff_t>(i));
          moved.erase(moved.begin() + static_cast<std::ptrdiff_t>(i));
          pts = points(sp.start, keep);
          i = i > 0 ? i - 1 : 0;
          continue;
        }
      }
    }
    // Segment 0 of a ring is left to the stretch below, which also moves the start.
    if (prev.is_line() && has_next && i > 0) {
      // Drop the short segment; the next one begins where the line ends.
      const core::Point delta = pts[i] - end_pt;
      core::Segment& nxt = keep[next_i];
      // The cubic's start moves back by delta, and moving its first handle equally keeps the
      // starting tangent. Its second handle and end stay put.
      if (nxt.is_cubic()) nxt.c1 = nxt.c1 + delta;
      keep.erase(keep.begin() + static_cast<std::ptrdiff_t>(i));
      moved.erase(moved.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      // Stretch the segment before it over it, within the movement budget of its end.
      const core::Point delta = end_pt - prev.p;
      // Stretches add up as path length, not net displacement: with a minimum of 5, two moves of 3
      // make 6, so the second short segment stays.
      const double shift = moved[*prev_i] + std::hypot(delta.x, delta.y);
      if (shift > min_len) {
        ++i;
        continue;
      }
      moved[*prev_i] = shift;
      // The second handle moves with the end, which keeps a cubic's closing tangent.
      keep[*prev_i] = prev.is_cubic() ? core::Segment::cubic(prev.c1, prev.c2 + delta, end_pt)
                                      : core::Segment::line(end_pt);
      if (i == 0) sp.start = end_pt;
      keep.erase(keep.begin() + static_cast<std::ptrdiff_t>(i));
      moved.erase(moved.begin() + static_cast<std::ptrdiff_t>(i));
    }
    pts = points(sp.start, keep);
    i = i > 0 ? i - 1 : 0;
  }
  return sp;
}

}  // namespace vexel_svg::contour
