// Hidden outline smoothing: stretches of an outline that lie wholly under later shapes carry
// the tracer's wobbles without showing them, so each is redrawn as simply as the later shapes
// allow (one cubic, a line, or a smoothed refit), as long as the area that changes stays
// covered. A notch guard puts stretches back when the simpler path adds dents or bumps.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/labeling.hpp"
#include "core/numbers.hpp"
#include "vexel_svg/primitives/primitives.hpp"
#include "vexel_svg/primitives/primitives_detail.hpp"
#include "vexel_svg/strokes/leaf.hpp"

namespace vexel_svg::primitives {

namespace {

using core::norm;

// Needs size of at least 1, since std::clamp is undefined when its upper bound lies below 0;
// smooth_hidden turns away empty masks first. NaN would pass through the clamp and its cast to int
// is undefined, hence the early 0. With size 10, a v of 12.7 gives pixel 9.
int clamp_pixel(double v, int size) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(core::rhe(v), 0.0, static_cast<double>(size - 1)));
}

// Only the sampled points are tested. A sample off the picture takes the answer of the nearest
// border pixel, while a non-finite one must be caught here because clamp_pixel would turn it into
// pixel 0.
bool seg_hidden(Point start, const Segment& seg, const core::Mask& hidden) {
  for (const Point& q : _seg_points(start, seg)) {
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
    if (!hidden(clamp_pixel(q.y, hidden.height()), clamp_pixel(q.x, hidden.width()))) return false;
  }
  return true;
}

}  // namespace

// Slides a window along the closed outline and flags points that stand off the chord across it
// while the outline runs on in nearly the same direction; each run of flagged points is one notch.
int notch_count(Point start, const std::vector<Segment>& segs, double unit) {
  const Polyline p = _resample(_flatten(start, segs, 12), 0.25 * unit);
  const long long n = static_cast<long long>(p.size());
  const long long k = static_cast<long long>(core::rhe(NOTCH_L / 0.25));
  // The window reaches 2k points to either side, so a shorter ring would overlap itself.
  if (n < 4 * k + 1) return 0;
  const double turn = NOTCH_TURN * std::numbers::pi / 180.0;
  core::Mask flag(1, static_cast<int>(n));
  bool any = false;
  for (long long i = 0; i < n; ++i) {
    const Point a = p[core::pmod(i - k, n)], b = p[core::pmod(i + k, n)];
    const Point aa = p[core::pmod(i - 2 * k, n)], bb = p[core::pmod(i + 2 * k, n)];
    const Point ch = b - a;
    const double cl = std::sqrt(ch.x * ch.x + ch.y * ch.y);
    const double dev =
        std::abs(ch.x * (p[i].y - a.y) - ch.y * (p[i].x - a.x)) / std::max(cl, 1e-9);
    const Point t1 = a - aa, t2 = bb - b;
    // The turn between the stretch before the window and the stretch after it: a true corner turns
    // a lot and is left out, a dent or bump returns to its old heading.
    const double ang = std::abs(std::atan2(t1.x * t2.y - t1.y * t2.x, t1.x * t2.x + t1.y * t2.y));
    // The chord test drops hairpins, whose two ends nearly meet and make the distance to the chord
    // meaningless.
    const bool f = dev >= NOTCH_DEPTH * unit && ang <= turn && cl >= NOTCH_L * unit;
    flag(0, static_cast<int>(i)) = f;
    any = any || f;
  }
  if (!any) return 0;
  int m = core::label(flag, 4).n;
  // The row of flags is really a ring, so runs touching both ends are one notch: 1 1 0 0 1 0 1 has
  // three labels but two notches. A single run stays 1.
  if (m > 1 && flag(0, 0) && flag(0, static_cast<int>(n - 1))) --m;
  return m;
}

