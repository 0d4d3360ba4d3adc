// Joining fitted borders into rings per region, and the driver's classic path.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "abut_fixtures.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "vexel_svg/abut/abut.hpp"
#include "vexel_svg/abut/abut_detail.hpp"

namespace {

using abut_test::flatten;
using abut_test::classic;
using abut_test::keyed;
using abut_test::pts;
using abut_test::rid_of;
using core::Segment;
using core::Subpath;
using namespace vexel_svg::abut;

Subpath poly(const core::Polyline& P) {
  Subpath s{P.front(), {}};
  for (std::size_t i = 1; i < P.size(); ++i) s.segs.push_back(Segment::line(P[i]));
  return s;
}

// Plain polygons of the chains, closed loops with their closing edge.
std::vector<Subpath> polygons(const std::vector<BorderChain>& chains) {
  std::vector<Subpath> f;
  for (const auto& c : chains) {
    Subpath s = poly(c.P);
    if (c.closed) s.segs.push_back(Segment::line(c.P.front()));
    f.push_back(s);
  }
  return f;
}

const std::vector<Subpath>* rings_of(const RingMap& m, int64_t id) {
  for (const auto& [k, v] : m)
    if (k == id) return &v;
  return nullptr;
}

TEST(Reverse, SwapsHandlesAndEnds) {
  const Subpath l{{0, 0}, {Segment::line({2, 0})}};
  EXPECT_EQ(_reverse(l), (Subpath{{2, 0}, {Segment::line({0, 0})}}));
  const Subpath c{{0, 0}, {Segment::cubic({1, 1}, {2, 1}, {3, 0}), Segment::line({3, 3})}};
  EXPECT_EQ(_reverse(c), (Subpath{{3, 3}, {Segment::line({3, 0}), Segment::cubic({2, 1}, {1, 1}, {0, 0})}}));
  EXPECT_EQ(_reverse(_reverse(c)), c);
}

TEST(RegionRings, OneRegionGetsTheReversedEdgeLoop) {
  const auto chains = crack_chains(core::Grid<int64_t>(2, 3, 1, 0));
  const RingMap m = region_rings(chains, polygons(chains));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].first, 0);
  ASSERT_EQ(m[0].second.size(), 1u);
  EXPECT_LT(abut_test::area(flatten(m[0].second[0])), 0);  // counter-clockwise on screen
}

TEST(RegionRings, IslandIsOuterRingAndHole) {
  const auto chains = crack_chains(rid_of({{1, 1, 1}, {1, 0, 1}, {1, 1, 1}}));
  const RingMap m = region_rings(chains, polygons(chains));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].first, 1);  // the edge loop's inner side comes first
  EXPECT_EQ(m[1].first, 0);
  ASSERT_EQ(m[0].second.size(), 2u);
  EXPECT_LT(abut_test::area(flatten(m[0].second[0])), 0);
  EXPECT_GT(abut_test::area(flatten(m[0].second[1])), 0);  // the hole
  ASSERT_EQ(m[1].second.size(), 1u);
  EXPECT_DOUBLE_EQ(abut_test::area(flatten(m[1].second[0])), -1.0);
}

TEST(RegionRings, HalvesShareTheMiddleBorderReversed) {
  const auto chains = crack_chains(rid_of({{0, 0, 1}, {0, 0, 1}}));
  const RingMap m = region_rings(chains, polygons(chains));
  ASSERT_EQ(m.size(), 2u);
  for (const auto& [id, rings] : m) {
    ASSERT_EQ(rings.size(), 1u) << id;
    EXPECT_EQ(rings[0].segs.back().p, rings[0].start);  // closed
  }
  EXPECT_DOUBLE_EQ(abut_test::area(flatten(rings_of(m, 0)->at(0))), -4.0);
  EXPECT_DOUBLE_EQ(abut_test::area(flatten(rings_of(m, 1)->at(0))), -2.0);
}

TEST(RegionRings, NegativeSidesAndEmptyFitsGetNothing) {
  // Region 0 beside pixels of no region (-1): only region 0 is a key.
  const auto chains = crack_chains(rid_of({{0, -1}}));
  RingMap m = region_rings(chains, polygons(chains));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].first, 0);
  // Without the middle border's fit the ring of region 0 stays open at the gap.
  auto fitted = polygons(chains);
  for (std::size_t i = 0; i < chains.size(); ++i) {
    if (chains[i].left == -1 || chains[i].right == -1) fitted[i].segs.clear();
  }
  m = region_rings(chains, fitted);
  ASSERT_EQ(m.size(), 1u);
  ASSERT_EQ(m[0].second.size(), 1u);
  EXPECT_NE(m[0].second[0].segs.back().p, m[0].second[0].start);
  // Surplus chains without fits are ignored.
  fitted.pop_back();
  EXPECT_NO_THROW(region_rings(chains, fitted));
}

