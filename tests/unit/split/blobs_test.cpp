// Separate drawings found on the grown raster.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "core/errors.hpp"
#include "core/morphology.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"
#include "../thread_budget.hpp"
#include "fixtures.hpp"
#include "vexel_svg/split/split.hpp"
#include "vexel_svg/split/split_detail.hpp"

using core::Subpath;
using namespace vexel_svg;
using namespace vexel_svg::split;
using splittest::rect;
using splittest::rect_ring;

namespace {

using Groups = std::vector<std::vector<size_t>>;

// Only the member lists: the keys are labels of one call.
Groups members(const BlobGroups& g) {
  Groups out;
  for (const auto& [key, idx] : g) out.push_back(idx);
  return out;
}

Groups blobs(const std::vector<SvgShape>& shapes, std::vector<size_t> keep, double w = 1200,
             double h = 600, bool every_part = true) {
  return members(_blobs(shapes, keep, w, h, every_part));
}

}  // namespace

TEST(BlobRaster, LongerSideHas1200PixelsAndShorterKeepsProportion) {
  struct Case {
    double w, h, k;
    int W, H;
  } cases[] = {{1200, 600, 1.0, 1200, 600},  {100, 50, 12.0, 1200, 600},
               {3000, 1000, 0.4, 1200, 400}, {500, 2000, 0.6, 300, 1200},
               {1000, 0.1, 1.2, 1200, 1},    {1000, 0.0, 1.2, 1200, 1}};
  for (const Case& c : cases) {
    split::detail::BlobRaster r = split::detail::blob_raster(c.w, c.h);
    EXPECT_DOUBLE_EQ(r.k, c.k) << c.w << "x" << c.h;
    EXPECT_EQ(r.width, c.W) << c.w << "x" << c.h;
    EXPECT_EQ(r.height, c.H) << c.w << "x" << c.h;
  }
  for (auto [w, h] : {std::pair{0.0, 0.0}, {-5.0, -1.0}, {std::nan(""), 10.0},
                      {HUGE_VAL, 10.0}})
    EXPECT_THROW(split::detail::blob_raster(w, h), core::ValueError) << w << "x" << h;
}

TEST(BlobRaster, GrowsByTheExactDiscOfRadius7) {
  EXPECT_EQ(split::detail::blob_radius(), 7);
  core::Mask d = core::disk(split::detail::blob_radius());
  int members = 0;
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 15; ++x) {
      const int dy = y - 7, dx = x - 7;
      EXPECT_EQ(d(y, x) != 0, dx * dx + dy * dy <= 49) << dy << "," << dx;
      members += d(y, x) != 0;
    }
  EXPECT_EQ(members, 149);
}

TEST(Blobs, NearSilhouettesMergeAndFarOnesStayApart) {
  EXPECT_TRUE(blobs({rect(0, 0, 10, 10)}, {}).empty());
  EXPECT_EQ(blobs({rect(0, 0, 10, 10)}, {0}), (Groups{{0}}));
  // k = 1: a 10 pixel gap is bridged, a 20 pixel gap is not.
  EXPECT_EQ(blobs({rect(100, 100, 50, 50), rect(160, 100, 50, 50)}, {0, 1}), (Groups{{0, 1}}));
  EXPECT_EQ(blobs({rect(100, 100, 50, 50), rect(170, 100, 50, 50)}, {0, 1}),
            (Groups{{0}, {1}}));
  // Groups come in the order of their first members in keep.
  EXPECT_EQ(blobs({rect(100, 100, 50, 50), rect(170, 100, 50, 50)}, {1, 0}),
            (Groups{{1}, {0}}));
  // A third square close to both far-apart squares joins all three.
  std::vector<SvgShape> three{rect(100, 100, 50, 50), rect(250, 100, 50, 50),
                              rect(160, 110, 80, 20)};
  EXPECT_EQ(blobs(three, {0, 1}), (Groups{{0}, {1}}));
  EXPECT_EQ(blobs(three, {0, 1, 2}), (Groups{{0, 1, 2}}));
  // Order within a group is the order of keep, not of the shape list.
  EXPECT_EQ(blobs(three, {2, 0, 1}), (Groups{{2, 0, 1}}));
}

TEST(Blobs, EveryPartDecidesWhetherLaterSubpathsLink) {
  // Shape 0 has a ring far left and a ring next to shape 1 far right.
  SvgShape split_shape{"#000000", {rect_ring(100, 100, 50, 50), rect_ring(800, 100, 50, 50)}};
  std::vector<SvgShape> shapes{split_shape, rect(860, 100, 50, 50)};
  EXPECT_EQ(blobs(shapes, {0, 1}), (Groups{{0, 1}}));
  EXPECT_EQ(blobs(shapes, {0, 1}, 1200, 600, false), (Groups{{0}, {1}}));
}

TEST(Blobs, HolesAreFilledSoShapesInsideThemJoin) {
  SvgShape ring{"#000000", {rect_ring(100, 100, 200, 200), rect_ring(150, 150, 100, 100)}};
  EXPECT_EQ(blobs({ring, rect(190, 190, 20, 20)}, {0, 1}, 1200, 1200), (Groups{{0, 1}}));
}

