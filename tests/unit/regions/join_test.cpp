// The join driver against the plain order on random pictures of cut shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "core/draw.hpp"
#include "core/edt.hpp"
#include "core/hull.hpp"
#include "core/labeling.hpp"
#include "core/morphology.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/regions/join_detail.hpp"
#include "vexel_svg/tracer/regions/regions.hpp"
#include "../thread_budget.hpp"

using namespace vexel_svg::tracer;
using core::Box;
using core::Mask;

namespace {

// The highest live region at every pixel, painted afresh.
core::Labels painted_top(const detail::JoinState& st) {
  core::Labels top(st.H, st.W, 1, -1);
  for (int r = 0; r < static_cast<int>(st.regs.size()); ++r) {
    if (st.removed[r]) continue;
    const Region& reg = st.regs[r];
    for (int y = 0; y < reg.filled.height(); ++y)
      for (int x = 0; x < reg.filled.width(); ++x)
        if (reg.filled(y, x)) top(reg.sl.y0 + y, reg.sl.x0 + x) = r;
  }
  return top;
}

// The rule for one pair worked out plainly on whole join-box masks: the bridge is the hull of
// both masks under a region above a, outside both; it must be no thicker than JOIN_THIN of the
// larger region's shorter side and join b to a (8-connected); the joined mask is both with the
// bridge's part through a and its holes filled; every added pixel must lie under a region above
// the place kept, and the region that moves must not pass through a region between the two.
std::optional<detail::JoinPlan> plain_plan(const detail::JoinState& st, int a, int b) {
  if (!st.within_reach(a, b) || st.overlap(a, b)) return std::nullopt;
  const Box box = st.join_box(a, b);
  const int bh = box.height(), bw = box.width();
  // Region r's filled mask inside the box.
  const auto full = [&](int r) {
    Mask m(bh, bw, 1, 0);
    const Region& reg = st.regs[r];
    for (int y = 0; y < reg.filled.height(); ++y)
      for (int x = 0; x < reg.filled.width(); ++x) {
        const int py = reg.sl.y0 + y - box.y0, px = reg.sl.x0 + x - box.x0;
        if (reg.filled(y, x) && py >= 0 && py < bh && px >= 0 && px < bw) m(py, px) = 1;
      }
    return m;
  };
  const auto t = [&](int y, int x) { return st.top(box.y0 + y, box.x0 + x); };
  const Mask ma = full(a), mb = full(b);
  Mask both(bh, bw, 1, 0);
  for (size_t i = 0; i < both.size(); ++i) both[i] = ma[i] || mb[i];
  const Mask hull = _hull_mask(both);
  Mask bridge(bh, bw, 1, 0);
  bool any = false;
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) {
      bridge(y, x) = hull(y, x) && !both(y, x) && t(y, x) > a;
      any |= bridge(y, x) != 0;
    }
  if (!any) return std::nullopt;
  const Box& ba = st.regs[a].sl;
  const Box& bb = st.regs[b].sl;
  const int side = std::max(std::min(ba.height(), ba.width()), std::min(bb.height(), bb.width()));
  double thick = 0.0;
  for (double v : core::edt_distance(bridge)) thick = std::max(thick, v);
  if (thick > JOIN_THIN * side) return std::nullopt;
  Mask all(bh, bw, 1, 0);
  for (size_t i = 0; i < all.size(); ++i) all[i] = both[i] || bridge[i];
  const core::Components comp = core::label(all, 8);
  std::vector<char> in_a(comp.n + 1, 0);
  for (size_t i = 0; i < all.size(); ++i)
    if (ma[i]) in_a[comp.labels[i]] = 1;
  for (size_t i = 0; i < all.size(); ++i)
    if (mb[i] && !in_a[comp.labels[i]]) return std::nullopt;
  Mask seed(bh, bw, 1, 0);
  for (size_t i = 0; i < all.size(); ++i) seed[i] = all[i] && in_a[comp.labels[i]];
  const Mask merged = core::fill_holes(seed, 4);
  const auto covered_above = [&](int pos) {
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x)
        if (merged(y, x) && !both(y, x) && !(t(y, x) > pos)) return false;
    return true;
  };
  const auto clash = [&](const Mask& moving) {
    for (int j = a + 1; j < b; ++j) {
      if (st.removed[j]) continue;
      const Mask mj = full(j);
      for (size_t i = 0; i < mj.size(); ++i)
        if (mj[i] && moving[i]) return true;
    }
    return false;
  };
  int place = -1;
  if (covered_above(a) && !clash(mb)) place = a;
  else if (covered_above(b) && !clash(ma)) place = b;
  if (place < 0) return std::nullopt;
  int y0 = bh, y1 = 0, x0 = bw, x1 = 0;
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x)
      if (merged(y, x)) y0 = std::min(y0, y), y1 = y + 1, x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
  Mask cut(y1 - y0, x1 - x0, 1, 0);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) cut(y - y0, x - x0) = merged(y, x);
  const Box at{box.y0 + y0, box.x0 + x0, box.y0 + y1, box.x0 + x1};
  detail::RowRuns runs = detail::row_runs(Region{0, at, cut, {}});
  return detail::JoinPlan{a, b, place, box, std::move(cut), at, std::move(runs)};
}

