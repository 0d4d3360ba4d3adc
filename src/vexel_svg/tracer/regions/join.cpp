// Joining the parts of one shape that a shape painted over them cuts apart.
#include <algorithm>
#include <limits>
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

// A mask's convex hull has its vertices among the first and last pixel of each row, so those
// give the same hull as every boundary pixel does; only the vertices are kept when there is a
// hull (Andrew's chain returns the same polygon for any set of points that holds them all).
std::vector<core::Point> corners_of(const Region& r) {
  std::vector<core::Point> ends;
  for (int y = 0; y < r.filled.height(); ++y) {
    const uint8_t* f = r.filled.row(y);
    int x0 = 0, x1 = r.filled.width() - 1;
    while (x0 <= x1 && !f[x0]) ++x0;
    while (x1 >= x0 && !f[x1]) --x1;
    if (x0 > x1) continue;
    ends.push_back({double(r.sl.x0 + x0), double(r.sl.y0 + y)});
    if (x1 > x0) ends.push_back({double(r.sl.x0 + x1), double(r.sl.y0 + y)});
  }
  const auto hull = core::convex_hull(ends);
  if (!hull) return ends;
  std::vector<core::Point> out;
  out.reserve(hull->size());
  for (int i : *hull) out.push_back(ends[static_cast<size_t>(i)]);
  return out;
}

}  // namespace