TEST(RegionRings, WalkTakesTheLowestChainAndClosesAtFirstReturn) {
  // Two open borders of region 7 leave and return to one point: each is a ring by itself,
  // and the walk from the first one closes at once although the second starts there too.
  std::vector<BorderChain> chains = {
      {pts({{0, 0}, {1, 0}, {1, 1}, {0, 0}}), 7, OUT, false},
      {pts({{0, 0}, {0, 1}, {-1, 1}, {0, 0}}), 7, OUT, false},
  };
  const RingMap m = region_rings(chains, polygons(chains));
  ASSERT_EQ(m.size(), 1u);
  ASSERT_EQ(m[0].second.size(), 2u);
  EXPECT_EQ(m[0].second[0].segs.size(), 3u);
  EXPECT_EQ(m[0].second[1].segs[0].p, (core::Point{0, 1}));
}

// Directed segment ends with handles, keyed to six decimals.
using SegKey = std::tuple<long long, long long, long long, long long, char>;
SegKey seg_key(core::Point a, core::Point b, char kind) {
  auto r = [](double v) { return std::llround(v * 1e6); };
  return {r(a.x), r(a.y), r(b.x), r(b.y), kind};
}

// On random 4-label pictures: each border between two regions lies in exactly two rings, in
// opposite directions, and the rings' even-odd fill covers every pixel exactly once.
void check_partition(const core::Grid<int64_t>& rid, const RingMap& m, bool own_region) {
  std::map<SegKey, int> fwd;
  for (const auto& [id, rings] : m)
    for (const Subpath& r : rings) {
      core::Point cur = r.start;
      for (const Segment& s : r.segs) {
        ++fwd[seg_key(cur, s.p, s.kind)];
        cur = s.p;
      }
    }
  for (const auto& [id, rings] : m)
    for (const Subpath& r : rings) {
      ASSERT_EQ(r.segs.back().p, r.start) << "ring of " << id << " is open";
    }
  std::vector<std::pair<int64_t, std::vector<core::Polyline>>> flat;
  for (const auto& [id, rings] : m) {
    std::vector<core::Polyline> f;
    for (const Subpath& r : rings) f.push_back(flatten(r));
    flat.push_back({id, f});
  }
  for (int y = 0; y < rid.height(); ++y)
    for (int x = 0; x < rid.width(); ++x) {
      int cover = 0;
      int64_t who = -1;
      for (const auto& [id, polys] : flat)
        if (abut_test::inside(polys, {x + 0.5, y + 0.5})) {
          ++cover;
          who = id;
        }
      // A fitted border along the outside may round off the picture's own corners.
      const bool at_corner = std::min(y, rid.height() - 1 - y) < 3 && std::min(x, rid.width() - 1 - x) < 3;
      if (own_region || !at_corner) {
        ASSERT_EQ(cover, 1) << "pixel " << y << "," << x;
      } else {
        ASSERT_LE(cover, 1) << "pixel " << y << "," << x;
      }
      if (own_region) {
        ASSERT_EQ(who, rid(y, x));
      }
    }
  // Interior borders: every directed segment of one region has its reverse in another ring;
  // only borders against the outside, which hug the picture's frame, have no partner.
  int shared = 0;
  auto near_frame = [&](long long x, long long y) {
    const double fx = x * 1e-6, fy = y * 1e-6;
    return std::min({fx, fy, rid.width() - fx, rid.height() - fy}) <= 2.0;
  };
  for (const auto& [k, n] : fwd) {
    const auto [ax, ay, bx, by, kind] = k;
    const SegKey back{bx, by, ax, ay, kind};
    if (own_region) {
      EXPECT_EQ(n, 1);  // each crack once per direction
    }
    if (fwd.count(back)) {
      if (own_region) {
        EXPECT_EQ(fwd.at(back), 1);
      }
      ++shared;
    } else {
      EXPECT_TRUE(near_frame(ax, ay) && near_frame(bx, by)) << "unshared segment inside the picture";
    }
  }
  EXPECT_GT(shared, 0);
}