// The plain order: every pair of an ink's live regions in turn, from the first pair again after
// each join, until a whole round joins nothing; each pair by the plain rule, which the state's
// own plan must match.
// Every refusal is also kept with its reason; after each join, those that may_change says the
// join leaves alone must still be refused by the plain rule.
struct Joins {
  int n = 0;
  int kept_above = 0;  // joins that keep the higher region's place
  std::map<detail::Refusal::Kind, int> held;  // refusals found still standing, by kind
  int stood = 0;                              // of them, those that still_refused vouched for
};
std::vector<Region> plain_join(const std::vector<Region>& regions, const std::vector<int>& inks,
                               int H, int W, const std::vector<int64_t>& own, Joins& joins) {
  std::map<std::pair<int, int>, detail::Refusal> refused;
  const auto plain_try = [&](detail::JoinState& st, int a, int b) {
    std::optional<detail::JoinPlan> want = plain_plan(st, a, b);
    detail::Refusal why;
    const std::optional<detail::JoinPlan> got = st.plan(a, b, &why);
    EXPECT_EQ(got.has_value(), want.has_value()) << "pair " << a << ", " << b;
    if (!got) refused[{a, b}] = why;
    if (got && want) {
      EXPECT_EQ(got->place, want->place);
      EXPECT_EQ(got->box, want->box);
      EXPECT_EQ(got->at, want->at);
      EXPECT_EQ(got->merged, want->merged) << "pair " << a << ", " << b;
      EXPECT_EQ(got->runs.y0, want->runs.y0);
      EXPECT_EQ(got->runs.start, want->runs.start) << "pair " << a << ", " << b;
      EXPECT_EQ(got->runs.spans, want->runs.spans) << "pair " << a << ", " << b;
    }
    if (want) joins.kept_above += want->place == b;
    if (!want) return -1;
    const int gone = st.apply(std::move(*want)), kept = a + b - gone;
    for (auto it = refused.begin(); it != refused.end();) {
      const auto [m, o] = it->first;
      // A refusal that still holds as the state stands, also for a pair of the kept region.
      const bool stands = !st.removed[m] && !st.removed[o] && st.still_refused(m, o, it->second);
      if (stands) ++joins.stood;
      if (!stands && (m == kept || o == kept || st.removed[m] || st.removed[o] ||
                      st.may_change(m, o, it->second, gone))) {
        it = refused.erase(it);
        continue;
      }
      EXPECT_FALSE(plain_plan(st, m, o).has_value()) << "pair " << m << ", " << o << " after joining " << a << ", " << b;
      ++joins.held[it->second.kind];
      ++it;
    }
    return gone;
  };
  if (regions.size() < 3) return regions;
  detail::JoinState st(regions, H, W, own);
  std::vector<int> order;
  std::map<int, std::vector<int>> by_ink;
  for (int r = 0; r < static_cast<int>(regions.size()); ++r) {
    if (by_ink[inks[r]].empty()) order.push_back(inks[r]);
    by_ink[inks[r]].push_back(r);
  }
  for (int ink : order) {
    std::vector<int>& alive = by_ink[ink];
    for (bool again = true; again;) {
      again = false;
      for (size_t p = 0; p < alive.size() && !again; ++p)
        for (size_t q = p + 1; q < alive.size() && !again; ++q)
          if (int gone = plain_try(st, alive[p], alive[q]); gone >= 0) {
            alive.erase(std::find(alive.begin(), alive.end(), gone));
            again = true;
            ++joins.n;
            // The state's picture of the topmost region is kept up to date by each join.
            EXPECT_EQ(st.top, painted_top(st)) << "after join " << joins.n;
          }
    }
  }
  return st.survivors();
}

