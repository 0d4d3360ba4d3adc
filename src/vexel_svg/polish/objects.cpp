// Editor objects: outline polygons and the split of compound shapes.
#include "vexel_svg/polish/objects.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/bezier.hpp"
#include "core/disjoint.hpp"
#include "core/errors.hpp"
#include "vexel_svg/convert/result_set.hpp"
#include "vexel_svg/polish/objects_detail.hpp"
#include "vexel_svg/svg/svgread.hpp"

namespace vexel_svg::polish {
namespace {

using core::Point;

Box box_of(const Polygon& p) {
  Box b{p[0].x, p[0].y, p[0].x, p[0].y};
  for (const Point& q : p) {
    b[0] = std::min(b[0], q.x);
    b[1] = std::min(b[1], q.y);
    b[2] = std::max(b[2], q.x);
    b[3] = std::max(b[3], q.y);
  }
  return b;
}

bool in_box(const Point& q, const Box& b) {
  return b[0] <= q.x && q.x <= b[2] && b[1] <= q.y && q.y <= b[3];
}

// b encloses a (equal sides allowed).
bool encloses(const Box& b, const Box& a) {
  return b[0] <= a[0] && b[1] <= a[1] && b[2] >= a[2] && b[3] >= a[3];
}

// Strict comparisons leave touching boxes together: one ending at x = 10 and one starting there
// are not apart, so their rings still get the crossing test.
bool apart(const Box& a, const Box& b) {
  return a[0] > b[2] || b[0] > a[2] || a[1] > b[3] || b[1] > a[3];
}

double dist(const Point& a, const Point& b) {
  const double dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

Polygon _poly(const Point& start, const std::vector<core::Segment>& segs) {
  Polygon out;
  // Room for the worst case, every segment a cubic; a line uses only one of its SAMPLES places.
  out.reserve(1 + segs.size() * SAMPLES);
  out.push_back(start);
  Point cur = start;
  for (const core::Segment& s : segs) {
    if (s.is_cubic()) {
      // k starts at 1 because the segment's start is already in the polygon. The cast keeps the
      // division from truncating to 0 for every k below SAMPLES.
      for (int k = 1; k <= SAMPLES; ++k)
        out.push_back(
            core::bez_at({cur, s.c1, s.c2, s.p}, double(k) / SAMPLES, core::Cubes::pow_all));
    } else {
      out.push_back(s.p);
    }
    // Lines must advance the pen too, or a cubic after a line would be sampled from the wrong
    // start.
    cur = s.p;
  }
  return out;
}

double _perimeter(const Polygon& p) {
  double sum = 0.0;
  const std::size_t n = p.size();
  for (std::size_t i = 0; i < n; ++i) sum += dist(p[i], p[(i + 1) % n]);
  return sum;
}

bool _inside(const Point& pt, const Polygon& p) {
  bool in = false;
  const std::size_t n = p.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point& s = p[i];
    // Adding n before subtracting 1 keeps the unsigned index from wrapping at i = 0, where the
    // edge is the closing one.
    const Point& j = p[(i + n - 1) % n];
    // An end at exactly pt.y counts as not above, so a ray through a vertex is not counted twice
    // where the outline passes through, and horizontal edges drop out. For the square (0,0) to
    // (10,10) and the point (5,5), the side x = 10 toggles (5 < 10) and x = 0 does not, which
    // gives inside.
    if ((s.y > pt.y) != (j.y > pt.y) &&
        pt.x < s.x + (j.x - s.x) * (pt.y - s.y) / (j.y - s.y + 1e-12)) {
      in = !in;
    }
  }
  return in;
}

Point _probe(const Polygon& p, const std::vector<const Polygon*>& others) {
  const std::size_t n = p.size();
  // Indices 0 to n-1 are the vertices and n to 2n-1 the edge midpoints; k = 2n-1 takes the last
  // vertex and, by the modulo, the first, so the closing edge has its midpoint as well.
  auto candidate = [&](std::size_t k) {
    if (k < n) return p[k];
    const Point& a = p[k - n];
    const Point& b = p[(k - n + 1) % n];
    return Point{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0};
  };
  if (others.empty()) return p[0];
  // Thinning keeps the distance table small whatever the ring sizes are.
  std::vector<Point> near;
  for (const Polygon* q : others) {
    const std::size_t step = std::max<std::size_t>(1, q->size() / 256);
    for (std::size_t k = 0; k < q->size(); k += step) near.push_back((*q)[k]);
  }
  // The division rounds down: 100 vertices give 200 candidates and a step of 3, so 67 are tried.
  const std::size_t step = std::max<std::size_t>(1, 2 * n / 64);
  Point best = candidate(0);
  // Starting below zero lets a candidate lying exactly on a foreign point (clearance 0) still be
  // taken.
  double best_clear = -1.0;
  for (std::size_t k = 0; k < 2 * n; k += step) {
    const Point c = candidate(k);
    double clear = std::numeric_limits<double>::infinity();
    for (const Point& q : near) clear = std::min(clear, dist(c, q));
    if (clear > best_clear) {
      best_clear = clear;
      best = c;
    }
  }
  return best;
}

bool _crosses(const Polygon& p, const Polygon& q, const Box& qbox) {
  std::vector<Point> sel;
  for (const Point& pt : p)
    if (in_box(pt, qbox)) sel.push_back(pt);
  if (sel.empty()) return false;
  const std::size_t step = std::max<std::size_t>(1, sel.size() / 48);
  // Points dropped by the box test lie outside q without further work. If 4 of 10 points are in
  // the box, any_out is already true and one point inside q settles a crossing.
  bool any_in = false, any_out = sel.size() < p.size();
  for (std::size_t k = 0; k < sel.size(); k += step) {
    if (_inside(sel[k], q)) any_in = true;
    else any_out = true;
  }
  return any_in && any_out;
}

std::vector<SvgShape> split_shape(const SvgShape& sh) {
  const std::size_t n = sh.subpaths.size();
  if (sh.stroke > 0 || n < 2) return {sh};

  std::vector<Polygon> poly(n);
  std::vector<Box> box(n);
  std::vector<double> area(n);
  for (std::size_t i = 0; i < n; ++i) {
    poly[i] = _poly(sh.subpaths[i].start, sh.subpaths[i].segs);
    box[i] = box_of(poly[i]);
    // The sign only tells the running direction, which even-odd painting ignores; sizes are
    // compared without it.
    area[i] = std::abs(_area(poly[i]));
  }

  // Containment: a container has a box enclosing the ring's box and a strictly larger area;
  // one probe point, as far from the candidates' outlines as the ring allows, decides for all.
  std::vector<std::vector<std::size_t>> within(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::size_t> cand;
    // The strict area test also rules out j = i and rings of equal area, so no ring contains
    // itself and two identical rings never contain each other.
    for (std::size_t j = 0; j < n; ++j)
      if (encloses(box[j], box[i]) && area[j] > area[i]) cand.push_back(j);
    if (cand.empty()) continue;
    std::vector<const Polygon*> others;
    for (std::size_t j : cand) others.push_back(&poly[j]);
    const Point pt = _probe(poly[i], others);
    for (std::size_t j : cand)
      if (_inside(pt, poly[j])) within[i].push_back(j);
  }
  auto listed = [](const std::vector<std::size_t>& v, std::size_t x) {
    return std::find(v.begin(), v.end(), x) != v.end();
  };

  // Rings that cross share a set.
  core::DisjointSets roots(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (apart(box[i], box[j])) continue;
      // Nested pairs are settled by the hole rule below; joining them here would tie an island to
      // the ring around its hole.
      if (listed(within[i], j) || listed(within[j], i)) continue;
      // Both directions are needed: when a spike of ring j enters a large square i, the square's
      // own points can all lie outside j, while j's points lie on both sides of i.
      if (_crosses(poly[i], poly[j], box[j]) || _crosses(poly[j], poly[i], box[i]))
        roots.join_into(static_cast<int32_t>(j), static_cast<int32_t>(i));  // i's set under j's
    }
  }