std::optional<std::vector<Segment>> _smooth_refit(const Polyline& old, Point t_in, Point t_out,
                                                  double unit, double window) {
  std::vector<double> s(old.size(), 0.0);
  for (size_t i = 1; i < old.size(); ++i) s[i] = s[i - 1] + norm(old[i] - old[i - 1]);
  const double L = s.back();
  const double step = 0.5 * unit;
  // Written as a negation so that a NaN length is refused too. With window 3 and unit 1 the
  // stretch must be at least 12 long.
  if (!(L >= 4.0 * window * unit)) return std::nullopt;
  Polyline p;
  size_t j = 0;
  // j only moves forward, so t must not decrease from call to call. Repeated points give a zero
  // length and f = 0 instead of a division by zero.
  const auto at = [&](double t) {
    while (j + 2 < old.size() && s[j + 1] <= t) ++j;
    const double len = s[j + 1] - s[j];
    const double f = len > 0.0 ? (t - s[j]) / len : 0.0;
    return old[j] + f * (old[j + 1] - old[j]);
  };
  for (size_t i = 0;; ++i) {
    const double t = static_cast<double>(i) * step;
    if (!(t < L)) break;
    p.push_back(at(t));
  }
  // The exact end is added by hand because the loop stops short of L; the last gap may be shorter
  // than step.
  p.push_back(old.back());
  // As step is half a unit, the quotient comes to window itself: 6 gives 6, and anything below 2
  // is raised to 2.
  const int k = std::max(2, static_cast<int>(core::rhe(window * unit / step / 2.0)));
  const Polyline q = strokes::_smooth(strokes::_smooth(p, k), k);
  std::vector<Segment> out;
  for (const strokes::CubicTo& c : strokes::_fit_cubic(q, t_in, t_out, HIDDEN_FIT * unit))
    out.push_back(Segment::cubic(c.c1, c.c2, c.end));
  return out;
}