// Random bars, blocks and thin strips of a few inks painted over each other; every ink's
// 8-connected parts become regions (holes filled), largest first, as the region stage makes
// them. Thin strips of one ink across bars of another cut the bars into parts that can join.
struct Scene {
  std::vector<Region> regions;
  std::vector<int> inks;
  std::vector<int64_t> own;
};

Scene random_scene(core::Random& rnd, int H, int W) {
  core::Labels ink(H, W, 1, 0);
  const int shapes = 10 + static_cast<int>(rnd.below(60));
  for (int s = 0; s < shapes; ++s) {
    const bool thin = rnd.below(2) == 0;
    const bool across = rnd.below(2) == 0;
    int h = thin ? 1 + static_cast<int>(rnd.below(4)) : 3 + static_cast<int>(rnd.below(H / 2));
    int w = thin ? 3 + static_cast<int>(rnd.below(W)) : 3 + static_cast<int>(rnd.below(W / 2));
    if (across) std::swap(h, w);
    const int y0 = static_cast<int>(rnd.below(H)), x0 = static_cast<int>(rnd.below(W));
    const int value = 1 + static_cast<int>(rnd.below(thin ? 3 : 2));
    for (int y = y0; y < std::min(H, y0 + h); ++y)
      for (int x = x0; x < std::min(W, x0 + w); ++x) ink(y, x) = value;
  }
  struct Part {
    Region r;
    int ink;
  };
  std::vector<Part> parts;
  for (int v = 0; v <= 4; ++v) {
    Mask m(H, W, 1, 0);
    for (size_t i = 0; i < m.size(); ++i) m[i] = ink[i] == v;
    const core::Components c = core::label(m, 8);
    for (int l = 1; l <= c.n; ++l) {
      const Box& b = c.boxes[l];
      Mask own(b.height(), b.width(), 1, 0);
      for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) own(y - b.y0, x - b.x0) = c.labels(y, x) == l;
      const std::array<double, 3> rgb{40.0 * v, 10.0 * l, 200.0 - 30 * v};
      parts.push_back({Region{c.counts[l], b, core::fill_holes(own, 4), rgb}, v});
    }
  }
  std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.r.area > b.r.area; });
  Scene sc;
  for (Part& p : parts) {
    sc.own.push_back(p.r.area);
    sc.inks.push_back(p.ink);
    sc.regions.push_back(std::move(p.r));
  }
  return sc;
}

// Regions drawn straight into the list, not cut from one picture: rectangles, discs and hooks
// of three inks whose filled masks overlap freely, in random stacking order. Such stacks reach
// the cases a picture makes seldom: a region between the two that overlaps one of them (the
// other one must then move), and added pixels under regions between the pair.
// At most `more` regions beyond three, each at most `side` pixels high and wide (0: half the
// picture's).
Scene loose_scene(core::Random& rnd, int H, int W, int more = 20, int side = 0) {
  Scene sc;
  const int n = 3 + static_cast<int>(rnd.below(more));
  for (int i = 0; i < n; ++i) {
    const int h = 1 + static_cast<int>(rnd.below(side ? side : H / 2)), w = 1 + static_cast<int>(rnd.below(side ? side : W / 2));
    const int y0 = static_cast<int>(rnd.below(H - h + 1)), x0 = static_cast<int>(rnd.below(W - w + 1));
    const int kind = static_cast<int>(rnd.below(3));
    Mask m(h, w, 1, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double dy = (y + 0.5) / h - 0.5, dx = (x + 0.5) / w - 0.5;
        m(y, x) = kind == 0 || (kind == 1 && dy * dy + dx * dx <= 0.25) ||
                  (kind == 2 && (y < (h + 2) / 3 || x < (w + 2) / 3 || y >= h - (h + 2) / 3));
      }
    const Mask f = core::fill_holes(m, 4);
    int64_t area = 0;
    for (uint8_t v : f) area += v;
    sc.own.push_back(area);
    sc.inks.push_back(static_cast<int>(rnd.below(2)));
    sc.regions.push_back(Region{area, Box{y0, x0, y0 + h, x0 + w}, f, {10.0 * i, 0, 0}});
  }
  return sc;
}

}  // namespace

