// The work-pixel frame and the outline measures every reshape operation shares.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <span>

#include "core/errors.hpp"
#include "core/threads.hpp"
#include "vexel_svg/fair/fair.hpp"
#include "vexel_svg/reshape/detail.hpp"
#include "vexel_svg/reshape/reshape.hpp"

namespace vexel_svg::reshape {

double work_px(double w, double h) { return std::max(w, h) / 2000.0; }

namespace {

// The parameters k / n (k = 1..n) of a segment's samples, and the weights of the cubic's four
// points at each, as core::bez_at forms them (Cubes::pow).
struct DenseWeights {
  std::vector<double> t;
  std::vector<std::array<double, 4>> w;
  explicit DenseWeights(int n) : t(static_cast<std::size_t>(std::max(n, 0))), w(t.size()) {
    for (int k = 1; k <= n; ++k) t[static_cast<std::size_t>(k - 1)] = static_cast<double>(k) / n;
    for (std::size_t k = 0; k < t.size(); ++k) {
      const double tk = t[k], u = 1.0 - tk;
      w[k] = {std::pow(u, 3.0), 3.0 * u * u * tk, 3.0 * u * tk * tk, std::pow(tk, 3.0)};
    }
  }
};

// Whether every one of the n samples cur + (k / n) d of a line from cur, the last its end,
// lies more than 1e-9 along some axis from the sample before it, the first from `prev`, the
// sample before the line: so when prev is cur and the line has modest coordinates (below
// 1e6, so that each sample lies within 1e-9 of its exact place) and steps of 1e-6 or more
// along one axis. NaN fails every test.
bool keeps_every_step(Point prev, Point cur, Point d, std::size_t n) {
  const auto modest = [](double v) { return std::abs(v) <= 1e6; };
  const double stride = 1e-6 * static_cast<double>(n);
  return prev == cur && modest(cur.x) && modest(cur.y) && modest(d.x) && modest(d.y) &&
         (std::abs(d.x) >= stride || std::abs(d.y) >= stride);
}

}  // namespace

void dense_onto(Point start, const std::vector<Segment>& segs, int n, Polyline& out) {
  if (1.0 + static_cast<double>(n) * static_cast<double>(segs.size()) > MAX_POINTS)
    throw core::ValueError(TOO_MANY_POINTS);
  // Every outline at the usual density shares one table.
  static const DenseWeights usual(DENSE);
  std::optional<DenseWeights> own;
  const DenseWeights& dw = n == DENSE ? usual : own.emplace(n);
  const std::size_t most = 1 + dw.t.size() * segs.size();
  if (out.capacity() - out.size() < most)
    out.reserve(std::max(out.size() + most, 2 * out.capacity()));
  out.push_back(start);
  // A point is dropped against the point directly before it in the stack, kept or not.
  Point prev = start;
  const auto put = [&](Point q) {
    const Point d = q - prev;
    // The length is at least the longer side: a step longer than that along an axis is kept
    // without working the length out.
    if (std::max(std::abs(d.x), std::abs(d.y)) > 1e-9 || std::hypot(d.x, d.y) > 1e-9)
      out.push_back(q);
    prev = q;
  };
  Point cur = start;
  for (const Segment& s : segs) {
    if (s.kind == 'C') {
      for (const auto& [a, b, c, d] : dw.w)
        put({a * cur.x + b * s.c1.x + c * s.c2.x + d * s.p.x,
             a * cur.y + b * s.c1.y + c * s.c2.y + d * s.p.y});
    } else {
      const Point d = s.p - cur;
      // The last sample is the end itself: cur + (e - cur) need not round back to e.
      if (keeps_every_step(prev, cur, d, dw.t.size())) {
        // No sample of this line can be dropped: each lies a step or more along an axis from
        // the one before (the first from the line's start, where the one before lies).
        for (const double tk : dw.t) out.push_back(tk == 1.0 ? s.p : cur + tk * d);
        prev = s.p;
      } else {
        for (const double tk : dw.t) put(tk == 1.0 ? s.p : cur + tk * d);
      }
    }
    cur = s.p;
  }
}

Polyline dense(Point start, const std::vector<Segment>& segs, int n) {
  Polyline out;
  dense_onto(start, segs, n, out);
  return out;
}

namespace {

// Room for the samples of `sub`, so that the stack of them is not copied as it grows: for a
// step, what the loops' control polygons (as long as the curves or longer) would give, else
// the most points the dense outlines can have. Nothing when that is past any sensible size;
// the samples then make their own room.
std::size_t sampled_room(std::span<const Subpath> sub, double step) {
  double room = 0.0;
  for (const Subpath& sp : sub) {
    if (step == 0.0) {
      room += 1.0 + static_cast<double>(DENSE) * static_cast<double>(sp.segs.size());
      continue;
    }
    double L = 0.0;
    Point cur = sp.start;
    const auto edge = [&](Point a, Point b) {
      const Point d = b - a;
      L += std::sqrt(d.x * d.x + d.y * d.y);
    };
    for (const Segment& g : sp.segs) {
      if (g.kind == 'C') edge(cur, g.c1), edge(g.c1, g.c2), edge(g.c2, g.p);
      else edge(cur, g.p);
      cur = g.p;
    }
    edge(cur, sp.start);
    room += std::max(16.0, L * (1.0 + 1e-6) / std::abs(step) + 2.0);
  }
  return room <= 4.0 * MAX_POINTS ? static_cast<std::size_t>(room) : 0;
}

}  // namespace

namespace {

// One subpath's samples appended to `all`, with the scratch of its dense points and lengths.
void sample_onto(const Subpath& sp, double step, Polyline& all, std::vector<double>& spacing,
                 Polyline& D, std::vector<double>& s) {
  if (step == 0.0) {
    dense_onto(sp.start, sp.segs, DENSE, all);
    spacing.push_back(INFINITY);
  } else {
    D.clear();
    dense_onto(sp.start, sp.segs, DENSE, D);
    spacing.push_back(resample_onto(D, step, all, s));
  }
}

// Objects of this many segments or more sample their loops side by side: below it a thread's
// wake-up costs more than it saves.
constexpr std::size_t SIDE_BY_SIDE_SEGMENTS = 4096;
// Loops per part of the side-by-side sampling, at the least.
constexpr std::size_t LOOPS_PER_PART = 8;

// The loops sampled in consecutive parts on several threads, each part onto a stack of its
// own, the stacks then joined in loop order: every loop's samples are made as one loop alone
// makes them, so the joined stack is the one a single pass gives.
Polyline sampled_in_parts(const Shape& sub, double step, std::vector<std::size_t>& starts,
                          std::vector<double>& spacing, std::size_t parts) {
  struct Part {
    Polyline pts;
    std::vector<std::size_t> starts;
    std::vector<double> spacing;
  };
  std::vector<Part> got(parts);
  const std::size_t n = sub.size();
  core::parallel_for(static_cast<int>(parts), [&](int k) {
    Part& part = got[static_cast<std::size_t>(k)];
    const std::size_t lo = n * static_cast<std::size_t>(k) / parts;
    const std::size_t hi = n * (static_cast<std::size_t>(k) + 1) / parts;
    const std::span<const Subpath> mine = std::span(sub).subspan(lo, hi - lo);
    part.pts.reserve(sampled_room(mine, step));
    Polyline D;
    std::vector<double> s;
    for (const Subpath& sp : mine) {
      part.starts.push_back(part.pts.size());
      sample_onto(sp, step, part.pts, part.spacing, D, s);
    }
  });
  std::size_t total = 0;
  for (const Part& part : got) total += part.pts.size();
  Polyline all;
  all.reserve(total);
  for (Part& part : got) {
    for (const std::size_t at : part.starts) starts.push_back(all.size() + at);
    spacing.insert(spacing.end(), part.spacing.begin(), part.spacing.end());
    all.insert(all.end(), part.pts.begin(), part.pts.end());
    Polyline().swap(part.pts);  // each part's stack goes as soon as it is copied
  }
  return all;
}

}  // namespace

Polyline sampled(const Shape& sub, double step, std::vector<std::size_t>& starts,
                 std::vector<double>& spacing) {
  if (sub.empty()) throw core::ValueError("need at least one array to concatenate");
  std::size_t segments = 0;
  for (const Subpath& sp : sub) segments += sp.segs.size();
  const std::size_t parts = std::min(sub.size() / LOOPS_PER_PART,
                                     4 * static_cast<std::size_t>(core::thread_budget()));
  if (segments >= SIDE_BY_SIDE_SEGMENTS && parts >= 2)
    return sampled_in_parts(sub, step, starts, spacing, parts);
  Polyline all, D;
  std::vector<double> s;
  all.reserve(sampled_room(sub, step));
  for (const Subpath& sp : sub) {
    starts.push_back(all.size());
    sample_onto(sp, step, all, spacing, D, s);
  }
  return all;
}

Polyline outline(const Shape& sub, std::optional<double> step) {
  std::vector<std::size_t> starts;
  std::vector<double> spacing;
  return sampled(sub, step ? *step : 0.0, starts, spacing);
}

namespace {

// The sampling step of moved: a quarter of the work pixel, or without one a 4000th of the
// old outline's larger side.
double moved_step(const Shape& old_sub, std::optional<double> px) {
  if (px && *px != 0.0) return *px * 0.25;
  const Polyline P = outline(old_sub);
  double x0 = P[0].x, x1 = P[0].x, y0 = P[0].y, y1 = P[0].y;
  for (const Point& p : P) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  return std::max(x1 - x0, y1 - y0) / 4000.0;
}

}  // namespace

double moved(const Shape& old_sub, const Shape& new_sub, std::optional<double> px) {
  return detail::MovedFrom(old_sub, px).to(new_sub);
}

namespace detail {

MovedSamples moved_samples(const Shape& sub, double step) {
  MovedSamples out;
  out.pts = sampled(sub, step, out.starts, out.spacing);
  out.starts.push_back(out.pts.size());
  const bool resampled = step != 0.0;
  // Outlines the cells cannot hold (coordinates so large that a squared distance could
  // overflow), and those not resampled, take the plain search.
  out.chain = resampled && NearPoints::fits_cells(out.pts);
  for (const double sp : out.spacing)
    if (!std::isfinite(sp)) out.chain = false;
  if (out.chain)
    for (const Point& p : out.pts)
      out.extent = std::max({out.extent, std::abs(p.x), std::abs(p.y)});
  return out;
}

namespace {

// One way of the distance: every sample of `from` (its points `pts`) to its nearest of `to`.
struct Way {
  const MovedSamples& from;
  const Polyline& pts;
  const ChainCells& to;
};

// A sample's bound on its distance to the other outline, and the point of the other that
// gives it (the guess for the samples next to it).
struct Bound {
  double d;
  std::size_t at;
};

// A bound on the distance from q to its nearest point of the way's `to`: the nearest point
// itself when it lies farther than sqrt(most) (which it then raises), else any point no
// farther than that, found down the other outline's samples from the guess `hint`.
Bound reach(Point q, const Way& w, std::size_t hint, double& most) {
  const Point* P = w.to.points().data();
  const std::size_t n = w.to.points().size();
  std::size_t h = hint;
  double d = dist2(q, P[h]);
  for (int k = 0; k < 2048; ++k) {
    double e;
    if (h + 1 < n && (e = dist2(q, P[h + 1])) < d) d = e, ++h;
    else if (h > 0 && (e = dist2(q, P[h - 1])) < d) d = e, --h;
    else break;
  }
  if (d > most) {
    const auto [e, at] = w.to.nearest(q, h);
    most = std::max(most, e);
    d = e, h = at;
  }
  return {std::sqrt(d), h};
}

// The first samples measured: every 512th of each outline.
constexpr std::size_t KNOT_STRIDE = 512;

// Samples of one way measured by one call in the side-by-side pass, at most.
constexpr std::size_t STRETCH = 16384;
// The side of a run of samples laid in cells, in sampling steps.
constexpr double RUN_STEPS = 16.0;
// Outlines of this many samples together lay their cells side by side.
constexpr std::size_t SIDE_BY_SIDE_CELLS = 65536;

}  // namespace

double chained_hausdorff(const MovedSamples& a, const ChainCells& ca, const MovedSamples& b,
                         const ChainCells& cb, std::optional<MoveCap> cap) {
  // Whether the largest distance so far, `most`, passes the cap (`checked`: the largest tried).
  // The largest distance only grows: once it passes the cap, so does the full measure.
  const auto past_cap = [&](double most, double& checked) {
    if (!cap || !(most > checked)) return false;
    checked = most;
    return cap->passed(std::sqrt(most));
  };
  const Way ways[] = {{b, cb.points(), ca}, {a, ca.points(), cb}};
  // Slack far above the rounding of the samples' places and of the distances.
  const double tiny = 1e-12 * std::max({a.extent, b.extent, 1.0});
  // Every 512th sample of either way first, so that the largest distance is near its end
  // before the samples between them are passed over.
  double most = 0.0, checked = 0.0;
  for (const Way& w : ways) {
    Bound u{0.0, 0};
    for (std::size_t i = 0; i < w.pts.size(); i += KNOT_STRIDE) {
      u = reach(w.pts[i], w, u.at, most);
      if (past_cap(most, checked)) return std::sqrt(most);
    }
  }
  // Samples lo .. hi - 1 of a way from the largest distance `mine`; false once past the cap.
  std::atomic<bool> passed{false};
  const auto stretch = [&](const Way& w, std::size_t lo, std::size_t hi, double& mine) {
    double tried = checked;
    std::size_t hint = 0;
    const std::vector<std::size_t>& starts = w.from.starts;
    // The subpath holding sample lo.
    std::size_t p = static_cast<std::size_t>(
        std::upper_bound(starts.begin(), starts.end() - 1, lo) - starts.begin());
    for (p = p == 0 ? 0 : p - 1; p + 1 < starts.size() && starts[p] < hi; ++p) {
      const std::size_t s = std::max(starts[p], lo), e = std::min(starts[p + 1], hi);
      if (s >= e) continue;
      // Neighbouring samples of a subpath lie no farther apart than its spacing, so the
      // distance grows by at most that much a sample: the samples after one whose bound is
      // u stay within the largest distance found for as many steps as u takes to reach it.
      const double step = w.from.spacing[p] * (1.0 + 1e-9) + tiny;
      for (std::size_t i = s; i < e;) {
        const Bound u = reach(w.pts[i], w, hint, mine);
        if (past_cap(mine, tried)) {
          passed.store(true, std::memory_order_relaxed);
          return false;
        }
        hint = u.at;
        const double room = std::sqrt(mine) * (1.0 - 1e-9) - tiny - u.d * (1.0 + 1e-9);
        if (!(room >= step)) {
          ++i;
          continue;
        }
        double k = std::floor(room / step);
        k = std::min(k, static_cast<double>(e - i));
        if (k > 0.0) {
          const double far = (u.d + k * step) * (1.0 + 1e-9) + tiny;
          if (!(far * far * (1.0 + 1e-9) <= mine)) k = 0.0;
        }
        i += 1 + static_cast<std::size_t>(k);
      }
    }
    return true;
  };
  const std::size_t na = a.starts.back(), nb = b.starts.back();
  if (na + nb <= 2 * STRETCH) {
    for (const Way& w : ways)
      if (!stretch(w, 0, w.from.starts.back(), most)) break;
    return std::sqrt(most);
  }
  // Long outlines are measured in stretches side by side, each from the largest distance the
  // first samples found. A sample passed over lies within the largest distance its stretch
  // found, no more than the largest of all, so the largest of the stretches' is the largest of
  // every sample, whatever the split or the order.
  const std::size_t parts_b = (nb + STRETCH - 1) / STRETCH, parts_a = (na + STRETCH - 1) / STRETCH;
  std::vector<double> found(parts_b + parts_a, most);
  core::parallel_for(static_cast<int>(found.size()), [&](int k) {
    if (passed.load(std::memory_order_relaxed)) return;
    const auto at = static_cast<std::size_t>(k);
    const bool first = at < parts_b;
    const std::size_t j = first ? at : at - parts_b, n = first ? nb : na;
    const std::size_t parts = first ? parts_b : parts_a;
    stretch(ways[first ? 0 : 1], n * j / parts, n * (j + 1) / parts, found[at]);
  });
  for (const double f : found) most = std::max(most, f);
  return std::sqrt(most);
}

MovedFrom::MovedFrom(const Shape& old_sub, std::optional<double> px)
    : step_(moved_step(old_sub, px)), from_(moved_samples(old_sub, step_)) {}

MovedFrom::~MovedFrom() = default;

double MovedFrom::to(const Shape& new_sub, std::optional<MoveCap> cap) const {
  MovedSamples next = moved_samples(new_sub, step_);
  // Outlines that are not chains (or not finite: the plain search raises the error) are
  // measured point by point.
  if (!from_.chain || !next.chain)
    return HausdorffFrom(cells_ ? cells_->points() : from_.pts).to(std::move(next.pts));
  // The samples move into their cells; both outlines' side by side when they are long.
  std::unique_ptr<ChainCells> cells;
  const double side = RUN_STEPS * step_;
  const auto lay = [&](int k) {
    if (k == 1) cells = std::make_unique<ChainCells>(std::move(next.pts), side);
    else if (!cells_) cells_ = std::make_unique<ChainCells>(std::move(from_.pts), side);
  };
  if (!cells_ && from_.starts.back() + next.starts.back() >= SIDE_BY_SIDE_CELLS)
    core::parallel_for(2, lay);
  else
    lay(0), lay(1);
  return chained_hausdorff(from_, *cells_, next, *cells, cap);
}

}  // namespace detail

int anchors(const Shape& sub) {
  std::size_t n = 0;
  for (const Subpath& s : sub) n += s.segs.size();
  return static_cast<int>(n);
}

Subpath _scaled(const Subpath& s, double k) {
  Subpath out;
  out.start = s.start * k;
  out.segs.reserve(s.segs.size());
  for (const Segment& g : s.segs)
    out.segs.push_back(g.kind == 'C' ? Segment::cubic(g.c1 * k, g.c2 * k, g.p * k)
                                     : Segment{g.kind, {}, {}, g.p * k});
  return out;
}

Shape _scaled(const Shape& sub, double k) {
  Shape out;
  out.reserve(sub.size());
  for (const Subpath& s : sub) out.push_back(_scaled(s, k));
  return out;
}

std::optional<Point> _unitv(Point v) { return fair::_unit(v); }

Polyline _clamp(const Polyline& P, const Polyline& S, std::span<const double> limits) {
  Polyline out(P.size());
  for (std::size_t i = 0; i < P.size(); ++i) {
    const Point d = S[i] - P[i];
    const double L = std::hypot(d.x, d.y);
    const double k = std::min(1.0, limits[i] / std::max(L, 1e-9));
    out[i] = P[i] + k * d;
  }
  return out;
}

Polyline _clamp(const Polyline& P, const Polyline& S, double limit) {
  const std::vector<double> limits(P.size(), limit);
  return _clamp(P, S, limits);
}

namespace detail {

Polyline anchor_points(Point start, const std::vector<Segment>& segs, double px) {
  Polyline anc;
  anc.reserve(segs.size() + 1);
  anc.push_back(start / px);
  for (const Segment& s : segs) anc.push_back(s.p / px);
  return anc;
}

Polyline divided(Polyline P, double k) {
  for (Point& p : P) p = p / k;
  return P;
}

double perimeter(const Polyline& P) {
  double L = 0.0;
  for (std::size_t i = 0; i < P.size(); ++i) {
    const Point d = P[(i + 1) % P.size()] - P[i];
    L += edge_length(d.x, d.y);
  }
  return L;
}

Subpath rotated(Point start, const std::vector<Segment>& segs, int r) {
  Subpath out;
  out.start = r == 0 ? start : segs[static_cast<std::size_t>(r - 1)].p;
  out.segs.reserve(segs.size());
  out.segs.insert(out.segs.end(), segs.begin() + r, segs.end());
  out.segs.insert(out.segs.end(), segs.begin(), segs.begin() + r);
  return out;
}

}  // namespace detail

}  // namespace vexel_svg::reshape
