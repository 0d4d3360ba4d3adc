// Mirror axis search: the straight line about which an object's outline best matches its own
// mirror image, found coarse to fine in angle, then by a sideways shift, preferring an exactly
// level axis that is nearly as good.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/numbers.hpp"
#include "core/stats.hpp"
#include "core/threads.hpp"
#include "vexel_svg/contour/keys.hpp"
#include "vexel_svg/reshape/detail.hpp"
#include "vexel_svg/reshape/reshape.hpp"

namespace vexel_svg::reshape {

using core::radians;

Polyline _even_points(const Shape& sub, int n) {
  // The stacked loops resampled as one closed chain, at the spacing that gives exactly n points.
  const Polyline P = outline(sub);
  const double step = detail::perimeter(P) / n;
  return contour::_resample_closed(P, step > 0.0 ? step : 1.0, n).first;
}

Point _centroid(const Shape& sub) {
  double A = 0.0, Cx = 0.0, Cy = 0.0;
  std::vector<double> xs, ys;
  for (const Subpath& sp : sub) {
    const Polyline P = dense(sp.start, sp.segs, 8);
    double a = 0.0, mx = 0.0, my = 0.0;
    for (std::size_t i = 0; i < P.size(); ++i) {
      const Point& p = P[i];
      const Point& q = P[(i + 1) % P.size()];
      const double cr = p.x * q.y - q.x * p.y;
      a += cr, mx += (p.x + q.x) * cr, my += (p.y + q.y) * cr;
      xs.push_back(p.x), ys.push_back(p.y);
    }
    A += a / 2.0, Cx += mx / 6.0, Cy += my / 6.0;
  }
  if (std::abs(A) < 1e-12) return {core::mean(xs), core::mean(ys)};
  return {Cx / A, Cy / A};
}

Polyline _mirror(const Polyline& P, Point c, double ang) {
  const Point u{std::cos(ang), std::sin(ang)};
  Polyline out(P.size());
  for (std::size_t i = 0; i < P.size(); ++i) {
    const Point d = P[i] - c;
    const double along = d.x * u.x + d.y * u.y;
    out[i] = c + 2.0 * along * u - d;
  }
  return out;
}

Axis find_axis(const Shape& sub, double px) {
  const Polyline pts = _even_points(sub);
  const std::size_t n = pts.size();
  // Cells about two even points wide: a mirrored point near the outline has its nearest point
  // in one of the few cells about it.
  const detail::NearPoints tree(pts, 2.0 * detail::perimeter(pts) / static_cast<double>(pts.size()),
                                64.0);
  const Point c = _centroid(sub);
  double net = 0.0;
  for (const Subpath& sp : sub) net += _area(dense(sp.start, sp.segs, 8));
  const double size = std::sqrt(std::max(std::abs(net), 1e-9));

  // How far each even point lies from the every-8th points before and after it along the
  // chain: a mirrored point's distance to the outline differs from theirs by at most that.
  // (Mirroring rounds each point by a hair of its coordinates' size, `reach`.)
  std::vector<double> back(n), fwd(n);
  double reach = std::max(std::abs(c.x), std::abs(c.y));
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t a = i - i % 8, b = (a + 8) % n;
    back[i] = std::sqrt(detail::dist2(pts[i], pts[a]));
    fwd[i] = std::sqrt(detail::dist2(pts[i], pts[b]));
    reach = std::max({reach, std::abs(pts[i].x), std::abs(pts[i].y)});
  }
  // The cost of an axis is the mean distance from the mirrored points to their nearest points.
  // It is taken in two steps: every 8th point first, a sample of the whole outline that bounds
  // the others from below, then the rest. Each search starts from the previous point's answer
  // (neighbours mirror to neighbours).
  struct Eval {
    Polyline M;
    std::vector<double> d;
    double partial = 0.0, low = 0.0, most = 0.0;
    std::size_t hint = 0;
  };
  const auto at = [&](Eval& e, std::size_t i) {
    const auto [d2, j] = tree.nearest(e.M[i], e.hint);
    e.d[i] = std::sqrt(d2);
    e.partial += e.d[i];
    e.most = std::max(e.most, e.d[i]);
    e.hint = j;
  };
  const auto sample = [&](double ang, double off, Eval& e) {
    const Point q = c + off * Point{-std::sin(ang), std::cos(ang)};
    e.M = _mirror(pts, q, ang);
    e.d.assign(n, 0.0);
    for (std::size_t i = 0; i < n; i += 8) at(e, i);
    e.low = e.partial;
    for (std::size_t i = 0; i < n; ++i)
      if (i % 8) {
        const std::size_t a = i - i % 8, b = (a + 8) % n;
        e.low += std::max({0.0, e.d[a] - back[i], e.d[b] - fwd[i]});
      }
  };
  // The cost, or +inf once the distances found prove it above `above`: such an axis cannot be
  // the least costly. The margins lie far beyond the rounding of any sum of these distances.
  const auto finish = [&](Eval& e, double above) {
    const double limit = above * static_cast<double>(n) * (1.0 + 1e-9);
    if (e.low * (1.0 - 1e-9) - 1e-12 * static_cast<double>(n) * (e.most + reach) > limit)
      return std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
      if (i % 64 == 0 && e.partial > limit) return std::numeric_limits<double>::infinity();
      if (i % 8) at(e, i);
    }
    return core::mean(e.d);
  };
  // The costs of several axes (angle, offset), each on its own and, when threads are free,
  // side by side; the axes whose samples promise least are finished first. An axis proven
  // costlier than one already measured (or than `known`, the cost of one of them) gets +inf:
  // the choices below (the first least cost) come out as if every cost were taken one by one.
  using Cand = std::pair<double, double>;
  const auto costs = [&](const std::vector<Cand>& cands, double known) {
    std::vector<Eval> ev(cands.size());
    core::parallel_for(static_cast<int>(cands.size()), [&](int i) {
      const Cand& k = cands[static_cast<std::size_t>(i)];
      sample(k.first, k.second, ev[static_cast<std::size_t>(i)]);
    });
    std::vector<std::size_t> order(cands.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return ev[a].low < ev[b].low; });
    std::vector<double> out(cands.size());
    std::atomic<double> least{known};
    core::parallel_for(static_cast<int>(order.size()), [&](int r) {
      const std::size_t i = order[static_cast<std::size_t>(r)];
      const double v = finish(ev[i], least.load());
      out[i] = v;
      ev[i] = Eval();
      for (double was = least.load(); v < was && !least.compare_exchange_weak(was, v);) {
      }
    });
    return out;
  };
  // The first of equal costs wins everywhere below.
  const auto first_min = [](const std::vector<double>& cs) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < cs.size(); ++i)
      if (cs[i] < cs[best]) best = i;
    return best;
  };

  std::vector<Cand> coarse;
  for (int d = 0; d < 180; d += 2) coarse.emplace_back(radians(d), 0.0);
  const double none = std::numeric_limits<double>::infinity();
  std::vector<double> cc = costs(coarse, none);
  std::size_t k = first_min(cc);
  double best = coarse[k].first, bc = cc[k];
  for (const double step : {1.0, 0.25, 0.05}) {
    // The middle candidate is the angle already measured.
    std::vector<Cand> cands;
    for (int j = -3; j <= 3; ++j)
      if (j != 0) cands.emplace_back(best + radians(j * step), 0.0);
    std::vector<double> cs = costs(cands, bc);
    cs.insert(cs.begin() + 3, bc);
    cands.insert(cands.begin() + 3, Cand{best, 0.0});
    k = first_min(cs);
    best = cands[k].first, bc = cs[k];
  }
  std::vector<double> offs(17);
  const double lo = -0.04 * size, hi = 0.04 * size, d = (hi - lo) / 16.0;
  for (int i = 0; i < 16; ++i) offs[static_cast<std::size_t>(i)] = lo + i * d;
  offs[16] = hi;
  const auto along = [&](double ang) {
    std::vector<Cand> cands;
    for (const double o : offs) cands.emplace_back(ang, o);
    return costs(cands, none);
  };
  std::vector<double> oc = along(best);
  k = first_min(oc);
  double off = offs[k], m = oc[k];

  for (const double snap : {0.0, std::numbers::pi / 2.0}) {
    const double diff =
        std::abs(core::pmod(best - snap + std::numbers::pi / 2.0, std::numbers::pi) -
                 std::numbers::pi / 2.0);
    if (diff > radians(SYM_SNAP)) continue;
    const std::vector<double> sc = along(snap);
    const std::size_t j = first_min(sc);
    if (sc[j] <= m * SYM_SNAP_COST) best = snap, off = offs[j], m = sc[j];
  }

  Axis out;
  out.centre = c + off * Point{-std::sin(best), std::cos(best)};
  out.ang = core::pmod(best, std::numbers::pi);
  // A tiny negative angle's floored remainder rounds up to pi itself, the same axis as 0.
  if (out.ang >= std::numbers::pi) out.ang = 0.0;
  out.miss = m / px;
  out.pct = std::max(0.0, 100.0 * (1.0 - m / (0.1 * size)));
  return out;
}

}  // namespace vexel_svg::reshape