TEST(JoinHidden, LooseStacksJoinAsThePlainRuleSays) {
  core::Random rnd(23);
  Joins joins;
  for (int trial = 0; trial < 400; ++trial) {
    const int H = 8 + static_cast<int>(rnd.below(40)), W = 8 + static_cast<int>(rnd.below(40));
    const Scene sc = loose_scene(rnd, H, W);
    const std::vector<Region> want = plain_join(sc.regions, sc.inks, H, W, sc.own, joins);
    EXPECT_EQ(join_hidden(sc.regions, sc.inks, H, W, sc.own), want) << "trial " << trial;
  }
  EXPECT_GT(joins.n, 80);
  EXPECT_GT(joins.kept_above, 8);
  // Refusals of every kind stood through joins (and were checked then).
  for (auto kind : {detail::Refusal::Kind::Bridge, detail::Refusal::Kind::Hole, detail::Refusal::Kind::Thick,
                    detail::Refusal::Kind::Other})
    EXPECT_GT(joins.held[kind], 20) << static_cast<int>(kind);
}

TEST(JoinHidden, SameJoinsAsThePlainOrder) {
  core::Random rnd(11);
  Joins joins;
  int scenes = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int H = 12 + static_cast<int>(rnd.below(50)), W = 12 + static_cast<int>(rnd.below(70));
    const Scene sc = random_scene(rnd, H, W);
    const int before = joins.n;
    const std::vector<Region> want = plain_join(sc.regions, sc.inks, H, W, sc.own, joins);
    EXPECT_EQ(join_hidden(sc.regions, sc.inks, H, W, sc.own), want) << "trial " << trial;
    scenes += joins.n - before > 1;
  }
  // The scenes must exercise the driver: many joins, often several in one picture, and
  // refusals that stand through them.
  EXPECT_GT(joins.n, 200);
  EXPECT_GT(scenes, 40);
  for (auto kind : {detail::Refusal::Kind::Bridge, detail::Refusal::Kind::Hole, detail::Refusal::Kind::Thick})
    EXPECT_GT(joins.held[kind], 20) << static_cast<int>(kind);
  EXPECT_GT(joins.stood, 20);
}

// Pictures some times wider than the cells by which the state finds the regions near a moving
// one: boxes that span several cells, joins that grow a region into cells it did not reach, and
// regions between a pair that meet it only in a cell away from where the two boxes start.
TEST(JoinHidden, WidePicturesJoinAsThePlainRuleSays) {
  core::Random rnd(37);
  Joins joins;
  const std::array<int, 2> sizes[] = {{40, 170}, {170, 40}, {130, 130}};
  for (const auto& [H, W] : sizes)
    for (int trial = 0; trial < 40; ++trial) {
      const Scene sc = trial % 3 == 0 ? random_scene(rnd, H, W) : loose_scene(rnd, H, W, 60, trial % 3 == 1 ? 40 : 0);
      const std::vector<Region> want = plain_join(sc.regions, sc.inks, H, W, sc.own, joins);
      EXPECT_EQ(join_hidden(sc.regions, sc.inks, H, W, sc.own), want) << H << " x " << W << ", trial " << trial;
    }
  // Both places are kept: the moving region was often found to pass through one between.
  EXPECT_GT(joins.n, 120);
  EXPECT_GT(joins.kept_above, 6);
}

// The pairs are planned side by side, as many at a time as there are threads, and taken in
// order: every batch size must give the joins of the plain order.
TEST(JoinHidden, PlansMadeAheadGiveThePlainJoinsOnAnyNumberOfThreads) {
  const test_threads::RestoreBudget restore;
  core::Random rnd(29);
  Joins joins;
  for (int trial = 0; trial < 160; ++trial) {
    const int H = 12 + static_cast<int>(rnd.below(40)), W = 12 + static_cast<int>(rnd.below(50));
    const Scene sc = trial % 2 ? random_scene(rnd, H, W) : loose_scene(rnd, H, W);
    const std::vector<Region> want = plain_join(sc.regions, sc.inks, H, W, sc.own, joins);
    for (int threads : {1, 2, 5, 16}) {
      core::set_thread_budget(threads);
      EXPECT_EQ(join_hidden(sc.regions, sc.inks, H, W, sc.own), want)
          << "trial " << trial << ", " << threads << " threads";
    }
  }
  EXPECT_GT(joins.n, 60);
}