TEST(AbutRegions, PolygonsOfRandomPicturesPartitionThePicture) {
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    const auto rid = abut_test::random_rid(30, 30, 4, seed);
    const auto chains = crack_chains(rid);
    check_partition(rid, region_rings(chains, polygons(chains)), true);
  }
}

TEST(AbutRegions, ClassicFitsOfRandomPicturesPartitionThePicture) {
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    const auto rid = abut_test::random_rid(30, 30, 4, seed);
    for (double straight : {0.0, 1.0}) {
      const RingMap m = abut_regions(rid, classic(), straight);
      check_partition(rid, m, false);
      // Every region that has pixels is a key, in first-met order without repeats.
      std::set<int64_t> ids;
      for (const auto& [id, r] : m) EXPECT_TRUE(ids.insert(id).second);
      for (int64_t v : rid) EXPECT_TRUE(ids.count(v));
    }
  }
}

TEST(AbutRegions, ParameterMapNeedsTheClassicKeys) {
  core::Json j = core::Json::object();
  EXPECT_THROW(abut_regions(rid_of({{0}}), j), core::KeyError);
  const AbutParams p = classic();
  j = {{"err", p.err}, {"max_turn", p.max_turn}, {"corner_window", p.corner_window},
       {"corner_angle", p.corner_angle}, {"corner_conc", 0.6}, {"curve_sigma", p.curve_sigma},
       {"line_len", p.line_len}, {"line_band", p.line_band}, {"line_dev", 3.0},
       {"detect_sigma", p.detect_sigma}, {"arc_tol", p.arc_tol}, {"line_radius", p.line_radius},
       {"min_seg", p.min_seg}, {"unshrink", 0.0}, {"small_loops", false}};
  const auto rid = abut_test::random_rid(12, 12, 3, 9);
  EXPECT_EQ(abut_regions(rid, j), abut_regions(rid, p));
}

TEST(AbutRegions, OneRegionIsOneCounterClockwiseRing) {
  const RingMap m = abut_regions(core::Grid<int64_t>(6, 9, 1, 0), classic());
  ASSERT_EQ(m.size(), 1u);
  ASSERT_EQ(m[0].second.size(), 1u);
  EXPECT_NEAR(abut_test::area(flatten(m[0].second[0])), -54.0, 1e-9);
}

}  // namespace

namespace {

// The picture of a region-id image: one colour per label, softened by averaging each pixel with
// its right and lower neighbours so that borders carry blended pixels.
core::Image picture(const core::Grid<int64_t>& rid, const core::Grid<double>& rgb) {
  const int h = rid.height(), w = rid.width();
  core::Image img(h, w, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const int x1 = std::min(x + 1, w - 1), y1 = std::min(y + 1, h - 1);
        img(y, x, c) = static_cast<float>(
            (2 * rgb(int(rid(y, x)), c) + rgb(int(rid(y, x1)), c) + rgb(int(rid(y1, x)), c)) / 4);
      }
  return img;
}

core::Grid<double> palette() {
  core::Grid<double> rgb(4, 3);
  const double cols[4][3] = {{230, 40, 40}, {30, 40, 220}, {240, 240, 240}, {20, 160, 60}};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) rgb(i, c) = cols[i][c];
  return rgb;
}

TEST(AbutRegions, KeyPointPathPartitionsRandomPictures) {
  const core::Grid<double> rgb = palette();
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    const auto rid = abut_test::random_rid(30, 30, 4, seed);
    const core::Image img = picture(rid, rgb);
    for (double band : {1.0, 2.0}) {
      const RingMap m = abut_regions(rid, keyed(1.0, band), 0.0, &img, &rgb);
      check_partition(rid, m, false);
    }
  }
}

TEST(AbutRegions, KeysWithoutPictureTakeTheClassicPath) {
  const auto rid = abut_test::random_rid(20, 20, 3, 5);
  EXPECT_EQ(abut_regions(rid, keyed(), 0.0), abut_regions(rid, classic(), 0.0));
}

