#include <gtest/gtest.h>

#include "core/draw.hpp"
#include "core/edt.hpp"
#include "core/errors.hpp"
#include "core/morphology.hpp"
#include "shapes.hpp"
#include "vexel_svg/reshape/detail.hpp"

using namespace vexel_svg::reshape;
using namespace reshape_test;

namespace {

double to_segment(Point p, Point a, Point b) {
  const Point d = b - a;
  const double t =
      std::clamp(((p - a).x * d.x + (p - a).y * d.y) / (d.x * d.x + d.y * d.y), 0.0, 1.0);
  return dist(p, a + t * d);
}

}  // namespace

TEST(ScenePins, SharedBordersOfDifferentColoursArePinned) {
  const double px = 0.5;  // artboard 1000 x 1000 -> 2000 work pixels
  const std::vector<SceneObject> objs{{"o0", "#ff0000", {_scaled(rect(100, 100, 200, 200), px)}},
                                      {"o1", "#00ff00", {_scaled(rect(200, 100, 300, 200), px)}}};
  const auto pins = scene_pins(objs, px, 1000, 1000);
  ASSERT_EQ(pins.size(), 2u);
  for (const auto& [id, P] : pins) {
    EXPECT_GT(P.size(), 150u) << id;
    for (const Point& p : P) EXPECT_LE(to_segment(p, {200, 100}, {200, 200}), 1.5) << id;
  }
  // Fills that differ only in letter case are one colour: no border between them.
  std::vector<SceneObject> same = objs;
  same[1].fill = "#FF0000";
  for (const auto& [id, P] : scene_pins(same, px, 1000, 1000)) EXPECT_TRUE(P.empty()) << id;
}

TEST(ScenePins, ObjectsOnABaseAndAtTheArtboardEdge) {
  const double px = 1.0;
  const std::vector<SceneObject> objs{{"base", "#111111", {rect(50, 50, 400, 400)}},
                                      {"dot", "#eeeeee", {circle({200, 200}, 30)}},
                                      {"none", "#222222", {Subpath{{5, 5}, {}}}},
                                      {"edge", "#333333", {rect(0, 600, 100, 700)}}};
  const auto pins = scene_pins(objs, px, 1000, 1000);
  ASSERT_TRUE(pins.count("dot"));
  EXPECT_TRUE(pins.at("dot").empty());
  EXPECT_FALSE(pins.count("none"));
  // Alone on the canvas, pinned only where the outer probe leaves the artboard on the left.
  ASSERT_FALSE(pins.at("edge").empty());
  for (const Point& p : pins.at("edge")) EXPECT_LT(p.x, 1.5);
  EXPECT_TRUE(scene_pins({}, px, 10, 10).empty());
}

