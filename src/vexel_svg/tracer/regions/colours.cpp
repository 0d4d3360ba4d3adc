// Same-ink colour merging. The closest pair of groups is found from per-row minima instead of
// a full n x n matrix: every stored distance is the distance of the two current centroids, so
// keeping, for each live group, its nearest partner (lowest index on ties) finds exactly the
// first minimum in row-major order that a full matrix search would find, with O(n) memory.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <queue>
#include <unordered_map>

#include "core/numbers.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"
#include "vexel_svg/tracer/regions/regions.hpp"

namespace vexel_svg::tracer {
namespace {

using Vec3 = std::array<double, 3>;
constexpr double INF = std::numeric_limits<double>::infinity();

double dist(const Vec3& a, const Vec3& b) {
  double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The live centroids filed in cubic cells of side `radius`: every centroid nearer than the
// radius to a point lies in that point's cell or one of its 26 neighbours. Each cell lists
// its centroids by increasing index.
class CellIndex {
 public:
  CellIndex(const std::vector<Vec3>& cen, double radius) : radius_(radius) {
    // Counted first, so that each list is made at its size: filing the centroids one by one
    // grows thousands of lists step by step.
    std::vector<Cell*> in(cen.size());
    for (std::size_t p = 0; p < cen.size(); ++p) {
      in[p] = &cell(key(cen[p]));
      ++in[p]->filed;
    }
    for (auto& [k, c] : cells_) c.ids.reserve(c.filed);
    for (std::size_t p = 0; p < cen.size(); ++p) in[p]->ids.push_back(static_cast<int>(p));
  }
  void remove(const Vec3& at, int p) {
    std::vector<int>& v = cell(key(at)).ids;
    v.erase(std::lower_bound(v.begin(), v.end(), p));
  }
  void insert(const Vec3& at, int p) {
    std::vector<int>& v = cell(key(at)).ids;
    v.insert(std::lower_bound(v.begin(), v.end(), p), p);
  }
  // Calls f(cell list, own cell?) for the cell of `at` first, then its neighbours.
  template <class F>
  void around(const Vec3& at, F&& f) const {
    auto it = cells_.find(key(at));
    if (it == cells_.end()) {  // an empty place: only its neighbours can hold anything
      const Key k = key(at);
      for (int64_t a = -1; a <= 1; ++a)
        for (int64_t b = -1; b <= 1; ++b)
          for (int64_t c = -1; c <= 1; ++c) {
            auto n = cells_.find(Key{k.v[0] + a, k.v[1] + b, k.v[2] + c});
            if (n != cells_.end() && !n->second.ids.empty()) f(n->second.ids, false);
          }
      return;
    }
    if (!it->second.ids.empty()) f(it->second.ids, true);
    for (const Cell* n : it->second.near)
      if (!n->ids.empty()) f(n->ids, false);
  }
  // Like around(at, f) for a place whose cell exists, but passes over each neighbour cell
  // whose every point lies farther from `at` than limit() (asked again before each cell, as
  // it may shrink). The cells' bounds are widened by far more than any rounding of the
  // distances, so that a point at a distance that rounds to limit() is never passed over.
  template <class L, class F>
  void around_within(const Vec3& at, L&& limit, F&& f) const {
    auto it = cells_.find(key(at));
    if (it == cells_.end()) {
      around(at, f);
      return;
    }
    if (!it->second.ids.empty()) f(it->second.ids, true);
    // A neighbour lies one step below, level with or one step above the own cell along each
    // axis: the squared gaps of those three slabs, per axis, give every neighbour's gap.
    const Key& own = it->second.at;
    std::array<std::array<double, 3>, 3> slab;
    for (int c = 0; c < 3; ++c) {
      const double slack = 1e-9 * (radius_ + std::abs(at[c]));
      for (int o = 0; o < 3; ++o) {
        const double lo = static_cast<double>(own.v[c] + (o - 1)) * radius_, hi = lo + radius_;
        const double g = std::max({0.0, lo - at[c] - slack, at[c] - hi - slack});
        slab[c][o] = g * g;
      }
    }
    for (const Cell* n : it->second.near) {
      if (n->ids.empty()) continue;
      double gap2 = 0.0;
      for (int c = 0; c < 3; ++c) gap2 += slab[c][n->at.v[c] - own.v[c] + 1];
      const double lim = limit();
      if (gap2 > lim * lim * (1.0 + 1e-9)) continue;
      f(n->ids, false);
    }
  }

 private:
  struct Key {
    int64_t v[3];
    bool operator==(const Key& o) const { return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2]; }
  };
  struct Hash {
    size_t operator()(const Key& k) const {
      uint64_t h = 1469598103934665603ULL;
      for (int64_t x : k.v) h = (h ^ static_cast<uint64_t>(x)) * 1099511628211ULL;
      return static_cast<size_t>(h);
    }
  };
  // A cell's centroids by increasing index and its existing neighbour cells (map nodes stay
  // where they are, so the pointers hold; a new cell enters its neighbours' lists).
  struct Cell {
    std::vector<int> ids;
    std::vector<Cell*> near;
    Key at{};
    std::size_t filed = 0;  // while the index is made: how many centroids it gets
  };
  Key key(const Vec3& p) const {
    Key k;
    // Clamping keeps far cells apart or merges them, never splits a neighbourhood.
    for (int c = 0; c < 3; ++c) k.v[c] = static_cast<int64_t>(std::clamp(std::floor(p[c] / radius_), -1e15, 1e15));
    return k;
  }
  Cell& cell(const Key& k) {
    auto [it, fresh] = cells_.try_emplace(k);
    if (fresh) {
      it->second.at = k;
      it->second.near.reserve(26);  // at most its 26 neighbours, made room for once
    }
    if (fresh)
      for (int64_t a = -1; a <= 1; ++a)
        for (int64_t b = -1; b <= 1; ++b)
          for (int64_t c = -1; c <= 1; ++c) {
            if (a == 0 && b == 0 && c == 0) continue;
            auto n = cells_.find(Key{k.v[0] + a, k.v[1] + b, k.v[2] + c});
            if (n == cells_.end()) continue;
            it->second.near.push_back(&n->second);
            n->second.near.push_back(&it->second);
          }
    return it->second;
  }
  double radius_;
  std::unordered_map<Key, Cell, Hash> cells_;
};

// Each live group's nearest partner: the lowest index at the smallest distance. With a cell
// index only partners nearer than its radius are looked for: a group whose nearest partner
// lies farther can never be merged, and keeps a distance no smaller than the radius (not
// necessarily the true one) until a partner comes nearer.
struct Nearest {
  const std::vector<Vec3>& cen;
  const std::vector<char>& alive;
  const CellIndex* cells;
  double radius;
  std::vector<double> best;
  std::vector<int> arg;

