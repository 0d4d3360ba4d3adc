#include "vexel_svg/tracer/palette/labels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "vexel_svg/tracer/palette/antialias.hpp"
#include "vexel_svg/tracer/palette/edge_regions.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"
#include "vexel_svg/tracer/palette/lab_detail.hpp"
#include "vexel_svg/tracer/palette/palette.hpp"

namespace vt = vexel_svg::tracer;

namespace {

// Inks of the 5 x 5 x 5 sRGB grid 0, 63.75, ..., 255: a palette fine enough that most
// neighbouring cells near the probes below would fall to different inks if misquantised.
core::Grid<float> grid_palette() {
  core::Grid<float> pal(125, 3);
  int i = 0;
  for (int r = 0; r < 5; ++r)
    for (int g = 0; g < 5; ++g)
      for (int b = 0; b < 5; ++b, ++i) {
        const auto lab = vt::srgb_to_lab(r * 63.75f, g * 63.75f, b * 63.75f);
        for (int c = 0; c < 3; ++c) pal(i, c) = lab[c];
      }
  return pal;
}

core::Grid<float> pixels(std::initializer_list<std::array<float, 3>> colours) {
  core::Grid<float> p(1, static_cast<int>(colours.size()), 3);
  int x = 0;
  for (const auto& c : colours) {
    for (int k = 0; k < 3; ++k) p(0, x, k) = c[k];
    ++x;
  }
  return p;
}

TEST(CellTable, HoldsTheMidpointColoursAndIsBuiltOnce) {
  const std::vector<float>& lut = vt::LUT_LAB();
  ASSERT_EQ(lut.size(), std::size_t{2097152} * 3);
  const auto black = vt::srgb_to_lab(0.5f, 0.5f, 0.5f);
  const auto white = vt::srgb_to_lab(254.5f, 254.5f, 254.5f);
  const auto mixed = vt::srgb_to_lab(2 * 3 + 0.5f, 2 * 100 + 0.5f, 2 * 17 + 0.5f);
  const std::size_t cell = (3u << 14) | (100u << 7) | 17u;
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(lut[c], black[c]);
    EXPECT_EQ(lut[(2097151u) * 3 + c], white[c]);
    EXPECT_EQ(lut[cell * 3 + c], mixed[c]);
  }
  // Any later labelling, with any palette, reads the same table.
  vt::assign_labels(pixels({{1, 2, 3}}), grid_palette());
  EXPECT_EQ(&vt::LUT_LAB(), &lut);
}

TEST(AssignLabels, QuantisesByClippingAndTruncating) {
  const auto pal = grid_palette();
  struct Case { std::array<float, 3> a, b; };
  const Case same[] = {
      {{-12, 300, 128.7f}, {0, 255, 128}},        // clipped, then truncated
      {{128.7f, 60, 200}, {129.99f, 61, 201}},    // codes 128 and 129 share a level
      {{254.9f, 254.9f, 254.9f}, {254, 254, 254}},
  };
  for (const auto& c : same) {
    const auto lbl = vt::assign_labels(pixels({c.a, c.b}), pal);
    EXPECT_EQ(lbl(0, 0), lbl(0, 1)) << c.a[0] << "," << c.a[1] << "," << c.a[2];
  }
  // The label is the nearest ink of the cell's midpoint colour, not of the pixel's own colour:
  // 127.99 truncates to code 127, level 63, centre 126.5.
  core::Grid<float> two(2, 3);
  const auto lo = vt::srgb_to_lab(126.0f, 126.0f, 126.0f), hi = vt::srgb_to_lab(129.0f, 129.0f, 129.0f);
  for (int c = 0; c < 3; ++c) {
    two(0, c) = lo[c];
    two(1, c) = hi[c];
  }
  const auto lbl = vt::assign_labels(pixels({{127.99f, 127.99f, 127.99f}, {128.0f, 128.0f, 128.0f}}), two);
  EXPECT_EQ(lbl(0, 0), 0);  // cell centre 126.5 lies nearer 126
  EXPECT_EQ(lbl(0, 1), 1);  // cell centre 128.5 lies nearer 129
}

