// Long straight runs: between two corner anchors, the longest run of two or more segments
// that starts and ends near them and is straight enough becomes one line.
#include <algorithm>
#include <cmath>

#include "core/stats.hpp"
#include "vexel_svg/reshape/detail.hpp"
#include "vexel_svg/reshape/reshape.hpp"

namespace vexel_svg::reshape {

// Builds the ring itself; a caller that already holds one can pass it to straight_long_ring and
// spare the work.
Subpath _straight_long(Point start, const std::vector<Segment>& segs, double px, double share,
                       double most, double dent, Pins pins) {
  return detail::straight_long_ring(start, segs, px, share, most, dent, pins,
                                    detail::closed_ring(start, segs, px));
}

namespace detail {

Subpath straight_long_ring(Point start, const std::vector<Segment>& segs, double px, double share,
                           double most, double dent, Pins pins, const std::optional<Ring>& ring) {
  const Subpath unchanged{start, segs};
  const int n = static_cast<int>(segs.size());
  if (!ring || ring->P.size() < 24) return unchanged;
  const double reach = LONG_SIGMA * 1.5;
  const std::vector<int> ks =
      detail::corner_anchors(ring->P, ring->ds, ring->anc, LONG_SIGMA, 35.0, reach, reach);
  if (ks.size() < 2) return unchanged;

  // Rotating the loop to begin at its first anchor keeps every span between anchors contiguous, so
  // none wraps past the end of the segment list.
  const int r = ks.front();
  const Subpath rot = detail::rotated(start, segs, r);
  const auto at = [&](int p) {
    return p == 0 ? rot.start : rot.segs[static_cast<std::size_t>(p - 1)].p;
  };
  const auto pos = [&](int p) { return at(p) / px; };
  const auto dist = [](Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); };

  // Is run (i, j), the segments at positions i .. j - 1, straight enough?
  const auto straight = [&](int i, int j) {
    const std::vector<Segment> run(rot.segs.begin() + i, rot.segs.begin() + j);
    const Polyline R = detail::divided(dense(at(i), run), px);
    const std::optional<Point> u = _unitv(R.back() - R.front());
    if (!u) return false;
    const double L = dist(R.back(), R.front());
    if (L < LONG_RUN_MIN || run.size() < 2) return false;
    // The run's polyline is resampled as a closed ring, so the return edge along the chord
    // gives samples too; they lie on the chord's line and count in the quantile.
    const Polyline open = R.size() > 2 ? Polyline(R.begin(), R.end() - 1) : R;
    const Polyline R2 = _resample(open, 0.5).first;
    const std::vector<double> off = detail::line_offsets(R2, R.front(), *u);
    // The limit grows with the chord until most caps it: with share 0.01 and most 0.5, a chord of
    // 30 allows 0.3 and one of 80 allows 0.5.
    if (core::percentile(off, LONG_SHARE * 100.0) > std::min(most, share * L)) return false;
    // The quantile ignores its farthest samples, so dent separately bounds the single worst one.
    if (*std::max_element(off.begin(), off.end()) > dent) return false;
    if (!pins) return true;
    // Distances are taken on R2, the same samples as off, so d[k] and off[k] describe one point.
    // Samples farther than PIN_NEAR from a pin are not held to PIN_MAX.
    const std::vector<double> d = pins->nearest_dist(R2);
    for (std::size_t k = 0; k < R2.size(); ++k)
      if (d[k] <= PIN_NEAR && off[k] > PIN_MAX) return false;
    return true;
  };

  std::vector<int> posn;
  for (const int k : ks) posn.push_back(k - r);
  // The closing n ends the last span back at the first anchor: anchors 3, 7, 12 of 15 segments
  // give positions 0, 4, 9, 15.
  posn.push_back(n);
  bool changed = false;
  std::vector<Segment> out;
  for (std::size_t q = 0; q + 1 < posn.size(); ++q) {
    const int a = posn[q], b = posn[q + 1];
    std::vector<int> starts, ends;
    for (int i = a; i < b; ++i)
      if (dist(pos(i), pos(a)) <= CORNER_ZONE) starts.push_back(i);
    for (int j = b; j > a; --j)
      if (dist(pos(j), pos(b)) <= CORNER_ZONE) ends.push_back(j);
    std::vector<std::pair<int, int>> pairs;
    for (const int i : starts)
      for (const int j : ends)
        if (j - i >= 2) pairs.emplace_back(i, j);
    // Longest run first; the stable sort leaves the earlier start ahead on ties. Starts 0, 1 with
    // ends 6, 5 are tried as (0,6), (0,5), (1,6), (1,5), and the search stops at the first that
    // passes.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) {
      return x.first - x.second < y.first - y.second;
    });
    const auto hit = std::find_if(pairs.begin(), pairs.end(),
                                  [&](const auto& pr) { return straight(pr.first, pr.second); });
    if (hit == pairs.end()) {
      out.insert(out.end(), rot.segs.begin() + a, rot.segs.begin() + b);
      continue;
    }
    const auto [i, j] = *hit;
    out.insert(out.end(), rot.segs.begin() + a, rot.segs.begin() + i);
    // The line ends exactly where segment j - 1 ended, so the segments kept after it still join
    // up.
    out.push_back(Segment::line(rot.segs[static_cast<std::size_t>(j - 1)].p));
    out.insert(out.end(), rot.segs.begin() + j, rot.segs.begin() + b);
    changed = true;
  }
  // Hands back the input and not the rotated copy: straighten compares the result with its input
  // to decide whether the ring can be reused.
  if (!changed) return unchanged;
  return {rot.start, out};
}

}  // namespace detail

}  // namespace vexel_svg::reshape
