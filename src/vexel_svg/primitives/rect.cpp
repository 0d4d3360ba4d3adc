// Rectangles for the snapper: the frame finder (coarse side direction from the directions of
// short chords folded into a quarter turn, refined by minimising the scatter of the four sides,
// each side placed at the median of a narrow band at the outline's extreme) and the exact
// outline of a rectangle whose corners are quarter circles.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "core/numbers.hpp"
#include "core/stats.hpp"
#include "core/threads.hpp"
#include "vexel_svg/primitives/primitives.hpp"
#include "vexel_svg/primitives/primitives_detail.hpp"

namespace vexel_svg::primitives {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180.0;

using core::dot;

// Median of the projections within `band` of the low (or high) extreme: where the side lies.
double side(const std::vector<double>& x, bool hi, double band) {
  const double e = hi ? *std::max_element(x.begin(), x.end()) : *std::min_element(x.begin(), x.end());
  std::vector<double> sel;
  for (double v : x)
    if (hi ? v >= e - band : v <= e + band) sel.push_back(v);
  return core::median(sel);
}

// Sum of squared deviations across each side of the middle three fifths of its band: low when
// the sides run straight along t and t + 90 degrees.
double straightness(const Polyline& q, double t, double band) {
  const Point uu{std::cos(t), std::sin(t)}, vv{-std::sin(t), std::cos(t)};
  const size_t n = q.size();
  // Scratch, each value written before it is read: the two projections, then per side the
  // points of its band (at most n of them).
  const std::unique_ptr<double[]> scratch = std::make_unique_for_overwrite<double[]>(10 * n);
  double* const pu = scratch.get();
  double* const pv = pu + n;
  // The extremes of both projections, found while they are made (the points are finite, so
  // these are the values min_element and max_element give).
  double lo[2] = {INFINITY, INFINITY}, hi_[2] = {-INFINITY, -INFINITY};
  for (size_t i = 0; i < n; ++i) {
    pu[i] = dot(q[i], uu);
    pv[i] = dot(q[i], vv);
    lo[0] = std::min(lo[0], pu[i]), hi_[0] = std::max(hi_[0], pu[i]);
    lo[1] = std::min(lo[1], pv[i]), hi_[1] = std::max(hi_[1], pv[i]);
  }
  // The points of each side's band, gathered for all four in one pass in point order: side s
  // measures along x = pu (s < 2) or pv, across y = the other, at the low (even s) or high end.
  // Every point is written at its side's next place, which only a point in the band keeps.
  const double lim[4] = {lo[0] + band, hi_[0] - band, lo[1] + band, hi_[1] - band};
  double* nx[4];
  double* ny[4];
  for (int s = 0; s < 4; ++s) nx[s] = pv + (2 * s + 1) * n, ny[s] = nx[s] + n;
  size_t cnt[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    const double a = pu[i], b = pv[i];
    nx[0][cnt[0]] = a, ny[0][cnt[0]] = b, cnt[0] += a <= lim[0];
    nx[1][cnt[1]] = a, ny[1][cnt[1]] = b, cnt[1] += a >= lim[1];
    nx[2][cnt[2]] = b, ny[2][cnt[2]] = a, cnt[2] += b <= lim[2];
    nx[3][cnt[3]] = b, ny[3][cnt[3]] = a, cnt[3] += b >= lim[3];
  }
  double cost = 0.0;
  std::vector<double> mid;
  for (int s = 0; s < 4; ++s) {
    const double* x = nx[s];
    const double* y = ny[s];
    const size_t m = cnt[s];
    if (m < 4) continue;
    const std::vector<double> pc = core::percentiles(std::vector<double>(y, y + m), {20.0, 80.0});
    mid.clear();
    for (size_t i = 0; i < m; ++i)
      if (pc[0] <= y[i] && y[i] <= pc[1]) mid.push_back(x[i]);
    if (mid.size() >= 3) cost += core::pvariance(mid) * static_cast<double>(mid.size());
  }
  return cost;
}

}  // namespace