// A refused pair is tried again only when the last join changed what its refusal rests on.
// Here the state is changed directly and the change reported as a join reports it: `top` set
// to one value on a small block (anywhere in the pair's box, or where the refusal rests: on
// the ring, in the hole, at the thick spot), or every pixel between the pair's two regions
// brought above both or below both, or a region between them that overlaps one removed.
// Whenever may_change says the change leaves the refusal standing, the plain rule must refuse
// the pair as well.
TEST(JoinHidden, RefusalsStandWhileWhatTheyReadStays) {
  using Kind = detail::Refusal::Kind;
  core::Random rnd(31);
  std::map<Kind, int> held, flipped;
  int borrowed = 0;
  for (int trial = 0; trial < 120; ++trial) {
    const int H = 8 + static_cast<int>(rnd.below(36)), W = 8 + static_cast<int>(rnd.below(36));
    const Scene sc = trial % 2 ? loose_scene(rnd, H, W) : random_scene(rnd, H, W);
    const detail::JoinState st(sc.regions, H, W, sc.own);
    const int n = static_cast<int>(sc.regions.size());
    for (int a = 0; a < n; ++a)
      for (int b = a + 1; b < n; ++b) {
        detail::Refusal why;
        if (st.plan(a, b, &why) || why.kind == Kind::Masks) continue;
        const Box box = st.join_box(a, b);
        const auto check = [&](const detail::JoinState& now, int gone) {
          const bool joins = plain_plan(now, a, b).has_value();
          if (!now.may_change(a, b, why, gone) || now.still_refused(a, b, why)) {
            EXPECT_FALSE(joins) << "trial " << trial << ", pair " << a << ", " << b << ", kind "
                                << static_cast<int>(why.kind);
            ++held[why.kind];
          } else {
            flipped[why.kind] += joins;
          }
        };
        // `top` set to value(was) wherever that differs, on `at`.
        const auto retop = [&](const Box& at, auto&& value) {
          detail::JoinState now = st;
          now.changes.clear();
          now.changed = {at, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
          for (int y = at.y0; y < at.y1; ++y)
            for (int x = at.x0; x < at.x1; ++x) {
              const int32_t was = now.top(y, x), to = value(was);
              if (to == was) continue;
              now.top(y, x) = to;
              now.changes.push_back({y, x, x + 1, was, to});
              now.changed.lo = std::min({now.changed.lo, was, to});
              now.changed.hi = std::max({now.changed.hi, was, to});
            }
          if (!now.changes.empty()) check(now, -1);
        };
        for (int k = 0; k < 12; ++k) {
          int y0 = box.y0 + static_cast<int>(rnd.below(box.height()));
          int x0 = box.x0 + static_cast<int>(rnd.below(box.width()));
          if (why.kind == Kind::Hole && k % 3 == 1) {
            const auto& r = why.ring[rnd.below(why.ring.size())];
            y0 = r[0], x0 = r[1] + static_cast<int>(rnd.below(r[2] - r[1]));
          } else if (why.kind == Kind::Hole && k % 3 == 2) {
            y0 = why.hole.y0 + static_cast<int>(rnd.below(why.hole.height()));
            x0 = why.hole.x0 + static_cast<int>(rnd.below(why.hole.width()));
          } else if (why.kind == Kind::Thick && k % 2) {
            y0 = std::clamp(why.y - 2 + static_cast<int>(rnd.below(5)), box.y0, box.y1 - 1);
            x0 = std::clamp(why.x - 2 + static_cast<int>(rnd.below(5)), box.x0, box.x1 - 1);
          }
          const int values[] = {-1, a - 1, a, a + 1, b - 1, b, b + 1, n};
          const int32_t to = values[rnd.below(8)];
          retop(Box{y0, x0, std::min(box.y1, y0 + 1 + static_cast<int>(rnd.below(4))),
                    std::min(box.x1, x0 + 1 + static_cast<int>(rnd.below(4)))},
                [&](int32_t) { return to; });
        }
        for (const int32_t to : {-1, n})
          retop(box, [&](int32_t was) { return a < was && was <= b ? to : was; });
        // A hole's refusal is also tried on a's other pairs: wherever it still holds as the
        // state stands, the plain rule refuses that pair too.
        for (int c = a + 1; c < n && why.kind == Kind::Hole; ++c)
          if (c != b && st.still_refused(a, c, why)) {
            EXPECT_FALSE(plain_plan(st, a, c).has_value()) << "trial " << trial << ", pair " << a << ", " << c
                                                           << " by the hole of " << a << ", " << b;
            ++held[Kind::Hole];
            ++borrowed;
          }
        // A hole's refusal is also checked as it stands after a grew: by a block somewhere in
        // the box, or one over the hole's pixel.
        for (int k = 0; k < 6 && why.kind == Kind::Hole; ++k) {
          const int gy = k == 0 ? why.y : box.y0 + static_cast<int>(rnd.below(box.height()));
          const int gx = k == 0 ? why.x : box.x0 + static_cast<int>(rnd.below(box.width()));
          const Region& ra = sc.regions[a];
          const Box grown{std::min(ra.sl.y0, gy), std::min(ra.sl.x0, gx),
                          std::max(ra.sl.y1, std::min(H, gy + 3)), std::max(ra.sl.x1, std::min(W, gx + 3))};
          Mask m(grown.height(), grown.width(), 1, 0);
          for (int y = 0; y < ra.filled.height(); ++y)
            for (int x = 0; x < ra.filled.width(); ++x)
              m(ra.sl.y0 - grown.y0 + y, ra.sl.x0 - grown.x0 + x) = ra.filled(y, x);
          for (int y = gy; y < std::min(H, gy + 3); ++y)
            for (int x = gx; x < std::min(W, gx + 3); ++x) m(y - grown.y0, x - grown.x0) = 1;
          std::vector<Region> regions = sc.regions;
          regions[a] = Region{ra.area, grown, core::fill_holes(m, 4), ra.rgb};
          const detail::JoinState now(regions, H, W, sc.own);
          if (now.overlap(a, b)) continue;
          const bool joins = plain_plan(now, a, b).has_value();
          if (now.still_refused(a, b, why)) {
            EXPECT_FALSE(joins) << "trial " << trial << ", pair " << a << ", " << b << " grown";
            ++held[Kind::Hole];
          }
        }
        for (int j = a + 1; j < b; ++j)
          if (st.overlap(j, a) || st.overlap(j, b)) {
            detail::JoinState now = st;
            now.removed[j] = 1;
            now.changes.clear();
            now.changed = {};
            check(now, j);
          }
      }
  }
  EXPECT_GT(borrowed, 50);
  // Every kind stood through many changes, and changes did turn refusals of every kind into
  // joins.
  for (const Kind kind : {Kind::Bridge, Kind::Hole, Kind::Thick, Kind::Other}) {
    EXPECT_GT(held[kind], 100) << static_cast<int>(kind);
    EXPECT_GT(flipped[kind], 5) << static_cast<int>(kind);
  }
}

// The pairs a driver starts from are every pair of an ink's regions within reach, once each and
// in order: boxes from a pixel to the whole picture (the reach of a large one spans many
// cells), crowded or sparse, in any subset of the regions; some with an empty box.
TEST(JoinHidden, NearPairsAreEveryPairWithinReach) {
  core::Random rnd(41);
  int found = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int H = 1 + static_cast<int>(rnd.below(trial % 3 ? 300 : 40)), W = 1 + static_cast<int>(rnd.below(300));
    const int n = static_cast<int>(rnd.below(trial % 5 ? 120 : 6));
    const int most = trial % 4 == 0 ? std::max(H, W) : 1 + static_cast<int>(rnd.below(30));
    std::vector<Region> regs;
    std::vector<int> alive;
    for (int i = 0; i < n; ++i) {
      const int h = 1 + static_cast<int>(rnd.below(std::min(H, most))), w = 1 + static_cast<int>(rnd.below(std::min(W, most)));
      const int y0 = static_cast<int>(rnd.below(H - h + 1)), x0 = static_cast<int>(rnd.below(W - w + 1));
      const bool empty = trial % 7 == 0 && rnd.below(10) == 0;
      regs.push_back(Region{0, Box{y0, x0, empty ? y0 : y0 + h, x0 + w}, Mask{}, {}});
      if (rnd.below(4) != 0) alive.push_back(i);
    }
    std::vector<std::pair<int, int>> want;
    for (size_t p = 0; p < alive.size(); ++p)
      for (size_t q = p + 1; q < alive.size(); ++q)
        if (detail::reach(regs[alive[p]].sl, regs[alive[q]].sl)) want.push_back({alive[p], alive[q]});
    EXPECT_EQ(detail::near_pairs(regs, alive), want) << "trial " << trial;
    found += static_cast<int>(want.size());
  }
  EXPECT_GT(found, 10000);
}

