#include <gtest/gtest.h>

#include "../thread_budget.hpp"
#include "core/threads.hpp"
#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/drawn_detail.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/mask_ops.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;
using cleanup_detail::Box;

namespace {

const std::vector<std::array<float, 3>> kColours = {
    {240, 240, 240}, {20, 20, 20}, {240, 240, 240}, {240, 240, 240}};

// Inks 0 and 1 are given fixed CIELAB colours `de` apart.
InkLabFn inks_apart(double de) {
  return [de](int j) { return std::array<double, 3>{j == 0 ? 50.0 : 50.0 + de, 0.0, 0.0}; };
}

// The island of ink 1 (its component in `l`) asked about inside face ink 0.
bool drawn(const core::Labels& l, const core::Image& rgb, double r, double de = 10.0) {
  const auto c = cleanup_detail::label8(cleanup_detail::equal_mask(l, 1));
  const Box box = cleanup_detail::grown(c.boxes[1], 1, l.height(), l.width());
  return _drawn_in_face(cleanup_detail::component_in(c, 1, box), box, l, rgb, 1, 0,
                        inks_apart(de), r);
}

}  // namespace

TEST(DrawnInFace, NearRingShareAndFarRing) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    bool want;
  };
  const Case cases[] = {
      {"dot in a face", {"0000000", "0000000", "0001100", "0000000", "0000000"}, true},
      // The two-pixel island's near ring has 10 pixels: 8 of ink 0 pass, 7 do not.
      {"8 of 10 near", {"0000000", "0022000", "0001100", "0000000", "0000000"}, true},
      {"7 of 10 near", {"0000000", "0022200", "0001100", "0000000", "0000000"}, false},
      // A rim of ink 0 one pixel wide, with ink 3 beyond it: nothing of the face farther out.
      {"thin rim", {"3333333", "3000033", "3011033", "3000033", "3333333"}, false},
      {"island fills the picture", {"11", "11"}, false},
  };
  for (const Case& c : cases) {
    const core::Labels l = labels(c.rows);
    EXPECT_EQ(drawn(l, paint(l, kColours), 1.0), c.want) << c.name;
  }
}

TEST(DrawnInFace, SourceDifferenceAgainstTheInkDistance) {
  // The island shows grey 128 in a face of grey 140: a CIELAB difference of about 4.5 L*,
  // below the least 6; grey 100 gives about 15.
  const core::Labels l = labels({"000000000", "000000000", "000011000", "000000000", "000000000"});
  struct Case {
    float island;
    double de;
    bool want;
  };
  const Case cases[] = {
      {128, 8.0, false},  // need max(6, 4) = 6
      {100, 8.0, true},   // ~15 >= 6
      {100, 20.0, true},  // ~15 >= 10
      {100, 40.0, false}, // ~15 < 20
  };
  for (const Case& c : cases) {
    core::Image rgb = paint(l, {{140, 140, 140}, {c.island, c.island, c.island}});
    EXPECT_EQ(drawn(l, rgb, 1.0, c.de), c.want) << c.island << " " << c.de;
  }
}

TEST(DrawnInFace, IslandOnThePictureEdge) {
  // A two-pixel island in the top-left corner: the window and rings stop at the picture's edge.
  const core::Labels l = labels({"1100000", "0000000", "0000000", "0000000"});
  EXPECT_TRUE(drawn(l, paint(l, kColours), 1.0));
}

TEST(DrawnInFace, RingWidthFollowsTheRadius) {
  // A 2 x 2 island in ink 0 with a square frame of ink 3 two steps out. A ring one step wide
  // sees only ink 0; a ring two steps wide sees the frame and fails the face share.
  std::vector<std::string> rows(14, std::string(14, '0'));
  for (int i = 4; i <= 9; ++i) rows[4][i] = rows[9][i] = rows[i][4] = rows[i][9] = '3';
  rows[6].replace(6, 2, "11");
  rows[7].replace(6, 2, "11");
  const core::Labels l = labels(rows);
  const core::Image rgb = paint(l, kColours);
  const std::pair<double, bool> cases[] = {{1.0, true}, {2.0, true}, {3.0, false}, {5.0, false}};
  for (auto [r, want] : cases) EXPECT_EQ(drawn(l, rgb, r), want) << r;
}

