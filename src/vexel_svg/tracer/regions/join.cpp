// Joining the parts of one shape that a shape painted over them cuts apart.
#include <algorithm>
#include <map>

#include "core/draw.hpp"
#include "core/edt.hpp"
#include "core/hull.hpp"
#include "core/labeling.hpp"
#include "core/morphology.hpp"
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

struct JoinState {
  std::vector<Region> regs;
  std::vector<char> removed;
  std::vector<int64_t> own;
  core::Labels top;
  int H, W;

  // The part of region i's filled mask that lies inside `box`, at its picture position.
  Mask full(int i, const Box& box) const {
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

  // Returns the dropped position, or -1 when the pair stays apart.
  int try_join(int a, int b) {
    const Box& ba = regs[a].sl;
    const Box& bb = regs[b].sl;
    int g = static_cast<int>(std::max({ba.height(), ba.width(), bb.height(), bb.width()}) * 0.3) + 2;
    if (!meet(Box{ba.y0 - g, ba.x0 - g, ba.y1 + g, ba.x1 + g}, bb)) return -1;
    Box box{std::max(std::min(ba.y0, bb.y0) - 2, 0), std::max(std::min(ba.x0, bb.x0) - 2, 0),
            std::min(std::max(ba.y1, bb.y1) + 2, H), std::min(std::max(ba.x1, bb.x1) + 2, W)};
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

    auto clash = [&](const Mask& moving) {
      for (int j = a + 1; j < b; ++j) {
        if (removed[j] || !meet(regs[j].sl, box)) continue;
        Mask mj = full(j, box);
        for (size_t i = 0; i < n; ++i)
          if (mj[i] && moving[i]) return true;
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

    for (int y = box.y0; y < box.y1; ++y)
      for (int x = box.x0; x < box.x1; ++x) top(y, x) = -1;
    for (int r = 0; r < static_cast<int>(regs.size()); ++r) {
      if (removed[r] || !meet(regs[r].sl, box)) continue;
      Mask mr = full(r, box);
      for (size_t i = 0; i < n; ++i)
        if (mr[i]) top(box.y0 + int(i / bw), box.x0 + int(i % bw)) = r;
    }
    return gone;
  }
};

}  // namespace

std::vector<Region> join_hidden(const std::vector<Region>& regions, const std::vector<int>& inks,
                                int H, int W, const std::vector<int64_t>& own_px) {
  if (regions.size() < 3) return regions;
  JoinState st{regions, std::vector<char>(regions.size(), 0), own_px, core::Labels(H, W, 1, -1), H, W};
  const int n = static_cast<int>(regions.size());
  for (int r = 0; r < n; ++r) {
    const Region& reg = regions[r];
    for (int y = 0; y < reg.filled.height(); ++y) {
      const uint8_t* f = reg.filled.row(y);
      int32_t* t = st.top.row(reg.sl.y0 + y) + reg.sl.x0;
      for (int x = 0; x < reg.filled.width(); ++x)
        if (f[x]) t[x] = r;
    }
  }
  // Inks in the order of their first position.
  std::vector<int> ink_order;
  std::map<int, std::vector<int>> by_ink;
  for (int r = 0; r < n; ++r) {
    auto& v = by_ink[inks[r]];
    if (v.empty()) ink_order.push_back(inks[r]);
    v.push_back(r);
  }
  for (int ink : ink_order) {
    std::vector<int>& alive = by_ink[ink];
    bool again = alive.size() > 1;
    while (again) {
      again = false;
      for (size_t p = 0; p < alive.size() && !again; ++p)
        for (size_t q = p + 1; q < alive.size(); ++q) {
          int gone = st.try_join(alive[p], alive[q]);
          if (gone >= 0) {
            alive.erase(std::find(alive.begin(), alive.end(), gone));
            again = true;
            break;
          }
        }
    }
  }
  std::vector<Region> out;
  for (int r = 0; r < n; ++r)
    if (!st.removed[r]) out.push_back(std::move(st.regs[r]));
  return out;
}

}  // namespace vexel_svg::tracer
