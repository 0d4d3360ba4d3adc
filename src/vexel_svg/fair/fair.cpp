// Curve fairing of whole loops: corners, pieces between them, corner-free loops.
#include <cmath>
#include <numbers>

#include "vexel_svg/fair/fair.hpp"
#include "vexel_svg/fair/fair_detail.hpp"

namespace vexel_svg::fair {

namespace {

using core::dot;

// Per joint i (where FairSegment i starts; joint 0 is entered from the last FairSegment, so the
// loop counts as closed), the incoming and outgoing directions.
struct Joints {
  std::vector<bool> corner;
  std::vector<double> bend;  // incoming . outgoing; only meaningful where no corner is
  bool any = false;
};

Joints joints(const std::vector<FairSegment>& seg) {
  const std::size_t n = seg.size();
  std::vector<Tangents> tans;
  tans.reserve(n);
  for (const FairSegment& s : seg) tans.push_back(_tangents(s));
  const double cos_c = std::cos(CORNER_DEG * (std::numbers::pi / 180.0));
  Joints J;
  J.corner.assign(n, false);
  J.bend.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& a = tans[(i + n - 1) % n].b;
    const auto& b = tans[i].a;
    if (!a || !b) {
      J.corner[i] = true;
    } else {
      J.bend[i] = dot(*a, *b);
      J.corner[i] = J.bend[i] < cos_c;
    }
    J.any = J.any || J.corner[i];
  }
  return J;
}

// A loop that stops short of its start is closed by an implied edge. Starting the output at a
// later joint would run the rotated segments straight across that gap and lose the old start
// vertex, so the edge is made explicit before rotating. True when a line was added.
bool close_gap(std::vector<FairSegment>& seg) {
  const Point a = seg.back().end(), b = seg.front().start();
  if (std::hypot(b.x - a.x, b.y - a.y) <= 1e-9) return false;
  seg.push_back(FairSegment::line(a, b));
  return true;
}

template <class T>
std::vector<T> rotated(const std::vector<T>& v, std::size_t first) {
  std::vector<T> out(v.begin() + static_cast<std::ptrdiff_t>(first), v.end());
  out.insert(out.end(), v.begin(), v.begin() + static_cast<std::ptrdiff_t>(first));
  return out;
}

std::size_t first_corner(const Joints& J) {
  std::size_t i = 0;
  while (!J.corner[i]) ++i;
  return i;
}

Subpath with_corners(const std::vector<FairSegment>& seg, const Joints& J, double straight_tol,
                     double curve_tol, double max_turn) {
  const std::size_t first = first_corner(J);
  const auto order = rotated(seg, first);
  const auto flags = rotated(J.corner, first);
  std::vector<std::vector<FairSegment>> pieces;
  std::vector<FairSegment> cur;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (flags[k] && !cur.empty()) {
      pieces.push_back(std::move(cur));
      cur.clear();
    }
    cur.push_back(order[k]);
  }
  pieces.push_back(std::move(cur));
  const double eps_line = curve_tol > 0 ? std::max(0.02, curve_tol * 0.08) : 0.02;
  std::vector<Segment> out;
  for (const auto& piece : pieces) {
    auto part = _piece_out(piece, straight_tol, curve_tol, max_turn, eps_line);
    out.insert(out.end(), part.begin(), part.end());
  }
  return {order.front().start(), std::move(out)};
}

std::size_t sharpest(const Joints& J) {
  std::size_t first = 0;  // lowest index on ties
  for (std::size_t i = 1; i < J.bend.size(); ++i)
    if (J.bend[i] < J.bend[first]) first = i;
  return first;
}

}  // namespace

Subpath fair_loop(Point start, const std::vector<Segment>& segs, double straight_tol,
                  double curve_tol, double max_turn) {
  std::vector<FairSegment> seg = _segments(start, segs);
  if (seg.size() < 2) return {start, segs};
  Joints J = joints(seg);

  if (!J.any) {
    if (straight_tol <= 0) return {start, segs};
    if (auto prim = primitive(_sample(seg), straight_tol)) return std::move(*prim);
    std::size_t first = sharpest(J);
    if (first > 0 && close_gap(seg)) {
      J = joints(seg);
      if (J.any) return with_corners(seg, J, straight_tol, curve_tol, max_turn);
      first = sharpest(J);
    }
    const auto order = rotated(seg, first);
    return {order.front().start(), _straight_runs(order, straight_tol)};
  }

  if (first_corner(J) > 0 && close_gap(seg)) J = joints(seg);
  return with_corners(seg, J, straight_tol, curve_tol, max_turn);
}

std::vector<Subpath> fair_subpaths(const std::vector<Subpath>& sub, double straight_tol,
                                   double curve_tol, double max_turn) {
  if (straight_tol <= 0 && curve_tol <= 0) return sub;
  std::vector<Subpath> out;
  out.reserve(sub.size());
  for (const Subpath& s : sub)
    out.push_back(fair_loop(s.start, s.segs, straight_tol, curve_tol, max_turn));
  return out;
}

}  // namespace vexel_svg::fair