namespace {

// A window of ink 0 with one component of ink 1 painted dark; `taken` pixels of the component
// (in raster order) are given to ink 0 by the "vote".
struct Vote {
  core::Labels before, voted;
  core::Image rgb;
};

Vote vote(const std::vector<std::string>& rows, int taken) {
  Vote v{labels(rows), labels(rows), {}};
  v.rgb = paint(v.before, kColours);
  for (std::size_t p = 0; p < v.voted.size() && taken > 0; ++p)
    if (v.voted[p] == 1) v.voted[p] = 0, --taken;
  return v;
}

// Random rectangles and specks of inks 0, 1 and 2 (`rects` rectangles up to half the picture's
// sides, `specks` specks), painted in kColours except that about one in `light_one_in` pixels of
// ink 1 shows a light grey: some specks of ink 1 stand apart from the face around them, some do
// not. `masks` are the pixels of inks 0 and 1.
struct SpeckPicture {
  core::Labels before;
  core::Image rgb;
  std::array<core::Mask, 2> masks;
  SpeckPicture(core::Random& rng, int h, int w, int rects, int specks, int light_one_in)
      : before(random_blocks(rng, h, w, rects, h / 2, w / 2, 3, specks)),
        rgb(paint(before, kColours)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (before(y, x) == 1 && rng.below(light_one_in) == 0) set_rgb(rgb, y, x, {235, 235, 235});
    masks = {cleanup_detail::equal_mask(before, 0), cleanup_detail::equal_mask(before, 1)};
  }
  // A vote's outcome: about `percent` per cent of the pixels of inks 0 and 1 flipped to the
  // other ink of the two.
  core::Labels flipped(core::Random& rng, int percent) const {
    core::Labels voted = before;
    for (std::size_t p = 0; p < voted.size(); ++p)
      if ((voted[p] == 0 || voted[p] == 1) && static_cast<int>(rng.below(100)) < percent)
        voted[p] = 1 - voted[p];
    return voted;
  }
};

std::vector<std::string> band(int rows, int len) {
  std::vector<std::string> out(rows + 6, std::string(len + 6, '0'));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < len; ++x) out[y + 3][x + 3] = '1';
  return out;
}

}  // namespace

TEST(KeepDrawn, SharesAndThickness) {
  struct Case {
    const char* name;
    int rows, len, taken;
    double share;
    bool restored;
  };
  const Case cases[] = {
      {"kept half of 10", 1, 10, 5, DRAWN_SHARE, false},
      {"kept 4 of 10", 1, 10, 6, DRAWN_SHARE, true},
      {"strict: 95 of 100 kept", 2, 50, 5, DRAWN_SHARE_STRICT, false},
      {"strict: 89 of 100 kept, two wide", 2, 50, 11, DRAWN_SHARE_STRICT, false},
      {"strict: 91 of 102 kept, three wide", 3, 34, 11, DRAWN_SHARE_STRICT, true},
      {"strict: 49 of 100 kept, two wide", 2, 50, 51, DRAWN_SHARE_STRICT, true},
      {"share 0.5 has no thickness filter", 2, 50, 51, DRAWN_SHARE, true},
  };
  for (const Case& c : cases) {
    Vote v = vote(band(c.rows, c.len), c.taken);
    const core::Labels untouched = v.voted;
    _keep_drawn(v.voted, v.before, v.rgb, {0, 1},
                {cleanup_detail::equal_mask(v.before, 0), cleanup_detail::equal_mask(v.before, 1)},
                5.0, 2.0, c.share);
    if (c.restored)
      EXPECT_EQ(text(v.voted), text(v.before)) << c.name;  // the whole component, kept pixels included
    else
      EXPECT_EQ(text(v.voted), text(untouched)) << c.name;
  }
}

TEST(KeepDrawn, NeedsTheOtherInkAroundAndAColourDifference) {
  // Ink 1 surrounded by ink 3 (not the pair's other ink): no ring, never restored.
  {
    std::vector<std::string> rows = band(1, 10);
    for (auto& r : rows)
      for (auto& ch : r)
        if (ch == '0') ch = '3';
    Vote v = vote(rows, 8);
    const core::Labels untouched = v.voted;
    _keep_drawn(v.voted, v.before, v.rgb, {0, 1},
                {cleanup_detail::equal_mask(v.before, 0), cleanup_detail::equal_mask(v.before, 1)},
                5.0, 2.0);
    EXPECT_EQ(text(v.voted), text(untouched));
  }
  // The picture shows no difference: not restored.
  {
    Vote v = vote(band(1, 10), 8);
    v.rgb = paint(v.before, {{240, 240, 240}, {238, 238, 238}});
    const core::Labels untouched = v.voted;
    _keep_drawn(v.voted, v.before, v.rgb, {0, 1},
                {cleanup_detail::equal_mask(v.before, 0), cleanup_detail::equal_mask(v.before, 1)},
                5.0, 2.0);
    EXPECT_EQ(text(v.voted), text(untouched));
  }
}

