/*
 * Checks binary erosion, dilation, opening and hole filling against slow reference versions that
 * follow the definitions pixel by pixel. Random masks from fixed seeds go through both the library
 * call and its reference, and the two results must be equal. The references share one way of
 * treating pixels outside the mask, a border value read in their place, and one rule for an
 * element's centre, height / 2 and width / 2. Small shapes cover many combinations of element,
 * border and iteration count, while larger masks run under a thread budget of 8.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/errors.hpp"
#include "core/morphology.hpp"
#include "core/threads.hpp"
#include "raster_fixtures.hpp"
#include "../thread_budget.hpp"

using namespace core;

namespace {

uint8_t read(const Mask& m, int y, int x, uint8_t outside) {
  return m.in_bounds(y, x) ? m(y, x) : outside;
}

// Direct definitions, one pixel and one member at a time.
Mask brute(const Mask& in, const Mask& s, bool dilate, uint8_t border) {
  // Rounding down puts the centre of a side of 2 at index 1, so its offsets are -1 and 0.
  const int cy = s.height() / 2, cx = s.width() / 2;
  // The start value is the answer for an element with no members: dilation then sets nothing and
  // erosion keeps everything.
  Mask out(in.height(), in.width(), 1, dilate ? 0 : 1);
  for (int y = 0; y < in.height(); ++y)
    for (int x = 0; x < in.width(); ++x)
      for (int dy = 0; dy < s.height(); ++dy)
        for (int dx = 0; dx < s.width(); ++dx) {
          if (!s(dy, dx)) continue;
          // Dilation subtracts the offset where erosion adds it. With a lopsided element the two
          // look in opposite directions: offsets -1 and 0 make dilation read x + 1 and x, erosion
          // x - 1 and x.
          if (dilate && read(in, y - (dy - cy), x - (dx - cx), border)) out(y, x) = 1;
          if (!dilate && !read(in, y + dy - cy, x + dx - cx, border)) out(y, x) = 0;
        }
  return out;
}

// A count below 1 means repeat until a pass changes nothing. That surely ends when the element
// contains its centre, since each pass can then only grow (dilation) or only shrink (erosion) the
// mask.
Mask brute_repeat(Mask m, const Mask& s, bool dilate, uint8_t border, int iterations) {
  if (iterations >= 1) {
    for (int i = 0; i < iterations; ++i) m = brute(m, s, dilate, border);
    return m;
  }
  for (;;) {
    Mask n = brute(m, s, dilate, border);
    if (n == m) return m;
    m = n;
  }
}

// Flood from a frame of unset pixels around the mask.
Mask brute_fill(const Mask& m, int conn) {
  // The frame, one pixel wide on each side, links all border pixels, so a single start at (0, 0)
  // reaches background on any edge. Mask pixel (y, x) is therefore reach(y + 1, x + 1).
  const int h = m.height() + 2, w = m.width() + 2;
  Mask reach(h, w, 1, 0);
  std::vector<std::pair<int, int>> st{{0, 0}};
  reach(0, 0) = 1;
  while (!st.empty()) {
    auto [y, x] = st.back();
    st.pop_back();
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if (conn == 4 && dy != 0 && dx != 0) continue;
        const int ny = y + dy, nx = x + dx;
        if (ny < 0 || nx < 0 || ny >= h || nx >= w || reach(ny, nx)) continue;
        const bool inner = ny >= 1 && nx >= 1 && ny <= m.height() && nx <= m.width();
        if (inner && m(ny - 1, nx - 1)) continue;
        reach(ny, nx) = 1;
        st.emplace_back(ny, nx);
      }
  }
  Mask out(m.height(), m.width());
  // Whatever the flood missed is either set already or an enclosed hole, and both come out as 1.
  for (int y = 0; y < m.height(); ++y)
    for (int x = 0; x < m.width(); ++x) out(y, x) = !reach(y + 1, x + 1);
  return out;
}

int members(const Mask& s) {
  int n = 0;
  for (uint8_t v : s) n += v != 0;
  return n;
}

}  // namespace

TEST(Morphology, Elements) {
  EXPECT_EQ(disk(0), Mask(1, 1, 1, 1));
  EXPECT_EQ(disk(1), cross());       // 1 + 1 > 1.5: no corners
  EXPECT_EQ(members(disk(2)), 13);   // (1, 1) in, (1, 2) out: 5 > 4.5
  // Offsets of squared length 0, 1, 2, 4, 5, 8 and 9 give 1 + 4 + 4 + 4 + 8 + 4 + 4 = 29.
  EXPECT_EQ(members(disk(3)), 29);
  EXPECT_EQ(square(3), Mask(3, 3, 1, 1));
  EXPECT_THROW(disk(-1), ValueError);
  EXPECT_THROW(disk(std::nan("")), ValueError);
  EXPECT_THROW(square(0), ValueError);
}

TEST(Morphology, ErosionDilationOpeningMatchDefinitions) {
  Random rng(9);
  // Long rows (1 x 13, the disk of radius 4.5) take several doubling steps.
  std::vector<Mask> elements = {cross(),   square(3),         disk(2),          square(2),
                                disk(4.5), Mask(1, 13, 1, 1), Mask(1, 1, 1, 0)};
  // Sizes 2x4, 3x3 and 4x2: even sides, lopsided shapes and possibly an unset centre.
  for (int i = 0; i < 3; ++i) elements.push_back(rasterfix::random_mask(rng, 2 + i, 4 - i, 0.6));
  for (auto [h, w] : rasterfix::shapes())
    for (double p : rasterfix::densities())
      for (const Mask& s : elements)
        for (uint8_t border : {0, 1})
          for (int it : {1, 2, 0}) {
            const Mask m = rasterfix::random_mask(rng, h, w, p);
            // Without its centre an element can move the mask about instead of steadily growing or
            // shrinking it, so iterations 0 must be refused.
            const bool centred = s.empty() || s(s.height() / 2, s.width() / 2);
            if (it == 0 && !centred) {
              EXPECT_THROW(binary_erosion(m, s, it, border), ValueError);
              continue;
            }
            SCOPED_TRACE(::testing::Message() << h << "x" << w << " p=" << p << " element "
                                              << s.height() << "x" << s.width() << " border="
                                              << int(border) << " iterations=" << it);
            const Mask er = brute_repeat(m, s, false, border, it);
            EXPECT_EQ(binary_erosion(m, s, it, border), er);
            EXPECT_EQ(binary_dilation(m, s, it, border), brute_repeat(m, s, true, border, it));
            // An opening is the erosions followed by as many dilations, with the same border value
            // in both, so the eroded reference is reused.
            if (it >= 1) {
              EXPECT_EQ(binary_opening(m, s, it, border), brute_repeat(er, s, true, border, it));
            }
          }
}

TEST(Morphology, OutsideValueDecidesBorderPixels) {
  const Mask all(3, 3, 1, 1);
  // Only the middle pixel has all four side neighbours inside the mask; the other eight read at
  // least one outside 0.
  EXPECT_EQ(binary_erosion(all, cross(), 1, 0), (Mask([] {
              Mask m(3, 3, 1, 0);
              m(1, 1) = 1;
              return m;
            }())));
  EXPECT_EQ(binary_erosion(all, cross(), 1, 1), all);
  EXPECT_EQ(binary_dilation(Mask(2, 2, 1, 0), cross(), 1, 1), Mask(2, 2, 1, 1));
  EXPECT_EQ(binary_dilation(Mask(2, 2, 1, 0), cross(), 1, 0), Mask(2, 2, 1, 0));
}

TEST(Morphology, FillHolesMatchesFloodFromOutside) {
  Random rng(10);
  for (auto [h, w] : rasterfix::shapes())
    for (double p : rasterfix::densities())
      for (int conn : {4, 8})
        for (int rep = 0; rep < 3; ++rep) {
          const Mask m = rasterfix::random_mask(rng, h, w, p);
          EXPECT_EQ(fill_holes(m, conn), brute_fill(m, conn)) << h << "x" << w << " p=" << p;
        }
  // A diagonal gap lets the outside in only with 8-connectivity.
  const char* rows[] = {".1.", "1.1", ".11"};
  Mask ring(3, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) ring(y, x) = rows[y][x] == '1';
  // The centre's four side neighbours are set, but (0, 0) and (2, 0) are unset diagonal ones. conn
  // is thus the connectivity of the background, not of the set pixels.
  EXPECT_EQ(fill_holes(ring, 4)(1, 1), 1);
  EXPECT_EQ(fill_holes(ring, 8)(1, 1), 0);
  EXPECT_THROW(fill_holes(ring, 5), ValueError);
}

// Large masks are worked in bands of rows side by side, each building the rows above it
// again: the results must still be those of the definitions, at the bands' seams too.
TEST(Morphology, BandsOfRowsMatchDefinitions) {
  const test_threads::RestoreBudget restore;
  set_thread_budget(8);
  Random rng(17);
  const std::vector<Mask> elements = {cross(), disk(4.5), Mask(1, 13, 1, 1), Mask(9, 1, 1, 1),
                                      rasterfix::random_mask(rng, 3, 2, 0.6)};
  const struct {
    int h, w, ch;
    double p;
  } cases[] = {{500, 300, 1, 0.7}, {1000, 150, 1, 0.3}, {450, 330, 3, 0.9}};
  for (const auto& c : cases) {
    Mask m(c.h, c.w, c.ch, 0);
    // Each channel is drawn separately, so reading a wrong one would show up in the comparison.
    for (auto& v : m) v = rng.uniform() < c.p ? 1 : 0;
    Mask first(c.h, c.w);  // the one channel the operations read
    // Channels are interleaved: with 3 of them, pixel 2 has its first value at index 6.
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = m[i * c.ch];
    for (const Mask& s : elements)
      for (uint8_t border : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << c.h << "x" << c.w << "x" << c.ch << " element "
                                          << s.height() << "x" << s.width()
                                          << " border=" << int(border));
        EXPECT_EQ(binary_erosion(m, s, 1, border), brute(first, s, false, border));
        EXPECT_EQ(binary_dilation(m, s, 1, border), brute(first, s, true, border));
      }
  }
}