// Labelling only the cells a picture meets gives the labels of the whole cell table: colours
// in and out of range, NaN, the top and bottom codes, repeats and a palette with twins.
TEST(AssignLabels, EqualsTheNearestInkOfTheWholeTable) {
  core::Random rng(5);
  core::Grid<float> pal = grid_palette();
  for (int c = 0; c < 3; ++c) pal(7, c) = pal(3, c);  // twins keep the lower index
  const std::vector<float>& table = vt::LUT_LAB();
  const std::vector<int32_t> of_cell =
      vt::_nearest(table.data(), table.size() / 3, pal.data(), pal.size() / 3);
  auto level = [](float c) {
    if (!(c >= 0.0f)) return 0;
    return static_cast<int>(std::min(c, 255.0f)) >> 1;
  };
  // A small picture, and one of several ranges of pixels whose last rows meet cells no earlier
  // row meets; each labelled into a new image, into storage of its shape holding other values,
  // and into storage of another shape.
  for (const auto& [h, w] : {std::pair{17, 23}, std::pair{420, 400}}) {
    core::Grid<float> pic(h, w, 3);
    for (float& v : pic) v = static_cast<float>(rng.uniform() * 300.0 - 20.0);
    for (int x = 0; x < 6; ++x) pic(3, x, 1) = pic(3, 0, 1);  // a flat run
    pic(0, 0, 0) = NAN;
    pic(0, 1, 2) = 255.0f;
    pic(0, 2, 1) = 0.0f;
    pic(1, 4, 0) = INFINITY;
    pic(1, 5, 2) = -INFINITY;
    pic(2, 7, 1) = -0.0f;
    pic(2, 8, 0) = 255.5f;
    if (h > 100)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c)
            pic(y, x, c) = y < h - 2 ? static_cast<float>((x % 3) * 60) : pic(y, x, c);
    for (int storage = 0; storage < 3; ++storage) {
      SCOPED_TRACE(::testing::Message() << h << "x" << w << " storage " << storage);
      core::Labels out;
      if (storage == 1) out = core::Labels(h, w, 1, 99);
      if (storage == 2) out = core::Labels(w, h + 1, 1, 99);
      const core::Labels lbl = vt::assign_labels(pic, pal, std::move(out));
      ASSERT_EQ(lbl.height(), h);
      ASSERT_EQ(lbl.width(), w);
      for (int y = 0; y < pic.height(); ++y)
        for (int x = 0; x < pic.width(); ++x) {
          const int cell =
              (level(pic(y, x, 0)) << 14) | (level(pic(y, x, 1)) << 7) | level(pic(y, x, 2));
          ASSERT_EQ(lbl(y, x), of_cell[cell]) << y << "," << x;
        }
    }
  }
  EXPECT_THROW(vt::assign_labels(core::Grid<float>(0, 0, 3), core::Grid<float>(0, 3)),
               core::ValueError);
}

TEST(AssignLabels, DegeneratePalettes) {
  core::Grid<float> pic(3, 4, 3);
  for (std::size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<float>((i * 53) % 256);
  core::Grid<float> one(1, 3);
  one(0, 0) = 50;
  const core::Labels all0 = vt::assign_labels(pic, one);
  EXPECT_EQ(all0.height(), 3);
  EXPECT_EQ(all0.width(), 4);
  EXPECT_EQ(all0.channels(), 1);
  for (int32_t v : all0) EXPECT_EQ(v, 0);

  core::Grid<float> twins(2, 3, 1, 40.0f);  // identical inks: never the higher index
  for (int32_t v : vt::assign_labels(pic, twins)) EXPECT_EQ(v, 0);

  EXPECT_THROW(vt::assign_labels(pic, core::Grid<float>(0, 3)), core::ValueError);
}

TEST(PictureShapes, DisagreeingArraysAreRefused) {
  const core::Grid<float> rgb(4, 5, 3, 10.0f), rgba(4, 5, 4, 10.0f), small(4, 4, 3, 10.0f);
  const core::Labels lbl(4, 5, 1, 0);
  core::Grid<float> pal(1, 3, 1, 50.0f);
  EXPECT_THROW(vt::build_palette(rgb, core::Mask(5, 4, 1, 1), 10), core::ValueError);
  EXPECT_THROW(vt::build_palette(rgba, core::Mask(4, 5, 1, 1), 10), core::ValueError);
  EXPECT_THROW(vt::assign_labels(rgba, pal), core::ValueError);
  EXPECT_THROW(vt::assign_labels(rgb, core::Grid<float>(3, 1)), core::ValueError);
  EXPECT_THROW(vt::resolve_antialias(lbl, small, 2, 2), core::ValueError);
  EXPECT_THROW(vt::resolve_antialias(lbl, rgb, 2, 2, core::Mask(4, 4)), core::ValueError);
  EXPECT_THROW(vt::edge_regions(lbl, small, 2), core::ValueError);
}

}  // namespace