TEST(KeepDrawn, SearchFromTakenPixelsMatchesLabellingEveryComponent) {
  // Random rectangles and specks of inks 0, 1 and 2, a vote that flips a random share of the
  // pair's pixels (some specks wholly, some large areas a little) and a picture where some
  // specks stand apart and some do not: searching only from the pixels the vote took must
  // restore exactly what labelling every component restores, for every share up to 1. The
  // last two pictures are large enough for the taken pixels to be gathered in several bands of
  // rows, with widths that are no multiple of eight.
  core::Random rng(17);
  for (int rep = 0; rep < 42; ++rep) {
    int h = 8 + static_cast<int>(rng.below(40)), w = 8 + static_cast<int>(rng.below(40));
    if (rep == 40) h = 530, w = 1003;
    if (rep == 41) h = 800, w = 997;
    const SpeckPicture pic(rng, h, w, 6, h * w / 12, 3);
    const core::Labels& before = pic.before;
    const core::Image& rgb = pic.rgb;
    const std::array<core::Mask, 2>& masks = pic.masks;
    const core::Labels voted = pic.flipped(rng, 1 + static_cast<int>(rng.below(60)));
    for (double share : {0.3, DRAWN_SHARE, DRAWN_SHARE_STRICT, 1.0}) {
      SCOPED_TRACE(::testing::Message() << "rep " << rep << " share " << share);
      core::Labels searched = voted, every = voted;
      _keep_drawn(searched, before, rgb, {0, 1}, masks, 5.0, 2.0, share, false);
      _keep_drawn(every, before, rgb, {0, 1}, masks, 5.0, 2.0, share, true);
      EXPECT_EQ(text(searched), text(every));
    }
  }
}

TEST(KeepDrawn, SquareReachAndCoreMatchRepeatedSteps) {
  // Masks of blocks and specks (with strips lower or narrower than the square, a full and an
  // empty one): reaching n steps at once must give what n dilations by the 3 x 3 square give,
  // and the core what n erosions give, the outside unset for both.
  core::Random rng(5);
  const core::Mask e8 = cleanup_detail::eight();
  struct Shape {
    int h, w;
    int fill;  // -1 random blocks, else every pixel set to it
  };
  const Shape shapes[] = {{1, 1, 1},  {1, 40, -1}, {40, 1, -1}, {3, 3, 1},   {9, 9, 1},
                          {7, 30, 0}, {25, 19, -1}, {48, 61, -1}, {64, 37, -1}, {80, 80, -1}};
  for (const Shape& s : shapes)
    for (int n : {1, 2, 3, 8}) {
      SCOPED_TRACE(::testing::Message() << s.h << "x" << s.w << " n " << n);
      core::Mask m(s.h, s.w, 1, static_cast<uint8_t>(std::max(0, s.fill)));
      if (s.fill < 0)
        m = cleanup_detail::equal_mask(
            random_blocks(rng, s.h, s.w, 6, std::max(1, s.h / 2), std::max(1, s.w / 2), 2,
                          s.h * s.w / 20),
            1);
      EXPECT_TRUE(_square_reach(m, n) == cleanup_detail::dilate(m, e8, n));
      EXPECT_TRUE(_square_core(m, n) == cleanup_detail::erode(m, e8, n));
    }
  // A detail in a window several times its size (as the shading pass tests them), anywhere in
  // it, at its edges too, or none at all; reaches wider than the detail and than the window.
  const Shape windows[] = {{72, 72, 0}, {40, 90, 0}, {17, 5, 0}};
  for (const Shape& s : windows)
    for (int k = 0; k < 12; ++k)
      for (int n : {1, 3, 8, 24}) {
        SCOPED_TRACE(::testing::Message() << s.h << "x" << s.w << " detail " << k << " n " << n);
        const core::Mask m = cleanup_detail::equal_mask(
            random_blocks(rng, s.h, s.w, 1 + k % 2, 12, 12, 2, k % 3), 1);
        EXPECT_TRUE(_square_reach(m, n) == cleanup_detail::dilate(m, e8, n));
        EXPECT_TRUE(_square_core(m, n) == cleanup_detail::erode(m, e8, n));
      }
}

TEST(KeepDrawn, SameOnOneThreadAndMany) {
  // Pictures with many specks the vote took, at kernel widths whose rings are two and three
  // pixels wide: the components are tested side by side and must give back what one thread
  // gives back.
  core::Random rng(29);
  for (int rep = 0; rep < 6; ++rep) {
    const int h = 120 + static_cast<int>(rng.below(80)), w = 120 + static_cast<int>(rng.below(80));
    const SpeckPicture pic(rng, h, w, 12, h * w / 10, 4);
    const core::Labels& before = pic.before;
    const core::Image& rgb = pic.rgb;
    const std::array<core::Mask, 2>& masks = pic.masks;
    const core::Labels voted = pic.flipped(rng, 40);
    for (double sigma : {7.0, 10.5})
      for (double share : {DRAWN_SHARE, DRAWN_SHARE_STRICT}) {
        SCOPED_TRACE(::testing::Message() << "rep " << rep << " sigma " << sigma << " share " << share);
        core::Labels one = voted, many = voted;
        const test_threads::RestoreBudget restore;
        core::set_thread_budget(1);
        _keep_drawn(one, before, rgb, {0, 1}, masks, 5.0, sigma, share);
        core::set_thread_budget(8);
        _keep_drawn(many, before, rgb, {0, 1}, masks, 5.0, sigma, share);
        EXPECT_EQ(text(one), text(many));
        EXPECT_NE(text(one), text(voted));  // something was given back
      }
  }
}