bool detail::thicker(const Mask& m, double t) {
  // Only the box of the set pixels, one pixel wider, matters: every pixel outside it is zero,
  // and the nearest zero of a pixel inside is never farther than the nearest pixel of that
  // frame (a point outside it, moved onto the frame, comes no farther from a pixel within).
  int y0 = m.height(), y1 = -1, x0 = m.width(), x1 = -1;
  for (int y = 0; y < m.height(); ++y) {
    const uint8_t* r = m.row(y);
    int a = 0, b = m.width() - 1;
    while (a <= b && !r[a]) ++a;
    if (a > b) continue;
    while (!r[b]) --b;
    y0 = std::min(y0, y), y1 = y, x0 = std::min(x0, a), x1 = std::max(x1, b);
  }
  if (y1 < 0) return 0.0 > t;
  y0 = std::max(y0 - 1, 0), x0 = std::max(x0 - 1, 0);
  y1 = std::min(y1 + 2, m.height()), x1 = std::min(x1 + 2, m.width());
  const int h = y1 - y0, w = x1 - x0;
  // Beyond a million pixels a side the envelope's cross products could overflow below; a
  // threshold beyond every distance in such a frame (or no number) is left to the plain form.
  if (h > (1 << 20) || w > (1 << 20) || !(t < 4e6)) {
    double far = 0.0;
    for (double v : core::edt_distance(m)) far = std::max(far, v);
    return far > t;
  }
  // A pixel is farther than t when its squared distance D has sqrt(D) > t, that is D >= least
  // (sqrt rounds monotonically).
  if (t < 0.0) return true;  // a set pixel lies at least 1 from every zero
  int64_t least = std::max<int64_t>(0, static_cast<int64_t>(std::min(t * t, 4e18)) - 2);
  while (!(std::sqrt(static_cast<double>(least)) > t)) ++least;
  while (least > 0 && std::sqrt(static_cast<double>(least - 1)) > t) --least;
  const auto sq = [](int64_t a) { return a * a; };
  // The nearest zero along the row bounds a pixel's distance from above. Thin bridges, most
  // of those that pass, are settled by the runs of set pixels alone: a run between two zeros
  // has no pixel more than half its length (rounded up) from one of them.
  {
    bool open = false;
    for (int y = 0; y < h && !open; ++y) {
      const uint8_t* r = m.row(y0 + y) + x0;
      for (int x = 0; x < w && !open;) {
        if (!r[x]) {
          ++x;
          continue;
        }
        const int a = x;
        while (x < w && r[x]) ++x;
        open = a == 0 || x == w || sq((x - a + 1) / 2) >= least;
      }
    }
    if (!open) return false;
  }
  // Per column of the frame, the distance to the nearest zero in that column; kFar or more
  // where the column has none (kept without branches: a zero moves the nearest row).
  constexpr int32_t kFar = 1 << 29, kOff = 1 << 30;
  std::vector<int32_t> g(static_cast<size_t>(h) * w);
  std::vector<int32_t> last(static_cast<size_t>(w), -kOff);
  // Most thick bridges hold a solid block: a square of side 2k + 1 with every pixel set keeps
  // its centre at least k + 1 from every zero (in any direction some coordinate differs by
  // k + 1 or more), so once (k + 1)^2 reaches `least` such a square settles the answer while
  // the distances above are counted, before the rest of the frame is read. The square's pixels
  // all lie in the frame; pixels outside it are zeros or lie beyond the picture, where the
  // plain form sees no zero either.
  int64_t reach = std::max<int64_t>(1, static_cast<int64_t>(std::sqrt(static_cast<double>(least))) - 1);
  while (reach * reach < least) ++reach;
  const int64_t square = 2 * reach - 1;
  const bool try_square = square <= std::min(h, w);
  int64_t zeros = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* r = m.row(y0 + y) + x0;
    int32_t* gr = &g[static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x) {
      last[x] = r[x] ? last[x] : y;
      zeros += !r[x];
      gr[x] = y - last[x];
    }
    if (!try_square || y + 1 < square) continue;
    // gr[x] >= square: the column holds `square` set pixels ending at this row.
    for (int x = 0, run = 0; x < w; ++x) {
      run = gr[x] >= square ? run + 1 : 0;
      if (run >= square) return true;
    }
  }
  std::fill(last.begin(), last.end(), kOff);
  for (int y = h - 1; y >= 0; --y) {
    const uint8_t* r = m.row(y0 + y) + x0;
    int32_t* gr = &g[static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x) {
      last[x] = r[x] ? last[x] : y;
      gr[x] = std::min(gr[x], last[x] - y);
    }
  }
  const bool any_zero = zeros > 0;
  if (!any_zero) return std::numeric_limits<double>::infinity() > t;
  // The nearest zero in the pixel's column or row bounds its distance from above, so only rows
  // with a pixel whose bounds both reach `least` need the exact distances: per row the lower
  // envelope of the parabolas (x - q)^2 + g[q]^2, its breakpoints compared as exact fractions.
  struct Frac {
    int64_t num, den;  // den > 0; den == 0 stands for -inf
  };
  std::vector<int32_t> v(static_cast<size_t>(w)), side(static_cast<size_t>(w));
  std::vector<Frac> z(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    const int32_t* gr = &g[static_cast<size_t>(y) * w];
    const uint8_t* r = m.row(y0 + y) + x0;
    bool maybe = false;
    for (int x = 0, zl = -kOff; x < w; ++x) {
      zl = r[x] ? zl : x;
      side[x] = x - zl;
    }
    for (int x = w - 1, zr = kOff; x >= 0; --x) {
      zr = r[x] ? zr : x;
      side[x] = std::min(side[x], zr - x);
      maybe |= r[x] && sq(gr[x]) >= least && sq(side[x]) >= least;
    }
    if (!maybe) continue;
    const auto f = [&](int q) { return sq(gr[q]) + sq(q); };
    int k = -1;
    for (int q = 0; q < w; ++q) {
      if (gr[q] >= kFar) continue;
      const int64_t fq = f(q);
      Frac s{0, 0};
      while (k >= 0) {
        s = Frac{fq - f(v[k]), 2 * static_cast<int64_t>(q - v[k])};
        if (k > 0 && s.num * z[k].den <= z[k].num * s.den) --k;
        else break;
      }
      ++k;
      v[k] = q;
      z[k] = k == 0 ? Frac{0, 0} : s;
    }
    for (int x = 0, j = 0; x < w; ++x) {
      while (j < k && z[j + 1].num <= static_cast<int64_t>(x) * z[j + 1].den) ++j;
      if (r[x] && sq(x - v[j]) + sq(gr[v[j]]) >= least) return true;
    }
  }
  return false;
}

