// End tangents of spans, the one-cubic verdict on a span, and the pruning of removable keys
// that one cubic can bridge.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/stats.hpp"
#include "core/threads.hpp"
#include "vexel_svg/contour/curve.hpp"
#include "vexel_svg/contour/curve_detail.hpp"
#include "vexel_svg/contour/keys_detail.hpp"

namespace vexel_svg::contour::detail {
namespace {

// Spans to fit of one pruning round below which they are fitted on the caller's thread alone.
constexpr std::size_t PRUNE_FIT_GRAIN = 4;

}  // namespace

core::Point KeyFitter::side_tangent(int i, bool forward) const {
  const core::Point& pi = P[static_cast<std::size_t>(i)];
  const core::Point chord = forward ? P[static_cast<std::size_t>(mod(i + w))] - pi
                                    : pi - P[static_cast<std::size_t>(mod(i - w))];
  return _unit(chord).value_or(tang[static_cast<std::size_t>(i)]);
}

core::Point KeyFitter::t_out(int i) const {
  if (corner[static_cast<std::size_t>(i)] || line_start.count(i)) return side_tangent(i, true);
  return tang[static_cast<std::size_t>(i)];
}

core::Point KeyFitter::t_in(int i) const {
  if (corner[static_cast<std::size_t>(i)] || line_end.count(i)) return side_tangent(i, false);
  return tang[static_cast<std::size_t>(i)];
}

std::vector<int> KeyFitter::span_indices(long long i, long long j) const {
  std::vector<int> idx;
  idx.reserve(static_cast<std::size_t>(j - i + 1));
  for (long long q = i; q <= j; ++q) idx.push_back(mod(q));
  return idx;
}

core::Polyline KeyFitter::span_points(const std::vector<int>& idx) const {
  const core::Polyline& src = KEY_FIT_SMOOTH ? Ps : P;
  core::Polyline pts;
  pts.reserve(idx.size());
  for (int q : idx) pts.push_back(src[static_cast<std::size_t>(q)]);
  // The ends of every fitted span are the unsmoothed key samples, so neighbours meet exactly.
  pts.front() = P[static_cast<std::size_t>(idx.front())];
  pts.back() = P[static_cast<std::size_t>(idx.back())];
  return pts;
}

std::vector<double> KeyFitter::span_angles(const std::vector<int>& idx) const {
  std::vector<double> ang;
  ang.reserve(idx.size());
  for (int q : idx) {
    const core::Point& t = tang[static_cast<std::size_t>(q)];
    ang.push_back(std::atan2(t.y, t.x));
  }
  return core::unwrap(ang);
}

std::pair<double, double> KeyFitter::span_fit(long long i, long long j) const {
  const std::vector<int> idx = span_indices(i, j);
  if (idx.size() < 4) return {0.0, 0.0};
  const std::vector<double> ang = span_angles(idx);
  const double turn_ = std::abs(ang.back() - ang.front());
  const core::Point tin = t_in(mod(j));
  const SchneiderFit fit = _schneider(span_points(idx), t_out(mod(i)), {-tin.x, -tin.y});
  const double worst = *std::max_element(fit.err.begin(), fit.err.end());
  const double extra =
      std::max(0.0, KEY_REL_TOL * static_cast<double>(idx.size()) * ds - tol);
  return {turn_, worst - extra};
}

void KeyFitter::prune_keys() {
  // A span's verdict depends on its two ends alone, and dropping a key changes only the spans
  // of its two neighbours: every other verdict is kept for the next round, not fitted again.
  std::map<std::pair<long long, long long>, std::pair<double, double>> verdicts;
  struct Candidate {
    std::size_t pos;
    std::pair<long long, long long> span;
  };
  std::vector<Candidate> candidates;
  std::vector<std::pair<long long, long long>> missing;
  std::vector<std::pair<double, double>> fitted;
  while (merged.size() > 3) {
    candidates.clear();
    missing.clear();
    for (std::size_t pos = 0; pos < merged.size(); ++pos) {
      const int i = merged[pos];
      const auto kind = keys.find(i);
      if (kind == keys.end() ||
          (kind->second != KeyKind::tip && kind->second != KeyKind::inflection &&
           kind->second != KeyKind::bend))
        continue;
      const long long a = merged[pos == 0 ? merged.size() - 1 : pos - 1];
      long long b = merged[(pos + 1) % merged.size()];
      if (b <= a) b += n;
      candidates.push_back({pos, {a, b}});
      if (!verdicts.contains({a, b})) missing.emplace_back(a, b);
    }
    // The new spans are fitted side by side, each into its own place.
    fitted.assign(missing.size(), {0.0, 0.0});
    core::parallel_ranges(missing.size(), PRUNE_FIT_GRAIN, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t q = lo; q < hi; ++q) fitted[q] = span_fit(missing[q].first, missing[q].second);
    });
    for (std::size_t q = 0; q < missing.size(); ++q) verdicts.emplace(missing[q], fitted[q]);
    std::optional<std::pair<double, std::size_t>> best;
    for (const Candidate& c : candidates) {
      const auto [turn_, err_] = verdicts.at(c.span);
      if (!(turn_ <= KEY_MAX_TURN && err_ <= tol)) continue;
      if (!best || err_ < best->first) best = {err_, c.pos};
    }
    if (!best) break;
    merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(best->second));
  }
}

}  // namespace vexel_svg::contour::detail
