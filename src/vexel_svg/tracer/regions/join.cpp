// Joining the parts of one shape that a shape painted over them cuts apart.
#include <algorithm>
#include <map>
#include <set>

#include "core/draw.hpp"
#include "core/edt.hpp"
#include "core/hull.hpp"
#include "core/labeling.hpp"
#include "core/morphology.hpp"
#include "vexel_svg/tracer/regions/join_detail.hpp"
#include "vexel_svg/tracer/regions/regions.hpp"

namespace vexel_svg::tracer {

using core::Mask;

Mask _hull_mask(const Mask& mask) {
  Mask eroded = core::binary_erosion(mask, core::cross());
  std::vector<core::Point> pts;
  for (int y = 0; y < mask.height(); ++y)
    for (int x = 0; x < mask.width(); ++x)
      if (mask(y, x) && !eroded(y, x)) pts.push_back({double(x), double(y)});
  if (pts.size() < 3) return mask;
  auto hull = core::convex_hull(pts);
  if (!hull) return mask;
  std::vector<core::Point> poly;
  poly.reserve(hull->size());
  for (int i : *hull) poly.push_back(pts[i]);
  Mask im(mask.height(), mask.width(), 1, 0);
  core::fill_polygon(im, poly, true);
  for (size_t i = 0; i < im.size(); ++i) im[i] = im[i] || mask[i];
  return im;
}

namespace {

bool meet(const Box& p, const Box& q) {
  return p.y0 < q.y1 && q.y0 < p.y1 && p.x0 < q.x1 && q.x0 < p.x1;
}

}  // namespace

detail::JoinState::JoinState(const std::vector<Region>& regions, int height, int width,
                             const std::vector<int64_t>& own_px)
    : regs(regions), removed(regions.size(), 0), own(own_px), top(height, width, 1, -1), H(height),
      W(width) {
  for (int r = 0; r < static_cast<int>(regions.size()); ++r) {
    const Region& reg = regions[r];
    for (int y = 0; y < reg.filled.height(); ++y) {
      const uint8_t* f = reg.filled.row(y);
      int32_t* t = top.row(reg.sl.y0 + y) + reg.sl.x0;
      for (int x = 0; x < reg.filled.width(); ++x)
        if (f[x]) t[x] = r;
    }
  }
}

Mask detail::JoinState::full(int i, const Box& box) const {
  Mask m(box.height(), box.width(), 1, 0);
  const Region& r = regs[i];
  int y0 = std::max(r.sl.y0, box.y0), y1 = std::min(r.sl.y1, box.y1);
  int x0 = std::max(r.sl.x0, box.x0), x1 = std::min(r.sl.x1, box.x1);
  if (x1 <= x0) return m;
  for (int y = y0; y < y1; ++y) {
    const uint8_t* f = r.filled.row(y - r.sl.y0) + (x0 - r.sl.x0);
    uint8_t* o = m.row(y - box.y0) + (x0 - box.x0);
    for (int x = 0; x < x1 - x0; ++x)
      if (f[x]) o[x] = 1;
  }
  return m;
}

bool detail::JoinState::within_reach(int a, int b) const {
  const Box& ba = regs[a].sl;
  const Box& bb = regs[b].sl;
  int g = static_cast<int>(std::max({ba.height(), ba.width(), bb.height(), bb.width()}) * 0.3) + 2;
  return meet(Box{ba.y0 - g, ba.x0 - g, ba.y1 + g, ba.x1 + g}, bb);
}

Box detail::JoinState::join_box(int a, int b) const {
  const Box& ba = regs[a].sl;
  const Box& bb = regs[b].sl;
  return Box{std::max(std::min(ba.y0, bb.y0) - 2, 0), std::max(std::min(ba.x0, bb.x0) - 2, 0),
             std::min(std::max(ba.y1, bb.y1) + 2, H), std::min(std::max(ba.x1, bb.x1) + 2, W)};
}

std::vector<Region> detail::JoinState::survivors() {
  std::vector<Region> out;
  for (size_t r = 0; r < regs.size(); ++r)
    if (!removed[r]) out.push_back(std::move(regs[r]));
  return out;
}

// Returns the dropped position, or -1 when the pair stays apart.
int detail::JoinState::try_join(int a, int b) {
  const Box& ba = regs[a].sl;
  const Box& bb = regs[b].sl;
  if (!within_reach(a, b)) return -1;
  // Overlapping masks (one region inside the other's filled hole) are refused at once: the
  // overlap lies in both boxes, which is often far smaller than the join box.
  {
    const int y0 = std::max(ba.y0, bb.y0), y1 = std::min(ba.y1, bb.y1);
    const int x0 = std::max(ba.x0, bb.x0), x1 = std::min(ba.x1, bb.x1);
    for (int y = y0; y < y1 && x0 < x1; ++y) {
      const uint8_t* fa = regs[a].filled.row(y - ba.y0) + (x0 - ba.x0);
      const uint8_t* fb = regs[b].filled.row(y - bb.y0) + (x0 - bb.x0);
      for (int x = 0; x < x1 - x0; ++x)
        if (fa[x] && fb[x]) return -1;
    }
  }
  const Box box = join_box(a, b);
  Mask ma = full(a, box), mb = full(b, box);
  const size_t n = ma.size();
  Mask both(box.height(), box.width(), 1, 0);
  for (size_t i = 0; i < n; ++i) {
    if (ma[i] && mb[i]) return -1;
    both[i] = ma[i] || mb[i];
  }
  const int bh = box.height(), bw = box.width();
  auto t = [&](size_t i) { return top(box.y0 + int(i / bw), box.x0 + int(i % bw)); };
  Mask hull = _hull_mask(both);
  Mask bridge(bh, bw, 1, 0);
  bool any = false;
  for (int y = 0; y < bh; ++y) {
    const int32_t* tr = top.row(box.y0 + y) + box.x0;
    const size_t base = static_cast<size_t>(y) * bw;
    for (int x = 0; x < bw; ++x) {
      const size_t i = base + x;
      if (hull[i] && tr[x] > a && !ma[i] && !mb[i]) bridge[i] = 1, any = true;
    }
  }
  if (!any) return -1;
  int side = std::max(std::min(ba.height(), ba.width()), std::min(bb.height(), bb.width()));
  core::Grid<double> d = core::edt_distance(bridge);
  double thick = 0.0;
  for (double v : d) thick = std::max(thick, v);
  if (thick > JOIN_THIN * side) return -1;
  Mask all(bh, bw, 1, 0);
  for (size_t i = 0; i < n; ++i) all[i] = both[i] || bridge[i];
  core::Components comp = core::label(all, 8);
  std::vector<char> in_a(comp.n + 1, 0);
  for (size_t i = 0; i < n; ++i)
    if (ma[i]) in_a[comp.labels[i]] = 1;
  for (size_t i = 0; i < n; ++i)
    if (mb[i] && !in_a[comp.labels[i]]) return -1;
  Mask seed(bh, bw, 1, 0);
  for (size_t i = 0; i < n; ++i) seed[i] = both[i] || (bridge[i] && in_a[comp.labels[i]]);
  Mask merged = core::fill_holes(seed, 4);
  std::vector<size_t> added;
  for (size_t i = 0; i < n; ++i)
    if (merged[i] && !ma[i] && !mb[i]) added.push_back(i);

  // Only the part of region j's box inside the join box can meet the moving mask.
  auto clash = [&](const Mask& moving) {
    for (int j = a + 1; j < b; ++j) {
      const Box& bj = regs[j].sl;
      if (removed[j] || !meet(bj, box)) continue;
      const int y0 = std::max(bj.y0, box.y0), y1 = std::min(bj.y1, box.y1);
      const int x0 = std::max(bj.x0, box.x0), x1 = std::min(bj.x1, box.x1);
      for (int y = y0; y < y1; ++y) {
        const uint8_t* f = regs[j].filled.row(y - bj.y0) + (x0 - bj.x0);
        const uint8_t* m = moving.row(y - box.y0) + (x0 - box.x0);
        for (int x = 0; x < x1 - x0; ++x)
          if (f[x] && m[x]) return true;
      }
    }
    return false;
  };
  auto covered_above = [&](int pos) {
    for (size_t i : added)
      if (!(t(i) > pos)) return false;
    return true;
  };
  int place = -1;
  if (covered_above(a) && !clash(mb)) place = a;
  else if (covered_above(b) && !clash(ma)) place = b;
  if (place < 0) return -1;

  std::array<double, 3> rgb = own[a] >= own[b] ? regs[a].rgb : regs[b].rgb;
  int y0 = bh, y1 = -1, x0 = bw, x1 = -1;
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x)
      if (merged(y, x)) {
        y0 = std::min(y0, y), y1 = std::max(y1, y);
        x0 = std::min(x0, x), x1 = std::max(x1, x);
      }
  ++y1, ++x1;
  Mask cut(y1 - y0, x1 - x0, 1, 0);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) cut(y - y0, x - x0) = merged(y, x);
  int gone = place == a ? b : a;
  regs[place] = Region{regs[place].area,
                       Box{box.y0 + y0, box.x0 + x0, box.y0 + y1, box.x0 + x1}, std::move(cut), rgb};
  removed[gone] = 1;
  own[place] = own[a] + own[b];

  // `top` holds the highest live region at every pixel. Only the joined mask's pixels can
  // change: they hold every pixel of the removed region and of the kept one. Where the removed
  // region was on top, nothing between the two covers the pixel (else the move would have
  // clashed) and nothing above it does, so the kept region is on top now; elsewhere the kept
  // region is on top where it lies above what was.
  for (int y = y0; y < y1; ++y) {
    int32_t* tr = top.row(box.y0 + y) + box.x0;
    const uint8_t* mr = merged.row(y);
    for (int x = x0; x < x1; ++x)
      if (mr[x]) tr[x] = tr[x] == gone ? place : std::max(tr[x], place);
  }
  return gone;
}

