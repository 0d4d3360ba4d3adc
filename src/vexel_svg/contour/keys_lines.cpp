// Line runs: straight stretches joined across short gaps, tested for straightness and for a
// bend at both ends, their ends snapped outward onto corners on the line's extension, and
// written as corner or line keys.
#include <algorithm>
#include <cmath>

#include "core/numbers.hpp"
#include "vexel_svg/contour/lines.hpp"
#include "vexel_svg/contour/lines_detail.hpp"
#include "vexel_svg/contour/keys_detail.hpp"

namespace vexel_svg::contour::detail {
namespace {

using core::dot;

}  // namespace

std::pair<core::Point, double> KeyFitter::run_line(int s0, int s1) const {
  core::Polyline pts;
  for (int q = 0; q <= mod(s1 - s0); ++q) pts.push_back(Ps[static_cast<std::size_t>(mod(s0 + q))]);
  const auto [c, u] = _line_fit(pts);
  const core::Point v{-u.y, u.x};
  double dev = 0.0;
  for (const auto& p : pts) dev = std::max(dev, std::abs(dot(p - c, v)));
  return {u, dev};
}

bool KeyFitter::ends_in_bends(int s0, int s1) const {
  const long long e1 = s0 + mod(s1 - s0);
  return turn_between(s0 - 2 * reach, s0) >= KEY_BEND_TURN &&
         turn_between(e1, e1 + 2 * reach) >= KEY_BEND_TURN;
}

int KeyFitter::to_corner(int i, bool back, int s0, int s1) const {
  const core::Point u = run_line(s0, s1).first;
  const core::Point normal{-u.y, u.x};
  const core::Point base = Ps[static_cast<std::size_t>(s0)];
  const double reach_px = std::max(KEY_SNAP, 3.0 * sigma * KEY_COARSE) / ds;
  const double r = core::rhe(reach_px);
  const long long snap = !(r > 2.0) ? 2 : (r > 1e15 ? static_cast<long long>(1e15)
                                                     : static_cast<long long>(r));
  for (int c = 0; c < n; ++c) {
    if (!corner[static_cast<std::size_t>(c)]) continue;
    const int gap = back ? mod(i - c) : mod(c - i);
    if (gap > snap) continue;
    const int first = back ? c : i;
    bool on_line = true;
    for (int q = 0; q <= gap && on_line; ++q)
      on_line = std::abs(dot(P[static_cast<std::size_t>(mod(first + q))] - base, normal)) <= tol;
    if (on_line) return c;
  }
  return i;
}

std::vector<Run> KeyFitter::join_runs() const {
  auto joins = [&](const Run& prev, const Run& next) {
    if (!(mod(next.first - prev.second) * ds <= KEY_LINE_GAP)) return false;
    const core::Point u0 = run_line(prev.first, prev.second).first;
    const core::Point u1 = run_line(next.first, next.second).first;
    return std::acos(std::min(1.0, std::abs(dot(u0, u1)))) <= KEY_LINE_ANGLE;
  };
  std::vector<Run> merged_runs;
  for (const Run& r : lines) {
    if (!merged_runs.empty() && joins(merged_runs.back(), r))
      merged_runs.back().second = r.second;
    else
      merged_runs.push_back(r);
  }
  // The last run may continue into the first across the start of the scan.
  if (merged_runs.size() > 1 && joins(merged_runs.back(), merged_runs.front())) {
    merged_runs.front().first = merged_runs.back().first;
    merged_runs.pop_back();
  }
  return merged_runs;
}

void KeyFitter::line_runs() {
  const std::vector<Run> merged_runs = join_runs();

  std::vector<Run> kept;
  for (const auto& [s0, s1] : merged_runs) {
    const double bound = std::max(KEY_LINE_DEV, KEY_REL_TOL * mod(s1 - s0) * ds);
    if (run_line(s0, s1).second <= bound && ends_in_bends(s0, s1)) kept.push_back({s0, s1});
  }

  lines.clear();
  for (const auto& [s0, s1] : kept)
    lines.push_back({to_corner(s0, true, s0, s1), to_corner(s1, false, s0, s1)});
  // A line end is an assignment: it replaces a weaker key, and keeps a corner a corner.
  for (const auto& [a, b] : lines) {
    keys[a] = corner[static_cast<std::size_t>(a)] ? KeyKind::corner : KeyKind::line;
    keys[b] = corner[static_cast<std::size_t>(b)] ? KeyKind::corner : KeyKind::line;
  }
  line_start.clear();
  line_end.clear();
  for (const auto& [a, b] : lines) {
    line_start[a] = b;
    line_end.insert(b);
  }
}

}  // namespace vexel_svg::contour::detail
