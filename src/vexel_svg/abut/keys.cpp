// Key-point fit of one border chain: the fitter takes closed loops only, so an open chain is
// fitted as a loop and cut back to the stretch between its two ends.
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/errors.hpp"
#include "vexel_svg/abut/abut.hpp"
#include "vexel_svg/contour/keys.hpp"

namespace vexel_svg::abut {
namespace {

double need(const std::optional<double>& v, const char* name) {
  if (!v) throw core::KeyError(core::quoted_text(name));
  return *v;
}

double dist(core::Point a, core::Point b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)); }

// Index of the point of ends[0 .. count - 1] nearest to q; the lowest index on ties.
std::size_t nearest(const core::Polyline& ends, std::size_t count, core::Point q) {
  std::size_t best = 0;
  double bd = dist(ends[0], q);
  for (std::size_t i = 1; i < count; ++i) {
    const double d = dist(ends[i], q);
    if (d < bd) {
      bd = d;
      best = i;
    }
  }
  return best;
}

// The fitted loop's vertices: the start, then every segment's end point.
core::Polyline vertices(const core::Subpath& sp) {
  core::Polyline ends{sp.start};
  for (const core::Segment& s : sp.segs) ends.push_back(s.p);
  return ends;
}

// A moved start drags the first handle of a cubic with it, so the curve leaves as fitted.
void drag_first(std::vector<core::Segment>& segs, core::Point offset) {
  if (!segs.empty() && segs[0].is_cubic()) segs[0].c1 = segs[0].c1 + offset;
}

}  // namespace

std::optional<core::Subpath> fit_chain_keys(const core::Polyline& P, bool closed, const AbutParams& p) {
  const double err = p.err;
  const double sigma = need(p.sigma, "sigma");
  const double corner_deg = need(p.corner_deg, "corner_deg");
  const double unit = need(p.unit, "unit");
  const double arc_tol = p.arc_tol;
  namespace ct = vexel_svg::contour;

  if (closed) {
    core::Subpath res = ct::fit_loop_keys(P, err, sigma, corner_deg, arc_tol, unit);
    if (res.segs.empty()) return std::nullopt;
    return res;
  }
  const std::size_t n = P.size();
  if (n == 0) return std::nullopt;
  double length = 0.0;
  for (std::size_t i = 1; i < n; ++i) length += dist(P[i], P[i - 1]);
  if (n < 3 || length < 2.0 * unit) return core::Subpath{P.front(), {core::Segment::line(P.back())}};

  if (dist(P.front(), P.back()) < 1e-06) {
    // The chain leaves a junction and comes back to it: it is a loop already.
    const core::Polyline loop(P.begin(), P.end() - 1);
    const core::Subpath res = ct::fit_loop_keys(loop, err, sigma, corner_deg, arc_tol, unit);
    if (res.segs.empty()) return std::nullopt;
    const std::size_t m = res.segs.size();
    const core::Polyline ends = vertices(res);
    const std::size_t k = nearest(ends, m, P.front());  // the closing vertex repeats vertex 0
    std::vector<core::Segment> segs(res.segs.begin() + static_cast<std::ptrdiff_t>(k), res.segs.end());
    segs.insert(segs.end(), res.segs.begin(), res.segs.begin() + static_cast<std::ptrdiff_t>(k));
    drag_first(segs, P.front() - ends[k]);
    return core::Subpath{P.front(), std::move(segs)};
  }

  // Out and back along the same points: either way round the fitted loop leads from one end
  // to the other. Arcs stay off, since a whole-loop circle would have no ends to cut at.
  core::Polyline loop(P.begin(), P.end());
  for (std::size_t i = n - 2; i >= 1; --i) loop.push_back(P[i]);
  const core::Subpath res = ct::fit_loop_keys(loop, err, sigma, corner_deg, 0.0, unit);
  if (res.segs.empty()) return std::nullopt;
  const std::size_t m = res.segs.size();
  const core::Polyline ends = vertices(res);
  const std::size_t i0 = nearest(ends, m + 1, P.front());
  const std::size_t i1 = nearest(ends, m + 1, P.back());
  const double near = 1.0 * unit;
  if (dist(ends[i0], P.front()) > near || dist(ends[i1], P.back()) > near || i0 == i1) return std::nullopt;
  std::vector<core::Segment> out;
  std::size_t j = i0;
  while (j != i1 && out.size() <= m) {
    out.push_back(res.segs[j % m]);
    j = (j + 1) % m;
    if (j == i0) break;
  }
  if (out.empty()) return std::nullopt;
  drag_first(out, P.front() - ends[i0]);
  return core::Subpath{P.front(), std::move(out)};
}

}  // namespace vexel_svg::abut