TEST(Blobs, StrokesDrawAtLeastOnePixelWide) {
  // A hairline far thinner than a pixel still draws and ties both squares together.
  std::vector<SvgShape> shapes{rect(100, 100, 50, 50), rect(600, 100, 50, 50),
                               splittest::line({{140, 125}, {610, 125}}, 0.3)};
  EXPECT_EQ(blobs(shapes, {0, 1, 2}), (Groups{{0, 1, 2}}));
  // An absurd width neither overflows nor fails.
  shapes[2].stroke = 1e300;
  EXPECT_EQ(blobs(shapes, {0, 1, 2}), (Groups{{0, 1, 2}}));
}

TEST(Blobs, StrokeWidthRoundsHalfToEven) {
  // A horizontal stroke on row 300 between squares whose nearest rows are 284 and 316: a band
  // of width 3 or more reaches both within the bridged 15 pixels, width 2 only one of them.
  auto groups_for = [](double width) {
    std::vector<SvgShape> shapes{rect(300, 200, 50, 84), rect(300, 316, 50, 50),
                                 splittest::line({{100, 300}, {600, 300}}, width)};
    return blobs(shapes, {0, 1, 2}).size();
  };
  EXPECT_EQ(groups_for(0.4), 3u);  // 1 pixel
  EXPECT_EQ(groups_for(2.5), 2u);  // 2 pixels, not 3
  EXPECT_EQ(groups_for(3.0), 1u);
  EXPECT_EQ(groups_for(3.5), 1u);  // 4 pixels
}

TEST(Blobs, UndrawnStartsStillSample) {
  // Two-point filled subpaths draw nothing; both starts fall on background (label 0) and
  // therefore share a group, apart from the square.
  SvgShape a{"#000000", {svgtest::poly({600, 300}, {{601, 300}})}};
  SvgShape b{"#000000", {svgtest::poly({900, 500}, {{901, 500}})}};
  EXPECT_EQ(blobs({rect(100, 100, 50, 50), a, b}, {0, 1, 2}), (Groups{{0}, {1, 2}}));
  // A shape wholly off the artboard samples the nearest border pixel.
  EXPECT_EQ(blobs({rect(-500, 100, 50, 50), rect(0, 80, 40, 80)}, {0, 1}), (Groups{{0, 1}}));
  EXPECT_EQ(blobs({rect(-500, 300, 50, 50), rect(0, 80, 40, 80)}, {0, 1}), (Groups{{0}, {1}}));
}

TEST(Blobs, MalformedInputIsAnError) {
  std::vector<SvgShape> shapes{rect(0, 0, 10, 10), SvgShape{"#000000"}};
  EXPECT_THROW(_blobs(shapes, {0, 2}, 100, 100), core::IndexError);
  EXPECT_THROW(_blobs(shapes, {0, 1}, 100, 100), core::ValueError);
  EXPECT_THROW(_blobs(shapes, {1}, 100, 100, false), core::ValueError);
  EXPECT_THROW(_blobs(shapes, {0}, 0, 0), core::ValueError);
  SvgShape nan_start{"#000000", {Subpath{{std::nan(""), 1}, {}}}};
  EXPECT_THROW(_blobs({nan_start}, {0}, 100, 100), core::ValueError);
}

// Many shapes are drawn in runs side by side, each on a raster of its own: the groups and their
// labels are those of one drawing after another, with one thread or many, on artboards of either
// proportion, with shapes across the borders, strokes, curves and two-point subpaths; the first
// shape that cannot be drawn raises as it does on one thread.
TEST(Blobs, ManyShapesGroupAlikeOnOneThreadAndOnMany) {
  const test_threads::RestoreBudget restore;
  core::Random rnd(17);
  const auto at = [&](double span) { return double(rnd.below(int(span * 12))) / 10.0 - span * 0.1; };
  for (const auto& [w, h, n] : {std::tuple{1200.0, 600.0, 3000}, {300.0, 900.0, 700}, {50.0, 50.0, 2}}) {
    std::vector<SvgShape> shapes;
    for (int s = 0; s < n; ++s) {
      const double x = at(w), y = at(h), size = 0.3 + double(rnd.below(80)) / 10.0;
      switch (s % 4) {
        case 0: shapes.push_back(rect(x, y, size, size * 0.7)); break;
        case 1: shapes.push_back(splittest::line({{x, y}, {x + size, y + 2}, {x, y + size}}, size / 4)); break;
        case 2:
          shapes.push_back(SvgShape{"#101010", {Subpath{{x, y}, {core::Segment::cubic({x + size, y}, {x + size, y + size}, {x, y + size}),
                                                                 core::Segment::line({x, y})}},
                                                rect_ring(x + 40, y, 3, 3)}});
          break;
        default: shapes.push_back(SvgShape{"#000000", {svgtest::poly({x, y}, {{x + size, y}})}});
      }
    }
    std::vector<size_t> keep;
    for (size_t i = 0; i < shapes.size(); ++i)
      if (i % 7 != 3) keep.push_back(i);
    for (const bool every_part : {true, false}) {
      core::set_thread_budget(1);
      const BlobGroups one = _blobs(shapes, keep, w, h, every_part);
      for (const int threads : {3, 0}) {
        core::set_thread_budget(threads);
        EXPECT_EQ(_blobs(shapes, keep, w, h, every_part), one) << n << " shapes, " << threads;
      }
    }
    if (n < 1000) continue;
    shapes[keep[keep.size() / 2]] = rect(std::nan(""), 10, 5, 5);
    for (const int threads : {1, 0}) {
      core::set_thread_budget(threads);
      EXPECT_THROW(_blobs(shapes, keep, w, h), core::ValueError) << threads;
    }
  }
}