detail::JoinState::JoinState(std::vector<Region> regions, int height, int width,
                             const std::vector<int64_t>& own_px)
    : regs(std::move(regions)), removed(regs.size(), 0), own(own_px), top(height, width, 1, -1),
      H(height), W(width) {
  corners.reserve(regs.size());
  for (const Region& reg : regs) corners.push_back(corners_of(reg));
  for (int r = 0; r < static_cast<int>(regs.size()); ++r) {
    const Region& reg = regs[r];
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

bool detail::JoinState::within_reach(int a, int b) const { return reach(regs[a].sl, regs[b].sl); }

bool detail::reach(const Box& ba, const Box& bb) {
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
  std::optional<JoinPlan> p = plan(a, b);
  return p ? apply(std::move(*p)) : -1;
}

bool detail::JoinState::overlap(int a, int b) const {
  // The overlap lies in both boxes, which is often far smaller than the join box.
  const Box& ba = regs[a].sl;
  const Box& bb = regs[b].sl;
  const int y0 = std::max(ba.y0, bb.y0), y1 = std::min(ba.y1, bb.y1);
  const int x0 = std::max(ba.x0, bb.x0), x1 = std::min(ba.x1, bb.x1);
  for (int y = y0; y < y1 && x0 < x1; ++y) {
    const uint8_t* fa = regs[a].filled.row(y - ba.y0) + (x0 - ba.x0);
    const uint8_t* fb = regs[b].filled.row(y - bb.y0) + (x0 - bb.x0);
    for (int x = 0; x < x1 - x0; ++x)
      if (fa[x] && fb[x]) return true;
  }
  return false;
}

std::optional<detail::JoinPlan> detail::JoinState::plan(int a, int b) const {
  const Box& ba = regs[a].sl;
  const Box& bb = regs[b].sl;
  if (!within_reach(a, b)) return std::nullopt;
  if (overlap(a, b)) return std::nullopt;
  const Box box = join_box(a, b);
  const int bh = box.height(), bw = box.width();
  // The hull of the two masks (_hull_mask of their union) from their corners. Only its pixels
  // outside both masks can bridge them, so the masks themselves need not be drawn into it.
  std::vector<core::Point> pts;
  for (int r : {a, b})
    for (const core::Point& p : corners[static_cast<size_t>(r)]) pts.push_back({p.x - box.x0, p.y - box.y0});
  const auto hull_at = core::convex_hull(pts);
  if (!hull_at) return std::nullopt;  // no hull: the union alone, which bridges nothing
  std::vector<core::Point> poly;
  poly.reserve(hull_at->size());
  for (int i : *hull_at) poly.push_back(pts[static_cast<size_t>(i)]);
  // The bridge: hull pixels under a region above a, outside both masks. The hull is drawn
  // into it and cut down in place; the masks are cleared over their own boxes only.
  Mask bridge(bh, bw, 1, 0);
  core::fill_polygon(bridge, poly, true);
  int64_t set = 0;
  for (int y = 0; y < bh; ++y) {
    const int32_t* tr = top.row(box.y0 + y) + box.x0;
    uint8_t* br = bridge.row(y);
    for (int x = 0; x < bw; ++x) {
      br[x] = (br[x] != 0) & (tr[x] > a);
      set += br[x];
    }
  }
  for (int r : {a, b}) {
    const Region& reg = regs[r];
    for (int y = 0; y < reg.filled.height(); ++y) {
      const uint8_t* f = reg.filled.row(y);
      uint8_t* br = bridge.row(reg.sl.y0 - box.y0 + y) + (reg.sl.x0 - box.x0);
      for (int x = 0; x < reg.filled.width(); ++x) {
        set -= br[x] & (f[x] != 0);
        br[x] &= f[x] == 0;
      }
    }
  }
  if (set == 0) return std::nullopt;
  int side = std::max(std::min(ba.height(), ba.width()), std::min(bb.height(), bb.width()));
  if (thicker(bridge, JOIN_THIN * side)) return std::nullopt;
  const Mask ma = full(a, box), mb = full(b, box);
  const size_t n = ma.size();
  auto t = [&](size_t i) { return top(box.y0 + int(i / bw), box.x0 + int(i % bw)); };
  // The masks do not overlap (checked on the boxes' common part above).
  Mask both(bh, bw, 1, 0);
  for (size_t i = 0; i < n; ++i) both[i] = ma[i] || mb[i];
  Mask all(bh, bw, 1, 0);
  for (size_t i = 0; i < n; ++i) all[i] = both[i] || bridge[i];
  core::Components comp = core::label(all, 8);
  std::vector<char> in_a(comp.n + 1, 0);
  for (size_t i = 0; i < n; ++i)
    if (ma[i]) in_a[comp.labels[i]] = 1;
  for (size_t i = 0; i < n; ++i)
    if (mb[i] && !in_a[comp.labels[i]]) return std::nullopt;
  Mask seed(bh, bw, 1, 0);
  for (size_t i = 0; i < n; ++i) seed[i] = both[i] || (bridge[i] && in_a[comp.labels[i]]);
  Mask merged = core::fill_holes(seed, 4);
  std::vector<size_t> added;
  for (size_t i = 0; i < n; ++i)
    if (merged[i] && !ma[i] && !mb[i]) added.push_back(i);

  // Only the part of region j's box inside the moving region's box can meet the moving mask.
  auto clash = [&](const Mask& moving, const Box& at) {
    for (int j = a + 1; j < b; ++j) {
      const Box& bj = regs[j].sl;
      if (removed[j] || !meet(bj, at)) continue;
      const int y0 = std::max(bj.y0, at.y0), y1 = std::min(bj.y1, at.y1);
      const int x0 = std::max(bj.x0, at.x0), x1 = std::min(bj.x1, at.x1);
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
  if (covered_above(a) && !clash(mb, bb)) place = a;
  else if (covered_above(b) && !clash(ma, ba)) place = b;
  if (place < 0) return std::nullopt;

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
  return JoinPlan{a, b, place, box, std::move(cut), Box{box.y0 + y0, box.x0 + x0, box.y0 + y1, box.x0 + x1}};
}

int detail::JoinState::apply(JoinPlan&& p) {
  const int a = p.a, b = p.b, place = p.place;
  const std::array<double, 3> rgb = own[a] >= own[b] ? regs[a].rgb : regs[b].rgb;
  int gone = place == a ? b : a;
  regs[place] = Region{regs[place].area, p.at, std::move(p.merged), rgb};
  corners[static_cast<size_t>(place)] = corners_of(regs[place]);
  removed[gone] = 1;
  own[place] = own[a] + own[b];

  // `top` holds the highest live region at every pixel. Only the joined mask's pixels can
  // change: they hold every pixel of the removed region and of the kept one. Where the removed
  // region was on top, nothing between the two covers the pixel (else the move would have
  // clashed) and nothing above it does, so the kept region is on top now; elsewhere the kept
  // region is on top where it lies above what was.
  const Region& kept = regs[place];
  for (int y = 0; y < kept.sl.height(); ++y) {
    int32_t* tr = top.row(kept.sl.y0 + y) + kept.sl.x0;
    const uint8_t* mr = kept.filled.row(y);
    for (int x = 0; x < kept.sl.width(); ++x)
      if (mr[x]) tr[x] = tr[x] == gone ? place : std::max(tr[x], place);
  }
  return gone;
}

namespace {

using Pair = std::pair<int, int>;

// Each ink's pairs within reach, in lexicographic order: the pairs the driver starts from.
// Another ink's joins never change a region's box, so these hold until the ink's own turn.
std::vector<Pair> near_pairs(const std::vector<Region>& regs, const std::vector<int>& alive) {
  std::vector<Pair> out;
  for (size_t p = 0; p < alive.size(); ++p)
    for (size_t q = p + 1; q < alive.size(); ++q)
      if (detail::reach(regs[alive[p]].sl, regs[alive[q]].sl)) out.push_back({alive[p], alive[q]});
  return out;
}

// One ink's joins in the plain order's outcome: that order tries the pairs (p, q) of the live
// regions lexicographically, joins the first pair that can be joined and starts again from the
// first pair, until a whole round joins nothing. Re-trying every refused pair after each join
// made busy pictures quadratic in the regions (and more). A refused pair's answer depends only
// on the state inside its join box, and a join changes the state only inside its own join box
// (the kept region's mask, the removal, the topmost-region picture). So a refused pair needs
// another try only when it involves the kept region or its box meets the changed box; every
// other pair stays refused. Keeping the pairs still to try in lexicographic order and always
// trying the smallest gives the same joins in the same order. Overlapping masks are refused
// whatever lies around them, so such a pair is not tried again until one of its regions
// changes (its pairs are then new).
void join_ink(detail::JoinState& st, std::vector<int> alive, const std::vector<Pair>& start) {
  const auto pair = [](int a, int b) { return a < b ? Pair{a, b} : Pair{b, a}; };
  // Pairs out of reach are refused by their boxes alone; only the near ones are ever tried.
  std::vector<std::vector<int>> near(st.regs.size());
  std::set<Pair> pending(start.begin(), start.end());
  for (const auto& [p, q] : start) {
    near[p].push_back(q);
    near[q].push_back(p);
  }
  std::set<Pair> apart;
  const auto forget = [&](int r) {
    for (int m : near[r]) {
      std::erase(near[m], r);
      pending.erase(pair(m, r));
      apart.erase(pair(m, r));
    }
    near[r].clear();
  };
  while (!pending.empty()) {
    const auto [a, b] = *pending.begin();
    pending.erase(pending.begin());
    const Box changed = st.join_box(a, b);
    if (st.overlap(a, b)) {
      apart.insert({a, b});
      continue;
    }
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
        if (m < o && meet(st.join_box(m, o), changed) && !apart.count({m, o})) pending.insert({m, o});
  }
}

}  // namespace

std::vector<Region> join_hidden(std::vector<Region> regions, const std::vector<int>& inks, int H,
                                int W, const std::vector<int64_t>& own_px) {
  if (regions.size() < 3) return regions;
  const int n = static_cast<int>(regions.size());
  // Inks in the order of their first position.
  std::vector<int> ink_order;
  std::map<int, std::vector<int>> by_ink;
  for (int r = 0; r < n; ++r) {
    auto& v = by_ink[inks[r]];
    if (v.empty()) ink_order.push_back(inks[r]);
    v.push_back(r);
  }
  // The pairs come from the boxes alone; without one, nothing can join and the picture of the
  // topmost regions is not worth drawing.
  std::vector<std::vector<Pair>> start(ink_order.size());
  bool any = false;
  for (size_t k = 0; k < ink_order.size(); ++k) {
    start[k] = near_pairs(regions, by_ink[ink_order[k]]);
    any |= !start[k].empty();
  }
  if (!any) return regions;
  detail::JoinState st(std::move(regions), H, W, own_px);
  for (size_t k = 0; k < ink_order.size(); ++k)
    if (by_ink[ink_order[k]].size() > 1) join_ink(st, by_ink[ink_order[k]], start[k]);
  return st.survivors();
}

}  // namespace vexel_svg::tracer
