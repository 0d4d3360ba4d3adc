// Primitive snapping: a traced outline that is, on the part of it that shows, a circle, an
// ellipse, a rectangle or a rounded rectangle becomes that exact shape. Points under later
// shapes are ignored or given more room, so that an outline disappearing under its neighbours
// is still recognised from what remains in view; a replacement is refused when the pixels it
// changes in view hold a whole disc somewhere (a visible band rather than edge noise).
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/draw.hpp"
#include "core/labeling.hpp"
#include "core/morphology.hpp"
#include "core/numbers.hpp"
#include "core/stats.hpp"
#include "core/threads.hpp"
#include "vexel_svg/primitives/primitives.hpp"
#include "vexel_svg/primitives/primitives_detail.hpp"
#include "vexel_svg/repair/repair.hpp"

namespace vexel_svg::primitives {

namespace {

int clamp_index(double v, int size) {
  // Callers pass finite values; the clamp happens on doubles so that no cast overflows.
  return static_cast<int>(std::clamp(core::rhe(v), 0.0, static_cast<double>(size - 1)));
}

// The one rounded-rectangle candidate of a frame: corner radius by a coarse and a fine pass,
// then half-sizes within a unit either way, each trial scored by the mean squared distance of
// the fit points to the trial's dense outline. Each pass keeps the first trial of least score
// (after the earlier passes' best), so a trial may stop measuring once its running mean
// exceeds a score already found: it can no longer win. The trials of a pass are scored side by
// side; whichever of them stop, the winner is the same.
Candidate rect_candidate(const RectFrame& fr, const Polyline& fit_pts, double unit) {
  const size_t k = std::max<size_t>(1, fit_pts.size() / 400);
  Polyline q;
  for (size_t i = 0; i < fit_pts.size(); i += k) q.push_back(fit_pts[i]);
  struct Trial {
    double w2, h2, r, score = 0.0;
  };
  const double nq = static_cast<double>(q.size());
  double best_score = 0.0, best_r = 0.0, hw = fr.hw, hh = fr.hh;
  // The least score found so far, by the earlier passes or any finished trial of this one.
  std::atomic<double> least{std::numeric_limits<double>::infinity()};
  // The outlines measured so far, as half-sizes and the radius drawn (0 for square corners).
  // A trial that draws one of them again scores what it scored, which was not below the best
  // then, or gave up above it; ties keep the earlier trial, so the repeat is not measured.
  std::vector<std::array<uint64_t, 3>> drawn;
  const auto score_all = [&](std::vector<Trial>& trials) {
    std::vector<bool> again(trials.size());
    for (size_t i = 0; i < trials.size(); ++i) {
      const Trial& t = trials[i];
      const double re = std::min({t.r, t.w2, t.h2});
      const std::array<uint64_t, 3> key = {std::bit_cast<uint64_t>(t.w2), std::bit_cast<uint64_t>(t.h2),
                                           std::bit_cast<uint64_t>(re > 1e-06 ? re : 0.0)};
      again[i] = std::find(drawn.begin(), drawn.end(), key) != drawn.end();
      if (!again[i]) drawn.push_back(key);
    }
    // Each new outline's floors under the fit points' distances, summed from every point on:
    // a trial whose measured part plus the floors of the rest already exceeds the least score
    // cannot win, and one whose floors alone do is not measured. The trials are measured in the
    // order of their floors, so that the likely winner comes first and sets the bar the others
    // must pass; the winner is still the first of least score in the pass's own order. A margin
    // of a billionth covers the rounding of the sums.
    const size_t nt = trials.size();
    std::vector<Polyline> flats(nt);
    std::vector<std::vector<double>> rest(nt);
    std::vector<size_t> order;
    for (size_t i = 0; i < nt; ++i) {
      if (again[i]) continue;
      const Trial& t = trials[i];
      const Subpath o = _rrect_outline(fr.c, fr.u, fr.v, t.w2, t.h2, t.r);
      flats[i] = _flatten(o.start, o.segs, 24);
      const RRectFloor floor(fr.c, fr.u, fr.v, t.w2, t.h2, t.r, flats[i]);
      std::vector<double>& r = rest[i];
      r.assign(q.size() + 1, 0.0);
      for (size_t j = q.size(); j-- > 0;) {
        const double f = floor(q[j]);
        r[j] = r[j + 1] + f * f;
      }
      order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rest[a][0] < rest[b][0]; });
    for (size_t i = 0; i < nt; ++i)
      if (again[i]) trials[i].score = std::numeric_limits<double>::infinity();
    constexpr double kMargin = 1.0 + 1e-9;
    core::parallel_for(static_cast<int>(order.size()), [&](int k) {
      const size_t i = order[static_cast<size_t>(k)];
      Trial& t = trials[i];
      const std::vector<double>& r = rest[i];
      if (r[0] / nq > least.load(std::memory_order_relaxed) * kMargin) {
        t.score = std::numeric_limits<double>::infinity();
        return;
      }
      size_t done = 0;  // the sum is asked after every eighth point
      const auto sum = _sum_sq_dist_spaced(flats[i], 0.25, q, [&](double acc) {
        const double bar = least.load(std::memory_order_relaxed);
        done += 8;
        return acc / nq > bar || (acc + r[done]) / nq > bar * kMargin;
      });
      t.score = sum ? *sum / nq : std::numeric_limits<double>::infinity();
      double was = least.load(std::memory_order_relaxed);
      while (t.score < was && !least.compare_exchange_weak(was, t.score, std::memory_order_relaxed)) {
      }
    });
  };
  const double m = std::min(fr.hw, fr.hh);
  std::vector<Trial> coarse;
  for (int i = 0; i <= 16; ++i) coarse.push_back({fr.hw, fr.hh, m * i / 16.0});
  score_all(coarse);
  for (size_t i = 0; i < coarse.size(); ++i)
    if (i == 0 || coarse[i].score < best_score) {
      best_score = coarse[i].score;
      best_r = coarse[i].r;
    }
  const double lo = std::max(0.0, best_r - m / 16.0), hi = std::min(m, best_r + m / 16.0);
  std::vector<Trial> fine;
  for (int i = 0; i <= 8; ++i) fine.push_back({fr.hw, fr.hh, lo + (hi - lo) * i / 8.0});
  score_all(fine);
  for (const Trial& t : fine)
    if (t.score < best_score) {
      best_score = t.score;
      best_r = t.r;
    }
  const double rstar = best_r;
  const double offs[5] = {-unit, -unit / 2.0, 0.0, unit / 2.0, unit};
  std::vector<Trial> sizes;
  for (double dw : offs)
    for (double dh : offs) {
      const double w2 = fr.hw + dw, h2 = fr.hh + dh;
      for (double rr : {std::min({rstar, w2, h2}), std::min(w2, h2)}) sizes.push_back({w2, h2, rr});
    }
  score_all(sizes);
  for (const Trial& t : sizes)
    if (t.score < best_score) {
      best_score = t.score;
      best_r = t.r;
      hw = t.w2;
      hh = t.h2;
    }
  const double r = best_r < 0.5 * unit ? 0.0 : best_r;
  return _rrect_shape(fr.c, fr.u, fr.v, hw, hh, r);
}

struct Prepared {
  Polyline pts;
  std::vector<bool> seen;
  Polyline seen_pts;  // the points of pts flagged in seen, in order
  std::vector<double> allow;
  double tol = 0.0, reach = 0.0, unit = 1.0;
};

// The acceptance tests of one candidate on the seen points; the largest distance when it
// passes them all (segment count aside).
std::optional<double> passes(const Candidate& cand, const Prepared& pr, double step) {
  const Polyline& q = pr.seen_pts;
  const size_t M = q.size();
  // One point beyond the notch allowance refuses the shape whatever the others measure, and so
  // do enough points beyond their tolerance that even all the rest close would be too few.
  const double far = PRIM_NOTCH * pr.unit + pr.reach;
  size_t stray = 0;
  const std::vector<double> d = _nearest_dist_until(cand.dense, q, [&](size_t i, double di) {
    if (di > far) return true;
    if (di <= pr.allow[i]) return false;
    ++stray;
    return static_cast<double>(M - stray) / static_cast<double>(M) < PRIM_FIT;
  });
  if (d.size() < M) return std::nullopt;
  std::vector<bool> close(M);
  size_t nclose = 0;
  double dmax = 0.0;
  for (size_t i = 0; i < M; ++i) {
    close[i] = d[i] <= pr.allow[i];
    nclose += close[i];
    dmax = std::max(dmax, d[i]);
  }
  if (static_cast<double>(nclose) / static_cast<double>(M) < PRIM_FIT) return std::nullopt;
  if (dmax > far) return std::nullopt;
  double sq = 0.0;
  for (size_t i = 0; i < M; ++i)
    if (close[i]) {
      const double e = std::max(d[i] - (pr.allow[i] - pr.tol), 0.0);
      sq += e * e;
    }
  if (std::sqrt(sq / static_cast<double>(nclose)) > PRIM_RMS * pr.unit) return std::nullopt;
  // Runs of stray points along the outline, not wrapping round its first point; a point not
  // seen breaks a run.
  core::Mask off(1, static_cast<int>(pr.pts.size()));
  for (size_t i = 0, j = 0; i < pr.pts.size(); ++i)
    if (pr.seen[i]) off(0, static_cast<int>(i)) = !close[j++];
  const core::Components runs = core::label(off, 4);
  if (runs.n > 0) {
    const int64_t longest = *std::max_element(runs.counts.begin() + 1, runs.counts.end());
    if (static_cast<double>(longest) * step > PRIM_NOTCH_LEN * pr.unit) return std::nullopt;
  }
  return dmax;
}

// Each polygon is moved up by the band's first row, which no point lies above, so the shift is
// exact and every crossing lands in the same pixel as on the full grid.
}  // namespace

