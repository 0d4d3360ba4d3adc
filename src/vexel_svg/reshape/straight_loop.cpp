// Straight stretches: every run of segments from one corner anchor to the next becomes one
// line when it never strays far from its chord and keeps to its pins.
#include <algorithm>
#include <cmath>

#include "vexel_svg/reshape/detail.hpp"
#include "vexel_svg/reshape/reshape.hpp"

namespace vexel_svg::reshape {

namespace {

double max_of(const std::vector<double>& v) {
  double m = 0.0;
  for (const double x : v) m = std::max(m, x);
  return m;
}

}  // namespace

Subpath _straight_loop(Point start, const std::vector<Segment>& segs, double px, double share,
                       double most, Pins pins) {
  return detail::straight_loop_ring(start, segs, px, share, most, pins,
                                    detail::closed_ring(start, segs, px));
}

namespace detail {

Subpath straight_loop_ring(Point start, const std::vector<Segment>& segs, double px, double share,
                           double most, Pins pins, const std::optional<Ring>& ring) {
  const Subpath unchanged{start, segs};
  const int n = static_cast<int>(segs.size());
  // A loop of no length has no corners (and a smoothing width of 1 / 0 samples).
  if (!ring || !(ring->ds > 0.0)) return unchanged;
  const std::vector<int> ks =
      detail::corner_anchors(ring->P, ring->ds, ring->anc, 1.0, 35.0, 3.0, 1.5);
  if (ks.size() < 2) return unchanged;

  const int r = ks.front();
  const Subpath rot = detail::rotated(start, segs, r);
  std::vector<int> posn;
  for (const int k : ks) posn.push_back(k - r);
  posn.push_back(n);

  std::vector<Segment> out;
  for (std::size_t q = 0; q + 1 < posn.size(); ++q) {
    const int a = posn[q], b = posn[q + 1];
    const std::vector<Segment> run(rot.segs.begin() + a, rot.segs.begin() + b);
    const Point s0 = a == 0 ? rot.start : rot.segs[static_cast<std::size_t>(a - 1)].p;
    const Polyline R = detail::divided(dense(s0, run), px);
    const std::optional<Point> u = _unitv(R.back() - R.front());
    const Point chord = R.back() - R.front();
    const double L = u ? std::hypot(chord.x, chord.y) : 0.0;
    bool straight = u && L >= 6.0 && !(run.size() == 1 && run[0].kind == 'L');
    if (straight) {
      const std::vector<double> off = detail::line_offsets(R, R.front(), *u);
      straight = max_of(off) <= std::min(most, share * L);
      if (straight && pins) {
        const std::vector<double> d = pins->nearest_dist(R);
        Polyline Rp;
        std::vector<std::size_t> pinned;
        for (std::size_t i = 0; i < R.size(); ++i)
          if (d[i] <= PIN_NEAR) pinned.push_back(i);
        if (!pinned.empty()) {
          // Measured on the run smoothed a little, so that a pin is judged against the
          // outline's course and not one sample's wobble.
          const Polyline Ra = detail::gauss(R, PIN_SIGMA * 4.0, false);
          for (const std::size_t i : pinned) Rp.push_back(Ra[i]);
          straight = max_of(detail::line_offsets(Rp, R.front(), *u)) <= PIN_MAX;
        }
      }
    }
    if (straight)
      out.push_back(Segment::line(run.back().p));
    else
      out.insert(out.end(), run.begin(), run.end());
  }
  return {rot.start, out};
}

}  // namespace detail

}  // namespace vexel_svg::reshape