TEST(AbutRegions, KeyPointPathNeedsBandAndAColourPerRegion) {
  const auto rid = abut_test::random_rid(12, 12, 4, 3);
  core::Grid<double> rgb = palette();
  const core::Image img = picture(rid, rgb);
  AbutParams p = keyed();
  p.band.reset();
  EXPECT_THROW(abut_regions(rid, p, 0.0, &img, &rgb), core::KeyError);
  core::Grid<double> short_rgb(2, 3, 1, 100.0);
  EXPECT_THROW(abut_regions(rid, keyed(), 0.0, &img, &short_rgb), core::IndexError);
  EXPECT_THROW(abut_regions(rid, keyed(), 0.0, &img, nullptr), core::ValueError);
}

TEST(AbutRegions, FailingFitsBecomePolygonsOfTheirPoints) {
  // Without the key-point fitter's smoothing every fit raises; each chain is then drawn through
  // its points and the rings still close.
  const auto rid = abut_test::random_rid(16, 16, 3, 2);
  const core::Grid<double> rgb = palette();
  const core::Image img = picture(rid, rgb);
  AbutParams p = keyed();
  p.sigma.reset();
  const RingMap m = abut_regions(rid, p, 0.0, &img, &rgb);
  ASSERT_FALSE(m.empty());
  for (const auto& [id, rings] : m)
    for (const Subpath& r : rings) {
      for (const Segment& s : r.segs) EXPECT_TRUE(s.is_line());
      EXPECT_NEAR(r.segs.back().p.x, r.start.x, 1e-6);
      EXPECT_NEAR(r.segs.back().p.y, r.start.y, 1e-6);
    }
  check_partition(rid, m, false);
}

TEST(AbutRegions, BordersAgainstNoRegionStayOnTheCracks) {
  // Region 0 beside pixels of no region in a flat grey picture: the border between them has only
  // one colour and is not placed; region 0 keeps its 3 x 6 area.
  const auto rid = rid_of({{0, 0, 0, -1, -1, -1}, {0, 0, 0, -1, -1, -1}, {0, 0, 0, -1, -1, -1},
                           {0, 0, 0, -1, -1, -1}, {0, 0, 0, -1, -1, -1}, {0, 0, 0, -1, -1, -1}});
  core::Grid<double> rgb(1, 3, 1, 200.0);
  core::Image img(6, 6, 3, 100.0f);
  const RingMap m = abut_regions(rid, keyed(), 0.0, &img, &rgb);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].first, 0);
  ASSERT_EQ(m[0].second.size(), 1u);
  EXPECT_NEAR(abut_test::area(flatten(m[0].second[0])), -18.0, 0.5);
}

}  // namespace

namespace {

TEST(AbutRegions, JunctionMovesToTheMeanOfTheExtendedChainEnds) {
  // Red (0) left of x = 5; blue (1) above white (2) on the right, meeting red at the junction
  // (5, 6). Column 5 is 30 % red, so both vertical borders move 0.5 / 0.7 - 0.5 px right; the
  // horizontal border between blue and white is sharp and stays. The junction takes the mean of
  // the three extended ends: about two thirds of the vertical move (the smoothed ends are not
  // quite straight), and all three regions meet on that one point.
  const int n = 12;
  core::Grid<int64_t> rid(n, n);
  const double cols[3][3] = {{230, 40, 40}, {30, 40, 220}, {240, 240, 240}};
  core::Grid<double> rgb(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) rgb(i, c) = cols[i][c];
  core::Image img(n, n, 3);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int id = x < 5 ? 0 : y < 6 ? 1 : 2;
      rid(y, x) = id;
      for (int c = 0; c < 3; ++c)
        img(y, x, c) = static_cast<float>(x == 5 ? 0.3 * cols[0][c] + 0.7 * cols[id][c] : cols[id][c]);
    }
  const core::Point want{5.0 + 2.0 / 3.0 * (0.5 / 0.7 - 0.5), 6.0};
  const RingMap m = abut_regions(rid, keyed(1.0, 1.0), 0.0, &img, &rgb);
  ASSERT_EQ(m.size(), 3u);
  std::vector<core::Point> met;
  for (const auto& [id, rings] : m) {
    std::vector<core::Point> near;
    for (const Subpath& r : rings)
      for (const Segment& s : r.segs)
        if (std::hypot(s.p.x - want.x, s.p.y - want.y) < 0.01) near.push_back(s.p);
    ASSERT_FALSE(near.empty()) << "region " << id;
    met.push_back(near.front());
  }
  EXPECT_EQ(met[0], met[1]);
  EXPECT_EQ(met[1], met[2]);
  check_partition(rid, m, false);
}

}  // namespace