  Nearest(const std::vector<Vec3>& c, const std::vector<char>& a, const CellIndex* index, double r)
      : cen(c), alive(a), cells(index), radius(r), best(c.size(), INF), arg(c.size(), -1) {}

  void consider(int p, int q) {
    const double d = dist(cen[p], cen[q]);
    if (d < best[p] || (d == best[p] && q < arg[p])) {
      best[p] = d;
      arg[p] = q;
    }
  }

  void recompute(int p) {
    best[p] = INF;
    arg[p] = -1;
    if (!alive[p]) return;
    if (cells) {
      // A cell wholly farther than the best so far, or than the radius, holds no winner.
      const auto limit = [&] { return std::min(best[p], radius); };
      cells->around_within(cen[p], limit, [&](const std::vector<int>& list, bool own) {
        for (int q : list) {
          if (q == p) continue;
          const double d = dist(cen[p], cen[q]);
          if (d < radius && (d < best[p] || (d == best[p] && q < arg[p]))) {
            best[p] = d;
            arg[p] = q;
          }
          // The own cell lists by increasing index: once a partner at distance 0 is found,
          // nothing later in it can win (many regions of one flat ink share one colour).
          if (own && best[p] == 0.0) break;
        }
      });
      return;
    }
    int n = static_cast<int>(cen.size());
    for (int q = 0; q < n; ++q) {
      if (q == p || !alive[q]) continue;
      double d = dist(cen[p], cen[q]);
      if (d < best[p]) {
        best[p] = d;
        arg[p] = q;
      }
    }
  }
};

}  // namespace

std::vector<Vec3> same_ink_colours(const std::vector<Vec3>& rgbs, const std::vector<double>& areas,
                                   double max_de) {
  const int n = static_cast<int>(rgbs.size());
  std::vector<double> w(n);
  for (int p = 0; p < n; ++p) w[p] = std::max(areas[p], 1.0);
  std::vector<float> rgbf(3 * static_cast<size_t>(n)), labf(3 * static_cast<size_t>(n));
  for (int p = 0; p < n; ++p)
    for (int c = 0; c < 3; ++c) rgbf[3 * p + c] = static_cast<float>(rgbs[p][c]);
  srgb_to_lab(rgbf.data(), labf.data(), static_cast<size_t>(n));
  std::vector<Vec3> cen(n);
  for (int p = 0; p < n; ++p) cen[p] = {labf[3 * p], labf[3 * p + 1], labf[3 * p + 2]};
  std::vector<double> cw = w;
  std::vector<int> group(n), big(n);
  for (int p = 0; p < n; ++p) group[p] = big[p] = p;
  std::vector<char> alive(n, 1);

  // A radius of max_de finds every pair that can still merge. Without a finite positive
  // radius (or with a colour that is not a number) every group is compared with every other.
  bool finite = max_de > 0 && std::isfinite(max_de);
  for (const Vec3& c : cen) finite = finite && std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]);
  std::optional<CellIndex> cells;
  if (finite) cells.emplace(cen, max_de);
  Nearest nn(cen, alive, cells ? &*cells : nullptr, max_de);
  // Every first search reads only the centroids and the index: searched in parallel.
  core::parallel_ranges(static_cast<std::size_t>(n), 2048, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t p = lo; p < hi; ++p) nn.recompute(static_cast<int>(p));
  });
  std::vector<int> seen(n, -1);
  int round = 0;
  // The live group with the smallest distance, the lowest index on ties, from a heap of
  // (distance, group) entries: one is pushed whenever a group's distance changes, and an entry
  // that no longer holds (its group merged away or at another distance now) is dropped when it
  // comes to the top. Distances of max_de or more can never be merged and are left out.
  using Entry = std::pair<double, int>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
  const auto file = [&](int p) {
    if (nn.best[p] < max_de) heap.push({nn.best[p], p});
  };
  for (int p = 0; p < n; ++p) file(p);
  // For each group, the groups that took it as their partner nearer than the radius (entries go
  // stale when a partner changes again, and are checked when read).
  std::vector<std::vector<int>> chose(cells ? n : 0);
  const auto chosen = [&](int p) {
    if (!(nn.best[p] < max_de)) return false;
    chose[nn.arg[p]].push_back(p);
    return true;
  };
  if (cells)
    for (int p = 0; p < n; ++p) chosen(p);
  // A group merged away points at the one it joined; each part's group is read at the end.
  std::vector<int> into(n);
  for (int p = 0; p < n; ++p) into[p] = p;

  std::vector<int> lost, had;  // the lists of j and i while they are read
  while (true) {
    while (!heap.empty() && !(alive[heap.top().second] && nn.best[heap.top().second] == heap.top().first)) heap.pop();
    if (heap.empty()) break;
    int i = heap.top().second;
    int j = nn.arg[i];
    if (cw[j] > cw[i]) std::swap(i, j);
    const Vec3 old_i = cen[i], old_j = cen[j];
    for (int c = 0; c < 3; ++c) cen[i][c] = (cen[i][c] * cw[i] + cen[j][c] * cw[j]) / (cw[i] + cw[j]);
    cw[i] = cw[i] + cw[j];
    if (w[big[j]] > w[big[i]]) big[i] = big[j];
    alive[j] = 0;
    into[j] = i;
    nn.best[j] = INF;
    nn.arg[j] = -1;
    const auto update = [&](int p) {
      if (!alive[p] || p == i) return false;
      const double was = nn.best[p];
      const int was_arg = nn.arg[p];
      if (nn.arg[p] == i) {
        // Every other live group lay at `was` or farther (a lower index on a tie lost to i), and
        // only i has moved: when i came no farther, it is still the nearest.
        const double d = dist(cen[p], cen[i]);
        if (d <= was && d < max_de) nn.best[p] = d;
        else nn.recompute(p);
      } else if (nn.arg[p] == j) {
        nn.recompute(p);
      } else {
        nn.consider(p, i);
      }
      if (nn.best[p] != was) file(p);
      if (cells && (nn.best[p] != was || nn.arg[p] != was_arg)) return chosen(p);
      return false;
    };
    if (cells) {
      // Many parts of one ink share its colour exactly, and merging two of them often leaves the
      // centroid where it was. Then only the groups whose partner was j can change: every other
      // group's partner and distance still hold, as i is where it was and nothing else moved.
      const bool still = cen[i] == old_i;
      cells->remove(old_j, j);
      if (!still) {
        cells->remove(old_i, i);
        cells->insert(cen[i], i);
      }
      nn.recompute(i);
      file(i);
      chosen(i);
      ++round;
      lost.swap(chose[j]);
      chose[j] = {};
      if (still) {
        for (int p : lost)
          if (seen[p] != round && nn.arg[p] == j) {
            seen[p] = round;
            update(p);
          }
        continue;
      }
      // The groups that can have changed: those whose partner was i (it moved) or j (it is gone),
      // which their lists hold, and those now nearer than the radius to i. Every other group's
      // partner still holds, or it had none nearer than the radius and still has none.
      // Stale entries are dropped from i's list as it is read.
      had.clear();
      had.swap(chose[i]);
      for (int p : had)
        if (seen[p] != round && alive[p] && nn.arg[p] == i) {
          seen[p] = round;
          if (!update(p) && nn.best[p] < max_de && nn.arg[p] == i) chose[i].push_back(p);
        }
      for (int p : lost)
        if (seen[p] != round && nn.arg[p] == j) {
          seen[p] = round;
          update(p);
        }
      // A group at the radius or farther is passed over: i cannot become its partner there, and
      // a group whose partner was i at such a distance still has none nearer than the radius.
      cells->around_within(cen[i], [&] { return max_de; }, [&](const std::vector<int>& list, bool) {
        for (int p : list)
          if (seen[p] != round && p != i && dist(cen[p], cen[i]) < max_de) {
            seen[p] = round;
            update(p);
          }
      });
    } else {
      nn.recompute(i);
      file(i);
      for (int p = 0; p < n; ++p) update(p);
    }
  }

  // A group's survivor stays alive until it merges in turn, so following `into` ends at the
  // live group; the paths are shortened as they are walked.
  for (int p = 0; p < n; ++p) {
    int g = p;
    while (into[g] != g) g = into[g];
    for (int q = p; into[q] != g;) {
      const int next = into[q];
      into[q] = g;
      q = next;
    }
    group[p] = g;
  }
  // Each group's members by increasing index (the order of the sums), counted out: member k
  // of group g is members[first[g] + k].
  std::vector<int> first(static_cast<std::size_t>(n) + 1, 0), members(static_cast<std::size_t>(n));
  for (int q = 0; q < n; ++q) ++first[static_cast<std::size_t>(group[q]) + 1];
  for (int g = 0; g < n; ++g) first[static_cast<std::size_t>(g) + 1] += first[static_cast<std::size_t>(g)];
  {
    std::vector<int> fill(first.begin(), first.end() - 1);
    for (int q = 0; q < n; ++q) members[static_cast<std::size_t>(fill[static_cast<std::size_t>(group[q])]++)] = q;
  }
  std::vector<Vec3> colour(n);
  std::vector<char> done(n, 0);
  for (int p = 0; p < n; ++p) {
    int g = group[p];
    if (done[g]) continue;
    done[g] = 1;
    const Vec3& keep = rgbs[big[g]];
    bool white = true, black = true;
    for (int c = 0; c < 3; ++c) {
      double r = core::rhe(keep[c]);
      white = white && r >= 255.0;
      black = black && r <= 0.0;
    }
    if (white || black) {
      colour[g] = keep;
      continue;
    }
    Vec3 sum{0, 0, 0};
    double ws = 0.0;
    for (int k = first[static_cast<std::size_t>(g)]; k < first[static_cast<std::size_t>(g) + 1]; ++k) {
      const int q = members[static_cast<std::size_t>(k)];
      for (int c = 0; c < 3; ++c) sum[c] += rgbs[q][c] * w[q];
      ws += w[q];
    }
    for (int c = 0; c < 3; ++c) colour[g][c] = sum[c] / ws;
  }
  std::vector<Vec3> out(n);
  for (int p = 0; p < n; ++p) out[p] = colour[group[p]];
  return out;
}

}  // namespace vexel_svg::tracer