  // A hole belongs to the smallest ring around it; the walk up the owners reaches an outer
  // ring, since each step goes to a strictly larger area.
  std::vector<std::size_t> owner(n);
  for (std::size_t i = 0; i < n; ++i) {
    owner[i] = i;
    // Odd depth marks a hole; even depth leaves the ring its own owner. Three nested squares of
    // areas 100, 36 and 4 have depths 0, 1 and 2: the middle one goes to the largest, the smallest
    // starts an object of its own.
    if (within[i].size() % 2 == 1) {
      std::size_t best = within[i][0];
      for (std::size_t j : within[i])
        if (area[j] < area[best]) best = j;
      owner[i] = best;
    }
  }
  std::vector<std::size_t> group_of(n);
  for (std::size_t i = 0; i < n; ++i) {
    // One step may not be enough: where larger rings merely overlap, the owner of a hole can have
    // odd depth itself.
    std::size_t top = owner[i];
    while (owner[top] != top) top = owner[top];
    // The set is looked up only after all joins, so crossing outer rings and their holes end at
    // the same root.
    group_of[i] = static_cast<std::size_t>(roots.find(static_cast<int32_t>(top)));
  }

  // Groups in order of their lowest ring, rings ascending within a group.
  std::vector<SvgShape> out;
  // Indexed by the root ring of a group; the maximum value marks a group that has no object yet.
  std::vector<std::size_t> slot(n, std::numeric_limits<std::size_t>::max());
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t& s = slot[group_of[i]];
    if (s == std::numeric_limits<std::size_t>::max()) {
      // The place is recorded before the object is appended. s refers into slot, not into out, so
      // growth of out leaves it valid.
      s = out.size();
      out.emplace_back(sh.fill, std::vector<core::Subpath>{}, sh.stroke);
    }
    out[s].subpaths.push_back(sh.subpaths[i]);
  }
  return out;
}

std::vector<SvgShape> objects(const std::vector<SvgShape>& shapes) {
  std::vector<SvgShape> out;
  for (const SvgShape& sh : shapes) {
    std::vector<SvgShape> parts = split_shape(sh);
    // Pieces of one shape stay adjacent, and ids follow the position: if the first shape splits in
    // two, the second begins at o2.
    for (SvgShape& p : parts) out.push_back(std::move(p));
  }
  return out;
}

std::vector<core::Subpath> _parse(std::optional<std::string_view> d) {
  std::vector<core::Subpath> out;
  for (core::Subpath& s : read_path_data(d.value_or(std::string_view{}))) {
    // A subpath without segments is dropped before the number check, so its start point cannot
    // raise the error.
    if (s.segs.empty()) continue;
    convert::check_finite(s);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vexel_svg::polish