// A hull as a pair's plan draws it in its join box: whole vertices, the box anywhere (the
// rounding of the edges' lines depends on where they start).
TEST(JoinHidden, DrawnHullPixelsAreKnownOneByOne) {
  core::Random rnd(7);
  for (int trial = 0; trial < 300; ++trial) {
    const Box box{static_cast<int>(rnd.below(9)), static_cast<int>(rnd.below(9)), 0, 0};
    const int h = 3 + static_cast<int>(rnd.below(40)), w = 3 + static_cast<int>(rnd.below(40));
    std::vector<core::Point> pts;
    for (int k = 3 + static_cast<int>(rnd.below(8)); k > 0; --k)
      pts.push_back({static_cast<double>(box.x0 + rnd.below(w)), static_cast<double>(box.y0 + rnd.below(h))});
    const auto hull = core::convex_hull(pts);
    if (!hull) continue;
    std::vector<core::Point> poly, drawn;
    for (int i : *hull) {
      poly.push_back(pts[static_cast<size_t>(i)]);
      drawn.push_back({pts[static_cast<size_t>(i)].x - box.x0, pts[static_cast<size_t>(i)].y - box.y0});
    }
    Mask m(h, w, 1, 0);
    core::fill_polygon(m, drawn, true);
    const Box at{box.y0, box.x0, box.y0 + h, box.x0 + w};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        EXPECT_EQ(detail::in_drawn_hull(poly, at, box.y0 + y, box.x0 + x), m(y, x) != 0)
            << "trial " << trial << " at " << y << ", " << x;
  }
}