TEST(ScenePins, NormalsAndRasterReads) {
  const Polyline n = _normals({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  EXPECT_NEAR(n[1].x, -std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(n[1].y, std::sqrt(0.5), 1e-12);
  core::Labels g(2, 3, 1, 7);
  g(1, 2) = 9;
  EXPECT_EQ(_at<int32_t>(g, {{2.9, 1.2}, {-0.1, 0}, {3, 1}, {3.5, 2.5}}, -2, 1, 1),
            (std::vector<int32_t>{7, -2, 7, 9}));
}

TEST(ScenePins, ThinBandsOnABaseArePinned) {
  // A band of one colour on a base of another that shows on both sides: only its thinness can
  // pin it. 5 to 8 work pixels is thin; from 9 on it is not even narrow.
  const struct {
    double width;
    bool pinned;
  } cases[] = {{6, true}, {8, true}, {12, false}, {20, false}};
  for (const auto& c : cases) {
    const std::vector<SceneObject> objs{{"base", "#111111", {rect(50, 50, 450, 450)}},
                                        {"band", "#222222", {rect(100, 200, 400, 200 + c.width)}}};
    const auto pins = scene_pins(objs, 1.0, 1000, 1000);
    EXPECT_EQ(pins.at("band").size() > 100, c.pinned) << c.width;
    EXPECT_EQ(pins.at("band").empty(), !c.pinned) << c.width;
  }
}

TEST(ScenePins, AFarObjectChangesNothingNearTheOthers) {
  // A scene of a base, a thin band, a band just too wide to be thin and a dot (at one work
  // pixel per unit; at two the first band is not thin either), alone or with a
  // tiny object far off in the artboard's corner: the pins of the scene's own objects stay the
  // same to the last bit, however much of the artboard the work then covers.
  const std::vector<SceneObject> scene{{"base", "#111111", {rect(300, 300, 420, 420)}},
                                       {"thin", "#222222", {rect(320, 340, 400, 347)}},
                                       {"wide", "#333333", {rect(320, 370, 400, 380)}},
                                       {"dot", "#444444", {circle({360, 400}, 6)}}};
  std::vector<SceneObject> with_far = scene;
  with_far.push_back({"far", "#555555", {rect(1900, 1900, 1904, 1904)}});
  for (const double px : {1.0, 0.5}) {
    const auto alone = scene_pins(scene, px, 2000, 2000);
    const auto both = scene_pins(with_far, px, 2000, 2000);
    ASSERT_EQ(both.size(), alone.size() + 1) << px;
    for (const auto& [id, P] : alone) EXPECT_EQ(both.at(id), P) << id << " at " << px;
    if (px == 1.0) {
      EXPECT_FALSE(alone.at("thin").empty());  // 7 work pixels: thin
    }
  }
}

namespace {

// The thin cells over the whole canvas by the distance transform of the borders and two
// dilations: what _thin_at must answer wherever it is read.
core::Mask thin_everywhere(const core::Labels& canvas) {
  const int H = canvas.height(), W = canvas.width();
  core::Mask not_edge(H, W, 1, 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (x + 1 < W && canvas(y, x) != canvas(y, x + 1)) not_edge(y, x) = not_edge(y, x + 1) = 0;
      if (y + 1 < H && canvas(y, x) != canvas(y + 1, x)) not_edge(y, x) = not_edge(y + 1, x) = 0;
    }
  const core::Grid<double> dist = core::edt_distance(not_edge);
  const double r = THIN / 2.0;
  core::Mask wide(H, W), mid(H, W), narrow(H, W);
  for (std::size_t i = 0; i < dist.size(); ++i) wide[i] = dist[i] >= r;
  const core::Mask reach = core::binary_dilation(wide, core::disk(r), 1, 0);
  for (std::size_t i = 0; i < dist.size(); ++i) {
    narrow[i] = !reach[i];
    mid[i] = narrow[i] && dist[i] >= 1.5;
  }
  core::Mask thin = core::binary_dilation(mid, core::disk(2.5), 1, 0);
  for (std::size_t i = 0; i < thin.size(); ++i) thin[i] = thin[i] && narrow[i];
  return thin;
}

}  // namespace

TEST(ScenePins, ThinCellsReadAboutTheProbesMatchTheWholeCanvas) {
  // Canvases of several sizes (smaller than a window, not a whole number of tiles, wider than
  // tall) with rectangles and bands of 1 to 12 cells of four owners over an unpainted ground,
  // or stripes of 1 to 12 cells across the whole canvas (whose thinness hangs on borders
  // farthest away), read at every cell and off every side, shifted by the canvas' offset; ten
  // seeds each.
  const struct {
    int h, w, shapes;
    uint32_t seed;
    bool stripes;
  } cases[] = {{1, 1, 1, 1, false},      {3, 70, 4, 2, false},     {64, 64, 20, 3, false},
               {45, 130, 30, 4, false},  {200, 150, 0, 5, false},  {200, 150, 80, 6, false},
               {97, 300, 120, 7, false}, {150, 97, 400, 8, false}, {20, 400, 0, 9, true},
               {400, 20, 0, 10, true}};
  for (const auto& c : cases)
    for (uint32_t seed = c.seed * 100; seed < c.seed * 100 + 10; ++seed) {
      uint32_t s = seed;
      const auto next = [&s](int n) {
        s = s * 1664525u + 1013904223u;
        return static_cast<int>((s >> 8) % static_cast<uint32_t>(n));
      };
      core::Labels canvas(c.h, c.w, 1, -1);
      for (int at = 0, label = 0; c.stripes && at < std::max(c.h, c.w);) {
        const int end = at + 1 + next(12);
        label = (label + 1 + next(3)) % 4;
        for (; at < end; ++at)
          for (int k = 0; k < std::min(c.h, c.w); ++k) {
            if (c.w > c.h && at < c.w) canvas(k, at) = label;
            if (c.h > c.w && at < c.h) canvas(at, k) = label;
          }
      }
      for (int k = 0; k < c.shapes; ++k) {
        const int x0 = next(c.w), y0 = next(c.h), label = next(4);
        const bool band = next(2);
        const int bw = 1 + next(band ? 12 : 40), bh = 1 + next(band ? 80 : 40);
        const bool across = next(2);
        for (int y = y0; y < std::min(c.h, y0 + (across ? bw : bh)); ++y)
          for (int x = x0; x < std::min(c.w, x0 + (across ? bh : bw)); ++x) canvas(y, x) = label;
      }
      const core::Mask whole = thin_everywhere(canvas);
      const int ox = 3, oy = -5;
      Polyline Q;
      for (int y = -2; y < c.h + 2; ++y)
        for (int x = -2; x < c.w + 2; ++x) Q.push_back({x + ox + 0.25, y + oy + 0.75});
      const Polyline none;
      const auto got = _thin_at(canvas, {&Q, &none, &Q}, ox, oy);
      ASSERT_EQ(got.size(), 3u);
      EXPECT_TRUE(got[1].empty());
      const std::vector<uint8_t> want = _at<uint8_t>(whole, Q, 0, ox, oy);
      EXPECT_EQ(got[0], want) << c.h << " x " << c.w << " seed " << seed;
      EXPECT_EQ(got[2], want);
      std::size_t set = 0;
      for (uint8_t v : want) set += v;
      if (c.shapes >= 20 || c.stripes) {
        EXPECT_GT(set, 0u) << "seed " << seed;
      }
    }
}