std::optional<RectFrame> _rect_frame(const Polyline& p, const std::vector<bool>& seen,
                                     double unit) {
  Polyline q;
  for (size_t i = 0; i < p.size(); ++i)
    if (seen[i]) q.push_back(p[i]);
  if (q.size() < 16) return std::nullopt;
  const size_t N = p.size();
  std::vector<double> gaps;
  for (size_t i = 0; i + 1 < N; ++i) gaps.push_back(std::hypot(p[i + 1].x - p[i].x, p[i + 1].y - p[i].y));
  const double s = core::median(gaps);
  const double kd = core::rhe(3.0 * unit / std::max(s, 1e-09));
  // A chord step beyond the outline wraps round it; only its remainder matters.
  const size_t k = static_cast<size_t>(std::fmod(std::max(1.0, kd), static_cast<double>(N)));
  std::vector<double> ang(N), wts(N);
  std::vector<bool> ok(N);
  for (size_t i = 0; i < N; ++i) {
    const size_t j = (i + k) % N;
    const Point d = p[j] - p[i];
    ok[i] = seen[i] && seen[j];
    ang[i] = core::pmod(std::atan2(d.y, d.x), PI / 2.0);
    wts[i] = ok[i] ? 1.0 : 0.0;
  }
  const std::vector<double> hist = core::histogram(ang, 90, 0.0, PI / 2.0, &wts);
  std::vector<double> sm(90);
  for (int j = 0; j < 90; ++j) sm[j] = hist[(j + 89) % 90] + hist[j] + hist[(j + 1) % 90];
  const size_t jstar = core::argmax(sm);
  double th = static_cast<double>(jstar) * DEG + 0.5 * DEG;
  std::vector<double> straight;
  size_t nok = 0;
  for (size_t i = 0; i < N; ++i) {
    if (!ok[i]) continue;
    ++nok;
    const double off = core::pmod(ang[i] - th + PI / 4.0, PI / 2.0) - PI / 4.0;
    if (std::abs(off) < 3.0 * DEG) straight.push_back(off);
  }
  if (static_cast<double>(straight.size()) < PRIM_STRAIGHT * static_cast<double>(nok))
    return std::nullopt;
  if (!straight.empty()) th += core::median(straight);
  const double band = 2.0 * unit;
  for (double span : {2.0 * DEG, 0.2 * DEG}) {
    // The 21 trial directions are measured side by side, then compared in order.
    double ts[21], costs[21];
    for (int i = 0; i <= 20; ++i) ts[i] = (th - span) + (2.0 * span) * i / 20.0;
    core::parallel_for(21, [&](int i) { costs[i] = straightness(q, ts[i], band); });
    double best_t = th, best_c = 0.0;
    for (int i = 0; i <= 20; ++i) {
      if (i == 0 || costs[i] < best_c) {
        best_c = costs[i];
        best_t = ts[i];
      }
    }
    th = best_t;
  }
  const Point u{std::cos(th), std::sin(th)}, v{-std::sin(th), std::cos(th)};
  std::vector<double> pu(q.size()), pv(q.size());
  for (size_t i = 0; i < q.size(); ++i) {
    pu[i] = dot(q[i], u);
    pv[i] = dot(q[i], v);
  }
  const double u0 = side(pu, false, band), u1 = side(pu, true, band);
  const double v0 = side(pv, false, band), v1 = side(pv, true, band);
  return RectFrame{((u0 + u1) / 2.0) * u + ((v0 + v1) / 2.0) * v, u, v, (u1 - u0) / 2.0,
                   (v1 - v0) / 2.0};
}

Subpath _rrect_outline(Point c, Point u, Point v, double hw, double hh, double r) {
  const auto P = [&](Point b) { return (c + b.x * u) + b.y * v; };
  r = std::min({r, hw, hh});
  const double k = KAPPA * r;
  struct Corner {
    Point at, din, dout;
  };
  const Corner corners[4] = {{{hw, -hh}, {1, 0}, {0, 1}},
                             {{hw, hh}, {0, 1}, {-1, 0}},
                             {{-hw, hh}, {-1, 0}, {0, -1}},
                             {{-hw, -hh}, {0, -1}, {1, 0}}};
  Subpath out;
  Point start{-hw + r, -hh};
  if (r > 1e-06) {
    for (const Corner& cn : corners) {
      const Point a = cn.at - r * cn.din, b = cn.at + r * cn.dout;
      out.segs.push_back(Segment::line(P(a)));
      out.segs.push_back(Segment::cubic(P(a + k * cn.din), P(b - k * cn.dout), P(b)));
    }
  } else {
    start = {-hw, -hh};
    for (const Corner& cn : corners) out.segs.push_back(Segment::line(P(cn.at)));
  }
  out.start = P(start);
  return out;
}

RRectFloor::RRectFloor(Point c, Point u, Point v, double hw, double hh, double r,
                       const Polyline& flat)
    : c_(c), u_(u), v_(v), hw_(hw), hh_(hh) {
  const auto fin = [](Point p) { return std::isfinite(p.x) && std::isfinite(p.y); };
  usable_ = !flat.empty() && hw >= 0.0 && hh >= 0.0 && std::isfinite(hw) && std::isfinite(hh) &&
            std::isfinite(r) && fin(c) && fin(u) && fin(v) && std::all_of(flat.begin(), flat.end(), fin);
  if (!usable_) return;
  // The corner radius the outline is drawn with (square corners below 1e-6).
  r = std::min({r, hw, hh});
  r_ = r > 1e-06 ? r : 0.0;
  a_ = hw - r_, b_ = hh - r_;
  // Every value below is a few roundings of numbers of this size; a billionth of it covers them.
  scale_ = 1.0 + std::abs(c.x) + std::abs(c.y) + hw + hh;
  Point prev = local(flat.back());
  for (const Point& p : flat) {
    const Point l = local(p);
    stray_ = std::max(stray_, edge_stray(prev, l));
    prev = l;
  }
  if (!std::isfinite(stray_)) usable_ = false;
}