core::Mask _changed_band(const Subpath& was, const Subpath& now, const core::Mask& later, int& y0) {
  const int h = later.height(), w = later.width();
  Polyline polys[2] = {_flatten(was.start, was.segs, 12), _flatten(now.start, now.segs, 12)};
  double ymin = INFINITY, ymax = -INFINITY;
  bool draws[2];
  for (int k = 0; k < 2; ++k) {
    const Polyline& pts = polys[k];
    draws[k] = pts.size() >= 3 && std::all_of(pts.begin(), pts.end(), [](const Point& q) {
                 return std::isfinite(q.x) && std::isfinite(q.y);
               });
    if (!draws[k]) continue;
    for (const Point& q : pts) ymin = std::min(ymin, q.y), ymax = std::max(ymax, q.y);
  }
  if (!(ymin <= ymax)) return core::Mask(0, w);
  // Far beyond any picture a whole-row shift could round: those stay unshifted.
  y0 = ymax < 1e15 ? static_cast<int>(std::clamp(std::floor(ymin), 0.0, static_cast<double>(h))) : 0;
  const int y1 = static_cast<int>(std::clamp(std::ceil(ymax) + 1.0, 0.0, static_cast<double>(h)));
  if (y1 <= y0) return core::Mask(0, w);
  // Flipping the pixels of each raster in turn leaves the XOR of the two without a raster of
  // either: the runs of one polygon's rows are disjoint, so each pixel of it flips once.
  core::Mask diff(y1 - y0, w);
  for (int k = 0; k < 2; ++k) {
    if (!draws[k]) continue;
    for (Point& q : polys[k]) q.y -= y0;
    core::flip_polygon(diff, polys[k]);
  }
  // Without a branch per pixel (the masks hold 0 and 1, `later` any bytes), so it vectorises.
  for (int y = 0; y < diff.height(); ++y) {
    const uint8_t* l = later.row(y0 + y);
    uint8_t* d = diff.row(y);
    for (int x = 0; x < w; ++x) d[x] = static_cast<uint8_t>((d[x] != 0) & (l[x] == 0));
  }
  return diff;
}