// The drawn hull as runs, row by row, must be the pixels that drawing sets: for hulls with
// whole vertices as the plans draw them, and for any polygon (crossing edges, vertices between
// pixels or beyond the mask, fewer than three points) clipped to the mask.
TEST(JoinHidden, DrawnPolygonRunsAreTheDrawnPixels) {
  core::Random rnd(11);
  const auto runs_as_mask = [](const detail::RowRuns& rr, int h, int w) {
    Mask m(h, w, 1, 0);
    for (int i = 0; i < rr.rows(); ++i)
      for (int32_t k = rr.start[i]; k < rr.start[i + 1]; ++k) {
        const auto [x0, x1] = rr.spans[k];
        // Runs lie inside the mask, left to right, never touching.
        EXPECT_TRUE(rr.y0 + i >= 0 && rr.y0 + i < h && x0 >= 0 && x0 < x1 && x1 <= w);
        if (k > rr.start[i]) {
          EXPECT_LT(rr.spans[k - 1][1], x0);
        }
        for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) m(rr.y0 + i, x) = 1;
      }
    return m;
  };
  enum Kind { WholeHull, AnyPolygon, Beyond, FewPoints };
  for (const Kind kind : {WholeHull, AnyPolygon, Beyond, FewPoints})
    for (int trial = 0; trial < 250; ++trial) {
      const int h = 1 + static_cast<int>(rnd.below(45)), w = 1 + static_cast<int>(rnd.below(45));
      const double reach = kind == Beyond ? 20.0 : 0.0;
      const auto coord = [&](int n) {
        const double v = static_cast<double>(rnd.below(n + 2 * static_cast<int>(reach))) - reach;
        return kind == WholeHull ? v : v + static_cast<double>(rnd.below(8)) / 8.0;
      };
      std::vector<core::Point> pts;
      const int k = kind == FewPoints ? static_cast<int>(rnd.below(3)) : 3 + static_cast<int>(rnd.below(8));
      for (int i = 0; i < k; ++i) pts.push_back({coord(w), coord(h)});
      std::vector<core::Point> poly = pts;
      if (kind == WholeHull) {
        const auto hull = core::convex_hull(pts);
        if (!hull) continue;
        poly.clear();
        for (int i : *hull) poly.push_back(pts[static_cast<size_t>(i)]);
      }
      Mask want(h, w, 1, 0);
      core::fill_polygon(want, poly, true);
      const Mask got = runs_as_mask(detail::drawn_polygon(poly, h, w), h, w);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(got(y, x), want(y, x)) << "kind " << kind << " trial " << trial << " at " << y << ", " << x;
    }
}