Point RRectFloor::local(Point p) const {
  const Point d = p - c_;
  return {dot(d, u_), dot(d, v_)};
}

double RRectFloor::to_outline(Point l) const {
  // The nearest outline point lies in the point's own quadrant (the outline is symmetric about
  // both axes): on the side at x = hw, the side at y = hh, or the corner arc between them.
  const double ax = std::abs(l.x), ay = std::abs(l.y);
  const double sx = ax - hw_, ex = std::max(0.0, ay - b_);
  const double sy = ay - hh_, ey = std::max(0.0, ax - a_);
  double d = std::sqrt(std::min(sx * sx + ex * ex, sy * sy + ey * ey));
  if (ax >= a_ && ay >= b_) {
    const double dx = ax - a_, dy = ay - b_;
    d = std::min(d, std::abs(std::sqrt(dx * dx + dy * dy) - r_));
  }
  return d;
}

// How far any point of the edge a .. b (frame coordinates) may lie from the outline: the least
// of three bounds. The distance to a side (a straight piece, so a convex function; the two of
// the edge's quarter are tried) is largest at an end. When both ends lie in a corner's quarter
// about its arc centre, so does the edge, and there the distance to the arc is how far the
// distance from that centre is off the radius: between the edge's least distance from the
// centre and its larger end's. And the distance to the outline changes by at most the distance
// moved, so a point t along the edge is within both d(a) + t |ab| and d(b) + (1 - t) |ab|, at
// most half their sum.
double RRectFloor::edge_stray(Point a, Point b) const {
  const Point ab = b - a;
  // The sides and the corner of the quarter the edge's middle lies in.
  const Point mid = 0.5 * (a + b);
  const double gx = mid.x >= 0.0 ? 1.0 : -1.0, gy = mid.y >= 0.0 ? 1.0 : -1.0;
  const auto side_x = [&](Point p) {
    const double dx = p.x - gx * hw_, dy = std::max(0.0, std::abs(p.y) - b_);
    return std::sqrt(dx * dx + dy * dy);
  };
  const auto side_y = [&](Point p) {
    const double dy = p.y - gy * hh_, dx = std::max(0.0, std::abs(p.x) - a_);
    return std::sqrt(dx * dx + dy * dy);
  };
  double best = std::min(std::max(side_x(a), side_x(b)), std::max(side_y(a), side_y(b)));
  const Point o{gx * a_, gy * b_};
  const double tol = 1e-9 * scale_;
  const auto in_quarter = [&](Point p) { return gx * (p.x - o.x) >= -tol && gy * (p.y - o.y) >= -tol; };
  const double len2 = dot(ab, ab);
  if (in_quarter(a) && in_quarter(b)) {
    const Point oa = a - o, ob = b - o;
    const double far = std::sqrt(std::max(dot(oa, oa), dot(ob, ob)));
    // The least distance from the centre to the edge: at its foot, or at an end.
    const double t = len2 > 0.0 ? std::clamp(-dot(oa, ab) / len2, 0.0, 1.0) : 0.0;
    const Point foot = oa + t * ab;
    const double near = std::sqrt(dot(foot, foot));
    // An end a rounding outside the quarter moves its nearest arc point by as much.
    best = std::min(best, std::max({far - r_, r_ - near, 0.0}) + 4.0 * tol);
  }
  // The first bound is never below half the edge.
  const double len = std::sqrt(len2);
  if (best > 0.5 * len) best = std::min(best, 0.5 * (to_outline(a) + to_outline(b) + len));
  return best;
}

double RRectFloor::operator()(Point q) const {
  if (!usable_) return 0.0;
  const Point l = local(q);
  const double margin = 1e-9 * (scale_ + std::abs(l.x) + std::abs(l.y));
  const double d = to_outline(l) - stray_ - margin;
  return d > 0.0 && std::isfinite(d) ? d : 0.0;
}

Candidate _rrect_shape(Point c, Point u, Point v, double hw, double hh, double r) {
  Candidate out;
  out.sub = _rrect_outline(c, u, v, hw, hh, r);
  out.dense = _resample(_flatten(out.sub.start, out.sub.segs, 24), 0.25);
  return out;
}

}  // namespace vexel_svg::primitives
