// Ring assembly: every fitted border goes forwards to the region on its left and reversed to
// the region on its right, and each region's open borders are joined end to start into rings.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "vexel_svg/abut/abut.hpp"
#include "vexel_svg/abut/abut_detail.hpp"

namespace vexel_svg::abut {
namespace {

// Where two fitted borders meet: the point to six decimals. Borders that meet at a junction end
// on one common point, so no tolerance and no nearest-point search is needed.
struct Key {
  long long x, y;
  bool operator==(const Key&) const = default;
};
struct KeyHash {
  std::size_t operator()(const Key& k) const {
    return std::hash<long long>()(k.x) * 1000003u ^ std::hash<long long>()(k.y);
  }
};
Key key(core::Point p) { return {std::llround(p.x * 1e6), std::llround(p.y * 1e6)}; }

struct BorderPath {
  core::Subpath path;
  bool closed;
};

core::Point last_end(const core::Subpath& sp) { return sp.segs.empty() ? sp.start : sp.segs.back().p; }

}  // namespace

core::Subpath _reverse(const core::Subpath& sp) {
  const std::size_t m = sp.segs.size();
  core::Subpath out{last_end(sp), {}};
  out.segs.reserve(m);
  for (std::size_t k = m; k >= 1; --k) {
    const core::Point prev = k >= 2 ? sp.segs[k - 2].p : sp.start;
    const core::Segment& s = sp.segs[k - 1];
    out.segs.push_back(s.is_cubic() ? core::Segment::cubic(s.c2, s.c1, prev) : core::Segment::line(prev));
  }
  return out;
}

RingMap region_rings(const std::vector<BorderChain>& chains, const std::vector<core::Subpath>& fitted) {
  // Distribution, in chain order, left before right.
  std::vector<std::pair<int64_t, std::vector<BorderPath>>> by_region;
  std::unordered_map<int64_t, std::size_t> slot;
  auto give = [&](int64_t id, core::Subpath sp, bool closed) {
    if (id < 0) return;  // the outside and unassigned pixels get no outline
    auto [it, fresh] = slot.try_emplace(id, by_region.size());
    if (fresh) by_region.push_back({id, {}});
    by_region[it->second].second.push_back({std::move(sp), closed});
  };
  const std::size_t count = std::min(chains.size(), fitted.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (fitted[i].segs.empty()) continue;
    give(chains[i].left, fitted[i], chains[i].closed);
    give(chains[i].right, _reverse(fitted[i]), chains[i].closed);
  }

  RingMap rings;
  rings.reserve(by_region.size());
  for (auto& [id, paths] : by_region) {
    std::vector<core::Subpath> out;
    std::vector<const core::Subpath*> open;
    for (const BorderPath& bp : paths) {
      if (bp.closed)
        out.push_back(bp.path);
      else
        open.push_back(&bp.path);
    }
    const std::size_t n = open.size();
    std::unordered_map<Key, std::vector<std::size_t>, KeyHash> starts;
    for (std::size_t i = 0; i < n; ++i) starts[key(open[i]->start)].push_back(i);
    std::vector<char> used(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (used[i]) continue;
      used[i] = 1;
      core::Subpath ring{open[i]->start, open[i]->segs};
      const Key s0 = key(ring.start);
      Key end = key(last_end(ring));
      std::size_t guard = 0;
      while (!(end == s0) && guard <= n) {
        ++guard;
        const auto it = starts.find(end);
        if (it == starts.end()) break;
        std::size_t next = n;
        for (std::size_t j : it->second)
          if (!used[j]) {
            next = j;
            break;
          }
        if (next == n) break;  // a gap: the ring stays open, closed by the implied edge
        used[next] = 1;
        ring.segs.insert(ring.segs.end(), open[next]->segs.begin(), open[next]->segs.end());
        end = key(last_end(ring));
      }
      out.push_back(std::move(ring));
    }
    rings.emplace_back(id, std::move(out));
  }
  return rings;
}

}  // namespace vexel_svg::abut
