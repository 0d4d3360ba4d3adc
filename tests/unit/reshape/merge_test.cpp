/*
 * Joins several objects into one set of outlines and checks the outcome from two sides. The first
 * tests run whole merges and judge loop counts, piece counts, signed area and distance from the
 * old outlines, with inputs in user units at 0.5 per work pixel. A middle test takes the traced
 * polylines before they become segments and looks each point up among the old samples. The last
 * compares the distance field computed near the border with the full one, cell by cell and then
 * through the loops and samples read from it.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/edt.hpp"
#include "core/sample.hpp"
#include "shapes.hpp"
#include "vexel_svg/reshape/detail.hpp"

using namespace vexel_svg::reshape;
using namespace reshape_test;

namespace {

// Sums signed areas, so a hole counts against its outer loop only if it turns the other way. A 60
// by 60 square with a reversed 20 by 20 hole gives 3600 - 400 = 3200.
double net_area(const Shape& s) {
  double a = 0;
  for (const Subpath& p : s) a += _area(dense(p.start, p.segs));
  return a;
}

}  // namespace

TEST(Merge, OverlapsUniteAndGapsBridge) {
  const double px = 0.5;
  const struct {
    double gap;  // between the squares, work pixels (negative: overlap)
    std::size_t loops;
    int pieces;
  } cases[] = {{-40, 1, 1}, {2, 1, 1}, {100, 2, 2}};
  for (const auto& c : cases) {
    // A gap of -40 puts the second square at x = 30, 20 units into the first; a gap of 2 puts it
    // at 51, one unit clear; 100 puts it at 100.
    const double x = (100 + c.gap) * px;
    const MergeResult r =
        merge({{rect(0, 0, 100 * px, 100 * px)}, {rect(x, 0, x + 100 * px, 100 * px)}}, px);
    ASSERT_TRUE(r.loops) << c.gap;
    EXPECT_EQ(r.loops->size(), c.loops) << c.gap;
    EXPECT_EQ(r.pieces, c.pieces) << c.gap;
  }
  // The union's area, not the sum, within 1 %.
  const MergeResult r = merge({{rect(0, 0, 50, 50)}, {rect(30, 20, 80, 70)}}, px);
  // The squares share x 30 to 50 and y 20 to 50, so 5000 - 600 = 4400, with 44 allowed either way.
  const double want = 2 * 2500 - 20 * 30;
  EXPECT_NEAR(net_area(*r.loops), want, 0.01 * want);
}

TEST(Merge, HolesOfOneObjectStayUnlessCovered) {
  const double px = 0.5;
  const Shape ring_obj{rect(0, 0, 60, 60), reversed(rect(20, 20, 40, 40))};
  const MergeResult touching = merge({ring_obj, {rect(60, 10, 90, 50)}}, px);
  ASSERT_TRUE(touching.loops);
  EXPECT_EQ(touching.loops->size(), 2u);
  EXPECT_EQ(touching.pieces, 1);
  // A square over the hole fills it.
  const MergeResult covered = merge({ring_obj, {rect(15, 15, 45, 45)}}, px);
  ASSERT_TRUE(covered.loops);
  EXPECT_EQ(covered.loops->size(), 1u);
  // The covering square lies within the ring's outer edge, so only the hole's 400 is gained; an
  // unfilled hole would leave 3200 and fail.
  EXPECT_NEAR(net_area(*covered.loops), 3600, 36);
  // A space enclosed by four bars together is filled.
  const MergeResult framed = merge(
      {{rect(0, 0, 60, 10)}, {rect(50, 0, 60, 60)}, {rect(0, 50, 60, 60)}, {rect(0, 0, 10, 60)}},
      px);
  ASSERT_TRUE(framed.loops);
  EXPECT_EQ(framed.loops->size(), 1u);
}

TEST(Merge, TracedPointsAwayFromTheSeamLieOnOldSamples) {
  const double px = 0.5;
  // Two squares 2 work pixels apart: a bridge joins them around x = 50.5.
  const std::vector<Shape> objs{{rect(0, 0, 50, 50)}, {rect(51, 0, 101, 50)}};
  // Lookup is by exact coordinates, so a point counts as old only if it was carried over bit for
  // bit; a recomputed one, however close, would not.
  std::set<std::pair<double, double>> samples;
  for (const Shape& o : objs)
    for (const Point& p : outline(o, 0.25 * px)) samples.insert({p.x, p.y});
  const std::vector<Polyline> loops = vexel_svg::reshape::detail::merge_outlines(objs, px);
  ASSERT_EQ(loops.size(), 1u);
  std::size_t far = 0, on_old = 0, near_seam = 0;
  for (const Point& p : loops[0]) {
    // Points within 5 units of the seam, x between 45.5 and 55.5, may be new and are counted
    // apart.
    if (std::abs(p.x - 50.5) < 10 * px) {
      near_seam += samples.count({p.x, p.y}) == 0;
      continue;
    }
    ++far;
    on_old += samples.count({p.x, p.y});
  }
  // Without this floor the next check would also hold for no points at all.
  EXPECT_GT(far, 200u);
  EXPECT_EQ(on_old, far);
  EXPECT_GT(near_seam, 0u);  // the bridge itself is new
}

TEST(Merge, OldOutlinesAreKeptAwayFromTheJoin) {
  const double px = 0.5;
  const Shape a{circle({50, 50}, 40)}, b{circle({200, 50}, 40)};
  const MergeResult r = merge({a, b}, px);
  ASSERT_TRUE(r.loops);
  ASSERT_EQ(r.loops->size(), 2u);
  // Relies on the loops keeping the order of the objects: compared with b's circle, the distance
  // would be far over the limit.
  EXPECT_LE(moved(Shape{(*r.loops)[0]}, a, px) / px, 0.5);
  EXPECT_FALSE(merge({{Subpath{{3, 3}, {Segment::line({3, 3})}}}}, px).loops);
}

TEST(Merge, NearFieldDecidesAsTheWholeField) {
  namespace rd = vexel_svg::reshape::detail;
  // Masks with wide solid parts (inside and out farther than the near band), one-cell lines,
  // diagonal touches (saddles) and lone cells; the coverage uneven, as drawing leaves it.
  const auto blobs = [](int H, int W, unsigned seed, int margin) {
    core::Mask m(H, W);
    // Unsigned arithmetic wraps by definition, so each seed draws the same mask on every run.
    unsigned s = seed;
    const auto next = [&](int n) {
      s = s * 1103515245u + 12345u;
      return static_cast<int>((s >> 8) % static_cast<unsigned>(n));
    };
    for (int k = 0; k < 6; ++k) {  // discs of radius 2 to 13
      // The radius is drawn first because both centre ranges depend on it; they keep the disc out
      // of the margin.
      const int r = 2 + next(12), cy = margin + r + next(H - 2 * (margin + r)),
                cx = margin + r + next(W - 2 * (margin + r));
      for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x)
          if ((y - cy) * (y - cy) + (x - cx) * (x - cx) <= r * r) m(y, x) = 1;
    }
    for (int k = 0; k < 40; ++k) {  // lines and lone cells
      // The 8 columns held back leave room for the longest line: its length is drawn anew at each
      // step but is at most 8 cells.
      const int y = margin + next(H - 2 * margin), x = margin + next(W - 2 * margin - 8);
      for (int j = 0; j < next(9); ++j) m(y, x + j) ^= 1;
    }
    for (int k = 0; k < 10; ++k) {  // checkered patches
      const int y = margin + next(H - 2 * margin - 4), x = margin + next(W - 2 * margin - 4);
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m(y + i, x + j) = (i + j) % 2;
    }
    return m;
  };
  const struct {
    core::Mask inside;
    bool whole;  // the whole field is taken
  } cases[] = {
      {blobs(70, 90, 1, 6), false},  {blobs(64, 64, 7, 5), false},
      {blobs(90, 50, 23, 5), false}, {blobs(40, 40, 5, 0), true},
      {core::Mask(20, 30), true},
  };
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    const core::Mask& in = cases[c].inside;
    // Coverage runs from 0.5 to 1 inside and from 0 to 0.45 outside, so it never contradicts the
    // mask.
    core::Grid<double> cover(in.height(), in.width());
    for (std::size_t i = 0; i < cover.size(); ++i)
      cover[i] = in[i] ? 0.5 + (i * 37 % 11) / 20.0 : (i * 53 % 10) / 20.0;
    const core::Grid<double> whole = rd::signed_field(in, cover);
    const core::Grid<double> near = rd::near_signed_field(in, cover);
    core::Mask out(in.height(), in.width());
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = !in[i];
    const core::Grid<double> d_in = core::edt_distance(in), d_out = core::edt_distance(out);
    std::size_t far = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const double d = in[i] ? d_in[i] : d_out[i];
      if (cases[c].whole || d <= rd::NEAR_FIELD) {
        ASSERT_EQ(near[i], whole[i]) << c << " " << i;
        continue;
      }
      ++far;
      // Far cells hold a constant with the cell's sign. The coverage term adds at most 0.45 in
      // size, away from zero here, so they stay out of the 0.75 band checked below.
      const double held = rd::NEAR_FIELD - 0.5;
      ASSERT_EQ(near[i], (in[i] ? held : -held) + 0.9 * (cover[i] - 0.5)) << c << " " << i;
    }
    // Makes sure the masks really have cells beyond the near band.
    if (!cases[c].whole) {
      EXPECT_GT(far, 100u) << c;
    }
    const core::Grid<double> fw = rd::framed(whole), fn = rd::framed(near);
    EXPECT_EQ(rd::iso_loops(fn), rd::iso_loops(fw)) << c;
    // Samples between the cells, the frame's among them.
    for (double y = -0.3; y < fw.height() + 0.3; y += 0.23)
      for (double x = -0.3; x < fw.width() + 0.3; x += 0.19) {
        const double a = core::bilinear_at(fw, {x, y}), b = core::bilinear_at(fn, {x, y});
        // Beyond 0.75 the two fields may differ in value, but they must agree on which samples lie
        // beyond it.
        ASSERT_EQ(std::abs(a) <= 0.75, std::abs(b) <= 0.75) << c << " " << x << " " << y;
        if (std::abs(a) <= 0.75) {
          ASSERT_EQ(a, b) << c << " " << x << " " << y;
        }
      }
  }
}