std::pair<std::vector<Subpath>, int> snap_primitives(const std::vector<Subpath>& sub,
                                                     const core::Mask& later, double unit,
                                                     const std::optional<core::Mask>& hidden,
                                                     double reach) {
  if (sub.empty()) return {sub, 0};
  const double tol = PRIM_TOL * unit;
  const int h = later.height(), w = later.width();
  const core::Mask& hid = hidden ? *hidden : later;
  std::vector<Subpath> out = sub;
  int snapped = 0;
  for (size_t si = 0; si < sub.size(); ++si) {
    const Subpath& sp = sub[si];
    Prepared pr;
    pr.tol = tol;
    pr.reach = reach;
    pr.unit = unit;
    pr.pts = _resample(_flatten(sp.start, sp.segs), std::max(0.25, 0.25 * unit));
    const Polyline& pts = pr.pts;
    const size_t n = pts.size();
    if (n < 24 || h < 1 || w < 1) continue;
    if (!std::all_of(pts.begin(), pts.end(),
                     [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }))
      continue;
    double x0 = pts[0].x, x1 = x0, y0 = pts[0].y, y1 = y0;
    for (const Point& p : pts) {
      x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
      y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    const double spx = x1 - x0, spy = y1 - y0;
    if (std::min(spx, spy) < PRIM_MIN * unit) continue;
    pr.seen.resize(n);
    std::vector<bool> under(n), plain(n);
    size_t nseen = 0, nplain = 0;
    for (size_t i = 0; i < n; ++i) {
      const int xi = clamp_index(pts[i].x, w), yi = clamp_index(pts[i].y, h);
      pr.seen[i] = !hid(yi, xi);
      under[i] = pr.seen[i] && later(yi, xi);
      plain[i] = pr.seen[i] && !under[i];
      nseen += pr.seen[i];
      nplain += plain[i];
    }
    if (static_cast<double>(nseen) / static_cast<double>(n) < PRIM_SEEN) continue;
    bool spread = static_cast<double>(nplain) >= 0.1 * static_cast<double>(n);
    if (spread) {
      double px0 = INFINITY, px1 = -INFINITY, py0 = INFINITY, py1 = -INFINITY;
      for (size_t i = 0; i < n; ++i)
        if (plain[i]) {
          px0 = std::min(px0, pts[i].x), px1 = std::max(px1, pts[i].x);
          py0 = std::min(py0, pts[i].y), py1 = std::max(py1, pts[i].y);
        }
      spread = px1 - px0 >= 0.6 * spx && py1 - py0 >= 0.6 * spy;
    }
    const std::vector<bool>& fit_on = spread ? plain : pr.seen;
    for (size_t i = 0; i < n; ++i)
      if (pr.seen[i]) {
        pr.allow.push_back(under[i] ? tol + reach : tol);
        pr.seen_pts.push_back(pts[i]);
      }
    Polyline fit_pts;
    for (size_t i = 0; i < n; ++i)
      if (fit_on[i]) fit_pts.push_back(pts[i]);

    // The ellipse and the rectangle frame are fitted side by side, each lending the threads
    // it leaves to the loops inside it, then taken in this order.
    std::optional<Ellipse> e;
    std::optional<RectFrame> fr;
    core::parallel_for(2, [&](int k) {
      const core::LendIdleThreads lend;
      if (k == 0)
        e = _ellipse_fit(fit_pts);
      else
        fr = _rect_frame(pts, fit_on, unit);
    });
    std::vector<Candidate> cands;
    if (e) {
      const double lim = 4.0 * std::max(spx, spy);
      if (e->a < lim && e->b < lim) {
        if (std::abs(e->a - e->b) <= 0.02 * std::max(e->a, e->b)) {
          const double r = (e->a + e->b) / 2.0;
          cands.push_back(_ellipse_shape(e->cx, e->cy, r, r, 0.0));
        }
        cands.push_back(_ellipse_shape(e->cx, e->cy, e->a, e->b, e->phi));
      }
    }
    if (fr) cands.push_back(rect_candidate(*fr, fit_pts, unit));
    if (cands.empty()) continue;

    std::vector<double> gaps;
    for (size_t i = 0; i + 1 < n; ++i) gaps.push_back(std::hypot(pts[i + 1].x - pts[i].x, pts[i + 1].y - pts[i].y));
    const double step = core::median(gaps);
    const Subpath* best = nullptr;
    size_t best_n = 0;
    double best_d = 0.0;
    std::vector<std::optional<double>> fits(cands.size());
    core::parallel_for(static_cast<int>(cands.size()),
                       [&](int c) { fits[static_cast<size_t>(c)] = passes(cands[static_cast<size_t>(c)], pr, step); });
    for (size_t c = 0; c < cands.size(); ++c) {
      const Candidate& cand = cands[c];
      const auto& dmax = fits[c];
      if (!dmax) continue;
      const size_t nseg = cand.sub.segs.size();
      if (nseg >= sp.segs.size()) continue;
      if (!best || nseg < best_n || (nseg == best_n && *dmax < best_d)) {
        best = &cand.sub;
        best_n = nseg;
        best_d = *dmax;
      }
    }
    if (!best) continue;
    // The other subpaths are the same before and after and cancel under the even-odd rule, so
    // the pixels that change are those of the old and the new outline's rasters, which lie in
    // the band of rows the two span.
    int band_y0 = 0;
    const core::Mask diff = _changed_band(out[si], *best, later, band_y0);
    const bool any = std::any_of(diff.vec().begin(), diff.vec().end(), [](uint8_t v) { return v != 0; });
    if (any) {
      const double rd = std::ceil((PRIM_NOTCH * unit + reach) / 2.0);
      // A tolerance that is no number proves nothing; one wider than the mask fits no disc
      // in it anyway, so the radius is capped there before it becomes an integer.
      if (std::isnan(rd)) continue;
      const int r = static_cast<int>(std::clamp(rd, 1.0, static_cast<double>(h + w)));
      if (repair::_fits_somewhere(diff, repair::row_spans(core::disk(r)))) continue;
    }
    out[si] = *best;
    ++snapped;
  }
  return {out, snapped};
}

}  // namespace vexel_svg::primitives
