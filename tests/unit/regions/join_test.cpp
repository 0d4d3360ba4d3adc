// The join driver against the plain order on random pictures of cut shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "core/edt.hpp"
#include "core/labeling.hpp"
#include "core/morphology.hpp"
#include "core/random.hpp"
#include "vexel_svg/tracer/regions/join_detail.hpp"
#include "vexel_svg/tracer/regions/regions.hpp"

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

// The plain order: every pair of an ink's live regions in turn, from the first pair again after
// each join, until a whole round joins nothing.
std::vector<Region> plain_join(const std::vector<Region>& regions, const std::vector<int>& inks,
                               int H, int W, const std::vector<int64_t>& own, int& joins) {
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
          if (int gone = st.try_join(alive[p], alive[q]); gone >= 0) {
            alive.erase(std::find(alive.begin(), alive.end(), gone));
            again = true;
            ++joins;
            // The state's picture of the topmost region is kept up to date by each join.
            EXPECT_EQ(st.top, painted_top(st)) << "after join " << joins;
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

}  // namespace

TEST(JoinHidden, SameJoinsAsThePlainOrder) {
  core::Random rnd(11);
  int joins = 0, scenes = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int H = 12 + static_cast<int>(rnd.below(50)), W = 12 + static_cast<int>(rnd.below(70));
    const Scene sc = random_scene(rnd, H, W);
    int n = 0;
    const std::vector<Region> want = plain_join(sc.regions, sc.inks, H, W, sc.own, n);
    EXPECT_EQ(join_hidden(sc.regions, sc.inks, H, W, sc.own), want) << "trial " << trial;
    joins += n;
    scenes += n > 1;
  }
  // The scenes must exercise the driver: many joins, often several in one picture.
  EXPECT_GT(joins, 200);
  EXPECT_GT(scenes, 40);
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
    double far = 0.0;
    for (double v : core::edt_distance(m)) far = std::max(far, v);
    const double at = std::sqrt(static_cast<double>(rnd.below(400)));
    for (double t : {-1.0, 0.0, 0.5, far, std::nextafter(far, 0.0), std::nextafter(far, 1e9), at,
                     at * 0.15, 1e9})
      EXPECT_EQ(detail::thicker(m, t), far > t) << "trial " << trial << ", t " << t;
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
