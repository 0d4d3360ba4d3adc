// Corner anchors: the anchors of a loop that sit on clear corners of its outline, where the
// straightening steps cut the loop into stretches.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "vexel_svg/reshape/detail.hpp"

namespace vexel_svg::reshape::detail {

// Gives nothing for fewer than three segments, or when the last anchor lies more than 1e-6 from
// the first.
std::optional<Ring> closed_ring(Point start, const std::vector<Segment>& segs, double px) {
  if (segs.size() < 3) return std::nullopt;
  Ring r;
  r.anc = anchor_points(start, segs, px);
  const Point gap = r.anc.back() - r.anc.front();
  if (std::hypot(gap.x, gap.y) > 1e-6) return std::nullopt;
  std::tie(r.P, r.ds) = _resample(divided(dense(start, segs), px));
  return r;
}

std::vector<int> corner_anchors(const Polyline& P, double ds, const Polyline& anc, double sigma,
                                double deg, double reach, double radius) {
  const Polyline Ps = gauss(P, sigma / ds, true);
  const std::vector<int> cs = _corners(Ps, ds, deg, reach);
  if (cs.empty()) return {};
  // The last anchor of a closed ring repeats the first; leaving it out keeps a corner at the seam
  // on index 0.
  const core::KdTree tree(Polyline(anc.begin(), anc.end() - 1));
  std::vector<int> ks;
  for (const int c : cs) {
    // Corners are found on the smoothed copy but matched from the unsmoothed sample, since
    // smoothing pulls sharp corners inward.
    const core::KdTree::Nearest nb = tree.nearest(P[static_cast<std::size_t>(c)]);
    if (nb.index >= 0 && nb.dist <= radius) ks.push_back(static_cast<int>(nb.index));
  }
  std::sort(ks.begin(), ks.end());
  // Two corners can share a nearest anchor; unique drops only adjacent repeats, hence the sort
  // first.
  ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
  return ks;
}

// Distances to the line through o along u, which must have unit length or they scale with it: o =
// (0, 0), u = (1, 0), q = (3, -2) gives 2.
std::vector<double> line_offsets(const Polyline& R, Point o, Point u) {
  std::vector<double> off;
  off.reserve(R.size());
  for (const Point& q : R) {
    const Point d = q - o;
    off.push_back(std::abs(d.x * -u.y + d.y * u.x));
  }
  return off;
}

}  // namespace vexel_svg::reshape::detail