namespace {

// One ink's joins in the plain order's outcome: that order tries the pairs (p, q) of the live
// regions lexicographically, joins the first pair that can be joined and starts again from the
// first pair, until a whole round joins nothing. Re-trying every refused pair after each join
// made busy pictures quadratic in the regions (and more). A refused pair's answer depends only
// on the state inside its join box, and a join changes the state only inside its own join box
// (the kept region's mask, the removal, the topmost-region picture). So a refused pair needs
// another try only when it involves the kept region or its box meets the changed box; every
// other pair stays refused. Keeping the pairs still to try in lexicographic order and always
// trying the smallest gives the same joins in the same order.
void join_ink(detail::JoinState& st, std::vector<int> alive) {
  using Pair = std::pair<int, int>;
  const auto pair = [](int a, int b) { return a < b ? Pair{a, b} : Pair{b, a}; };
  // Pairs out of reach are refused by their boxes alone; only the near ones are ever tried.
  std::vector<std::vector<int>> near(st.regs.size());
  std::set<Pair> pending;
  for (size_t p = 0; p < alive.size(); ++p)
    for (size_t q = p + 1; q < alive.size(); ++q)
      if (st.within_reach(alive[p], alive[q])) {
        near[alive[p]].push_back(alive[q]);
        near[alive[q]].push_back(alive[p]);
        pending.insert({alive[p], alive[q]});
      }
  const auto forget = [&](int r) {
    for (int m : near[r]) {
      std::erase(near[m], r);
      pending.erase(pair(m, r));
    }
    near[r].clear();
  };
  while (!pending.empty()) {
    const auto [a, b] = *pending.begin();
    pending.erase(pending.begin());
    const Box changed = st.join_box(a, b);
    const int gone = st.try_join(a, b);
    if (gone < 0) continue;
    const int kept = a + b - gone;
    forget(gone);
    alive.erase(std::find(alive.begin(), alive.end(), gone));
    // The kept region has a new mask and box: all of its pairs are new.
    forget(kept);
    for (int m : alive)
      if (m != kept && st.within_reach(m, kept)) {
        near[m].push_back(kept);
        near[kept].push_back(m);
        pending.insert(pair(m, kept));
      }
    for (int m : alive)
      for (int o : near[m])
        if (m < o && meet(st.join_box(m, o), changed)) pending.insert({m, o});
  }
}

}  // namespace

std::vector<Region> join_hidden(const std::vector<Region>& regions, const std::vector<int>& inks,
                                int H, int W, const std::vector<int64_t>& own_px) {
  if (regions.size() < 3) return regions;
  detail::JoinState st(regions, H, W, own_px);
  const int n = static_cast<int>(regions.size());
  // Inks in the order of their first position.
  std::vector<int> ink_order;
  std::map<int, std::vector<int>> by_ink;
  for (int r = 0; r < n; ++r) {
    auto& v = by_ink[inks[r]];
    if (v.empty()) ink_order.push_back(inks[r]);
    v.push_back(r);
  }
  for (int ink : ink_order)
    if (by_ink[ink].size() > 1) join_ink(st, by_ink[ink]);
  return st.survivors();
}

}  // namespace vexel_svg::tracer
