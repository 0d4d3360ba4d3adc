#include "vexel_svg/pipeline/align.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <set>
#include <tuple>

#include "core/disjoint.hpp"
#include "vexel_svg/fair/fair.hpp"

namespace vexel_svg::tracer {

using core::Point;
using core::Segment;
using core::Subpath;
using fair::_move_vertex;

namespace {

// The seam test of the vertex move: the last end point lies on the start within
// 1e-6 + 1e-5 * |start| per coordinate; then vertex m and vertex 0 are one point.
bool closes(const Subpath& sp) {
  const Point& e = sp.segs.back().p;
  return std::fabs(e.x - sp.start.x) <= 1e-6 + 1e-5 * std::fabs(sp.start.x) &&
         std::fabs(e.y - sp.start.y) <= 1e-6 + 1e-5 * std::fabs(sp.start.y);
}

using core::dot;

// A segment that can be an edge or a following stub: a straight "L" to one point.
bool straight(const Segment& s) { return s.is_line(); }

struct Edge {
  std::size_t si, li;
  int k;
};

}  // namespace

std::vector<std::vector<Subpath>> align_edges(const std::vector<std::vector<Subpath>>& shape_paths,
                                              double tol) {
  if (tol <= 0) return shape_paths;
  std::vector<std::vector<Subpath>> work = shape_paths;

  // Edges in collection order, with a snapshot of their ends taken before anything moves.
  std::vector<Edge> edges;
  std::vector<Point> P0, P1, U;
  std::vector<double> L;
  for (std::size_t si = 0; si < work.size(); ++si)
    for (std::size_t li = 0; li < work[si].size(); ++li) {
      const Subpath& sp = work[si][li];
      Point cur = sp.start;
      for (std::size_t k = 0; k < sp.segs.size(); ++k) {
        const Point end = sp.segs[k].p;
        const double len = std::hypot(end.x - cur.x, end.y - cur.y);
        if (straight(sp.segs[k]) && len >= ALIGN_MIN) {
          edges.push_back({si, li, static_cast<int>(k)});
          P0.push_back(cur);
          P1.push_back(end);
          L.push_back(len);
          U.push_back((end - cur) / len);
        }
        cur = end;
      }
    }
  const std::size_t n = edges.size();
  if (n < 2) return shape_paths;

  core::DisjointSets sets(n);
  auto find = [&sets](std::size_t i) {
    return static_cast<std::size_t>(sets.find(static_cast<int32_t>(i)));
  };

  // sin(ALIGN_ANGLE) for the parallel test.
  constexpr double SIN_ANGLE = 0.026176948307873153;
  // Each pair is judged from the longer edge's side (both sides on equal lengths): the shorter
  // must continue the longer one along its line, not lie beside it.
  for (std::size_t i = 0; i < n; ++i) {
    const Point normal{-U[i].y, U[i].x};
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i || L[j] > L[i]) continue;
      if (!(std::fabs(U[i].x * U[j].y - U[i].y * U[j].x) < SIN_ANGLE)) continue;
      if (!(dot(U[j], U[i]) > 0)) continue;
      if (!(std::fabs(dot(P0[j] - P0[i], normal)) <= tol)) continue;
      if (!(std::fabs(dot(P1[j] - P0[i], normal)) <= tol)) continue;
      const double t0 = dot(P0[j] - P0[i], U[i]), t1 = dot(P1[j] - P0[i], U[i]);
      const double lo = std::min(t0, t1), hi = std::max(t0, t1);
      if (!(std::max({lo - L[i], -hi, 0.0}) <= ALIGN_GAP)) continue;
      if (!(lo >= L[i] - ALIGN_OVERLAP || hi <= ALIGN_OVERLAP)) continue;
      sets.join_into(static_cast<int32_t>(i), static_cast<int32_t>(j));
    }
  }

  // Groups: edges sharing a root, roots in increasing order, members in increasing order.
  std::vector<std::size_t> root(n);
  for (std::size_t i = 0; i < n; ++i) root[i] = find(i);
  std::vector<std::vector<std::size_t>> groups(n);
  for (std::size_t i = 0; i < n; ++i) groups[root[i]].push_back(i);

  bool moved = false;
  for (const std::vector<std::size_t>& group : groups) {
    if (group.size() < 2) continue;
    std::size_t master = group[0];
    for (std::size_t e : group)
      if (L[e] > L[master]) master = e;
    const Point normal{-U[master].y, U[master].x};
    const Point origin = P0[master];

    // Member pass: both snapshot ends of every member onto the master line. A vertex shared
    // with an earlier member (two consecutive members, or the seam of a closed subpath) has
    // been put on the line already and is not moved twice.
    std::set<std::tuple<std::size_t, std::size_t, int>> done;
    auto vertex_key = [&work](const Edge& ed, int v) {
      const Subpath& sp = work[ed.si][ed.li];
      if (v == static_cast<int>(sp.segs.size()) && closes(sp)) v = 0;
      return std::make_tuple(ed.si, ed.li, v);
    };
    for (std::size_t e : group) {
      if (e == master) continue;
      const double d0 = dot(P0[e] - origin, normal), d1 = dot(P1[e] - origin, normal);
      const double far = std::max(std::fabs(d0), std::fabs(d1));
      if (far > tol || far < 1e-6) continue;
      const Edge& ed = edges[e];
      Subpath& sp = work[ed.si][ed.li];
      for (auto [v, d] : {std::pair{ed.k, d0}, std::pair{ed.k + 1, d1}}) {
        if (!done.insert(vertex_key(ed, v)).second) continue;
        _move_vertex(sp, v, -d * normal);
      }
      moved = true;
    }

    // Neighbour pass: a short straight stub before or after any edge of the group has its far
    // end put on the master line, from the current positions (no wrap across the seam).
    for (std::size_t e : group) {
      const Edge& ed = edges[e];
      Subpath& sp = work[ed.si][ed.li];
      const int m = static_cast<int>(sp.segs.size());
      for (int side : {-1, +1}) {
        const int idx = side < 0 ? ed.k - 1 : ed.k + 1;
        if (idx < 0 || idx >= m || !straight(sp.segs[idx])) continue;
        const Point a = idx == 0 ? sp.start : sp.segs[idx - 1].p;
        const Point b = sp.segs[idx].p;
        if (std::hypot(b.x - a.x, b.y - a.y) >= 2 * ALIGN_MIN) continue;
        const Point p = side < 0 ? a : b;
        const double d = dot(p - origin, normal);
        if (std::fabs(d) > 1e-6 && std::fabs(d) <= tol)
          _move_vertex(sp, side < 0 ? ed.k - 1 : ed.k + 2, -d * normal);
      }
    }
  }
  if (!moved) return shape_paths;
  return work;
}

}  // namespace vexel_svg::tracer