// `hidden` decides which segments may be redrawn, `later` whether the changed area stays covered.
// The returned count is of redrawn runs still in place after the notch guard.
std::pair<std::vector<Subpath>, int> smooth_hidden(const std::vector<Subpath>& sub,
                                                   const core::Mask& later,
                                                   const core::Mask& hidden, double unit) {
  std::vector<Subpath> out;
  out.reserve(sub.size());
  int done = 0;
  if (hidden.height() < 1 || hidden.width() < 1) return {sub, 0};
  for (const Subpath& sp : sub) {
    if (sp.segs.size() < 3) {
      out.push_back(sp);
      continue;
    }
    std::vector<Segment> segs = sp.segs;
    std::vector<Point> starts;
    std::vector<bool> hid;
    for (size_t k = 0; k < segs.size(); ++k) {
      starts.push_back(k == 0 ? sp.start : segs[k - 1].p);
      hid.push_back(seg_hidden(starts[k], segs[k], hidden));
    }
    const size_t nh = static_cast<size_t>(std::count(hid.begin(), hid.end(), true));
    // A ring hidden throughout has no visible neighbour to supply end tangents and no visible
    // segment to start from, so it is kept as it is.
    if (nh == 0 || nh == segs.size()) {
      out.push_back(sp);
      continue;
    }
    // Reading the ring from a later segment would drop an implied closing edge (and the old
    // start with it); it becomes an explicit line first, tested like any other segment.
    if (hid[0] && norm(segs.back().p - sp.start) > 1e-9) {
      starts.push_back(segs.back().p);
      segs.push_back(Segment::line(sp.start));
      hid.push_back(seg_hidden(starts.back(), segs.back(), hidden));
    }
    const size_t n = segs.size();
    // Starting at a visible segment keeps a hidden run from being split at the ring's seam: for a
    // closed ring with hid 1 0 0 1 the order is 1 2 3 0, and segments 3 and 0 form one run.
    const size_t k0 = static_cast<size_t>(std::find(hid.begin(), hid.end(), false) - hid.begin());
    std::vector<size_t> order;
    for (size_t i = 0; i < n; ++i) order.push_back((k0 + i) % n);

    struct Done {
      size_t pos, count;
      std::vector<Segment> old_segs;
    };
    std::vector<Segment> new_segs;
    std::vector<Done> runs_done;
    size_t i = 0;
    while (i < n) {
      if (!hid[order[i]]) {
        new_segs.push_back(segs[order[i]]);
        ++i;
        continue;
      }
      std::vector<size_t> run;
      while (i < n && hid[order[i]]) run.push_back(order[i++]);
      std::vector<Segment> old_segs;
      for (size_t r : run) old_segs.push_back(segs[r]);
      if (run.size() < 2) {
        new_segs.push_back(old_segs[0]);
        continue;
      }
      const Point p0 = starts[run.front()], p3 = segs[run.back()].p;
      // Runs are maximal, so both neighbours are visible; their tangents at the joins let the new
      // path leave and arrive without a kink.
      const size_t prev = (run.front() + n - 1) % n, nxt = (run.back() + 1) % n;
      const auto t_in = _unit(_tangents(starts[prev], segs[prev]).second);
      const auto t_out = _unit(_tangents(starts[nxt], segs[nxt]).first);
      Polyline old{p0};
      for (size_t r : run)
        for (const Point& q : _seg_points(starts[r], segs[r])) old.push_back(q);
      const double d = norm(p3 - p0);
      std::vector<std::vector<Segment>> trials;
      // Handles are a third of the chord, so a chord of 9 gets handles 3 long. Coinciding ends
      // would give them no length.
      if (t_in && t_out && d > 1e-6)
        trials.push_back({Segment::cubic(p0 + *t_in * (d / 3.0), p3 - *t_out * (d / 3.0), p3)});
      trials.push_back({Segment::line(p3)});
      if (t_in && t_out)
        for (double window : HIDDEN_SMOOTH)
          if (auto fit = _smooth_refit(old, *t_in, *t_out, unit, window); fit && !fit->empty())
            trials.push_back(std::move(*fit));
      bool replaced = false;
      // Trials stand from simplest to most detailed and the first one covered wins, so their order
      // matters. The old path forward and the trial backward enclose the area that changes.
      for (const std::vector<Segment>& trial : trials) {
        const Polyline fresh = _flatten(p0, trial, 16);
        Polyline poly = old;
        // Back along the trial from the point before p3 to the point after p0.
        for (size_t q = fresh.size() - 1; q-- > 1;) poly.push_back(fresh[q]);
        if (!_covered(poly, later)) continue;
        new_segs.insert(new_segs.end(), trial.begin(), trial.end());
        ++done;
        runs_done.push_back({new_segs.size() - trial.size(), trial.size(), old_segs});
        replaced = true;
        break;
      }
      if (!replaced) new_segs.insert(new_segs.end(), old_segs.begin(), old_segs.end());
    }
    const Point new_start = starts[k0];
    if (!runs_done.empty()) {
      const int base = notch_count(sp.start, sp.segs, unit);
      // Going from the last run to the first keeps the recorded positions valid, because putting a
      // run back shifts only the segments behind it. A run is restored only if that lowers the
      // count, and the loop ends once the ring has no more notches than before.
      for (auto it = runs_done.rbegin(); it != runs_done.rend(); ++it) {
        const int now = notch_count(new_start, new_segs, unit);
        if (now <= base) break;
        std::vector<Segment> cand(new_segs.begin(), new_segs.begin() + static_cast<long>(it->pos));
        cand.insert(cand.end(), it->old_segs.begin(), it->old_segs.end());
        cand.insert(cand.end(), new_segs.begin() + static_cast<long>(it->pos + it->count),
                    new_segs.end());
        if (notch_count(new_start, cand, unit) < now) {
          new_segs = std::move(cand);
          --done;
        }
      }
    }
    out.push_back({new_start, std::move(new_segs)});
  }
  return {out, done};
}

}  // namespace vexel_svg::primitives