// The bridge's thickness is judged around its pixels only, mostly without exact distances; it
// must agree with the whole distance transform's largest value, also where the pixels touch
// the border or fill the grid, and at thresholds equal to a distance that occurs.
TEST(JoinHidden, ThickerAgreesWithTheDistanceTransform) {
  core::Random rnd(5);
  for (int trial = 0; trial < 400; ++trial) {
    const int H = 1 + static_cast<int>(rnd.below(40)), W = 1 + static_cast<int>(rnd.below(40));
    Mask m(H, W, 1, 0);
    // Blobs of random size, from none to so many that the grid is full.
    const int blobs = static_cast<int>(rnd.below(trial % 4 == 0 ? 200 : 8));
    for (int k = 0; k < blobs; ++k) {
      const int y0 = static_cast<int>(rnd.below(H)), x0 = static_cast<int>(rnd.below(W));
      const int bh = 1 + static_cast<int>(rnd.below(H)), bw = 1 + static_cast<int>(rnd.below(W));
      for (int y = y0; y < std::min(H, y0 + bh); ++y)
        for (int x = x0; x < std::min(W, x0 + bw); ++x) m(y, x) = 1;
    }
    const core::Grid<double> dist = core::edt_distance(m);
    double far = 0.0;
    for (double v : dist) far = std::max(far, v);
    const double at = std::sqrt(static_cast<double>(rnd.below(400)));
    for (double t : {-1.0, 0.0, 0.5, far, std::nextafter(far, 0.0), std::nextafter(far, 1e9), at,
                     at * 0.15, 1e9}) {
      std::array<int, 2> deep{-1, -1};
      EXPECT_EQ(detail::thicker(m, t, &deep), far > t) << "trial " << trial << ", t " << t;
      // The pixel it names (when there is one) lies farther.
      if (far > t && t < 4e6 && blobs > 0) {
        ASSERT_TRUE(deep[0] >= 0 && deep[0] < H && deep[1] >= 0 && deep[1] < W) << "trial " << trial;
        EXPECT_GT(dist(deep[0], deep[1]), t) << "trial " << trial << ", t " << t;
      }
    }
  }
  // Round blobs: a solid square settles many of them early, but near the largest distance the
  // disc holds no square big enough and the exact distances must decide.
  for (int trial = 0; trial < 200; ++trial) {
    const int H = 8 + static_cast<int>(rnd.below(60)), W = 8 + static_cast<int>(rnd.below(60));
    Mask m(H, W, 1, 0);
    const int discs = 1 + static_cast<int>(rnd.below(4));
    for (int k = 0; k < discs; ++k) {
      const double cy = static_cast<double>(rnd.below(H)), cx = static_cast<double>(rnd.below(W));
      const double rad = 0.5 + static_cast<double>(rnd.below(300)) / 10.0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          if ((y - cy) * (y - cy) + (x - cx) * (x - cx) <= rad * rad) m(y, x) = 1;
    }
    double far = 0.0;
    for (double v : core::edt_distance(m)) far = std::max(far, v);
    for (double t : {far, std::nextafter(far, 0.0), far - 1.0, far * 0.8, far * 0.7, far * 0.5,
                     far / std::sqrt(2.0), std::nextafter(far / std::sqrt(2.0), 0.0)})
      EXPECT_EQ(detail::thicker(m, t), far > t) << "disc trial " << trial << ", t " << t;
  }
}
