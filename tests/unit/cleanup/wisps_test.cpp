#include <gtest/gtest.h>

#include "core/labeling.hpp"
#include "core/morphology.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"
#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/mask_ops.hpp"
#include "vexel_svg/tracer/cleanup/masks_detail.hpp"
#include "vexel_svg/tracer/cleanup/thickness.hpp"
#include "vexel_svg/tracer/cleanup/wisps.hpp"
#include "vexel_svg/tracer/cleanup/wisps_detail.hpp"
#include "../thread_budget.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

namespace {

const std::array<float, 3> kWhite{240, 240, 240}, kBlack{20, 20, 20}, kNearWhite{236, 236, 236},
    kGrey{100, 100, 100};

// A field of ink 0 above a field of ink 1 with a one-pixel line of ink 2 between them.
core::Labels two_fields() {
  std::vector<std::string> rows(6, std::string(16, '0'));
  rows.push_back(std::string(16, '2'));
  for (int i = 0; i < 6; ++i) rows.push_back(std::string(16, '1'));
  return labels(rows);
}

core::Image picture(const core::Labels& l, std::array<float, 3> line) {
  return paint(l, {kWhite, kBlack, line});
}

// `blots` disks of n inks, radius r0 .. r0 + spread - 1 (some cut by the border), then `lines`
// one-pixel rows across them.
core::Labels blots_and_lines(core::Random& rng, int h, int w, int n, int blots, int r0, int spread,
                             int lines) {
  core::Labels l(h, w, 1, 0);
  for (int b = 0; b < blots; ++b) {
    const int cy = static_cast<int>(rng.below(h)), cx = static_cast<int>(rng.below(w));
    const int r = r0 + static_cast<int>(rng.below(spread)), ink = static_cast<int>(rng.below(n));
    for (int y = std::max(0, cy - r); y < std::min(h, cy + r); ++y)
      for (int x = std::max(0, cx - r); x < std::min(w, cx + r); ++x)
        if ((y - cy) * (y - cy) + (x - cx) * (x - cx) <= r * r) l(y, x) = ink;
  }
  for (int i = 0; i < lines; ++i) {
    const int ink = static_cast<int>(rng.below(n)), at = static_cast<int>(rng.below(h));
    for (int x = 0; x < w; ++x) l(at, x) = ink;
  }
  return l;
}

// A busy scene of n inks: blots, one-pixel lines across them, specks and untraced pixels.
core::Labels busy_scene(core::Random& rng, int h, int w, int n) {
  core::Labels l = blots_and_lines(rng, h, w, n, 30, 3, 25, 12);
  for (std::size_t p = 0; p < l.size(); ++p)
    if (rng.below(25) == 0) l[p] = rng.below(10) == 0 ? -1 : static_cast<int32_t>(rng.below(n));
  return l;
}

// Blots of n inks big enough for disks to fit, one-pixel lines across them and a few specks
// and untraced pixels: openings that keep much and remove some.
core::Labels blot_scene(core::Random& rng, int h, int w, int n) {
  core::Labels l = blots_and_lines(rng, h, w, n, 40, 2, 40, 8);
  for (std::size_t p = 0; p < l.size(); ++p)
    if (rng.below(400) == 0) l[p] = static_cast<int32_t>(rng.below(n + 1)) - 1;
  return l;
}

// A random colour per ink (grey where untraced) with noise on every pixel.
core::Image noisy_picture(core::Random& rng, const core::Labels& l, int n) {
  std::vector<std::array<float, 3>> colours;
  for (int k = 0; k < n; ++k)
    colours.push_back({static_cast<float>(rng.below(256)), static_cast<float>(rng.below(256)),
                       static_cast<float>(rng.below(256))});
  core::Image rgb(l.height(), l.width(), 3);
  for (int y = 0; y < l.height(); ++y)
    for (int x = 0; x < l.width(); ++x)
      for (int c = 0; c < 3; ++c)
        rgb(y, x, c) = (l(y, x) < 0 ? 128.0f : colours[l(y, x)][c]) +
                       static_cast<float>(rng.uniform() * 8.0 - 4.0);
  return rgb;
}

bool any_in(const core::Mask& m, const core::Box& b) {
  for (int y = b.y0; y < b.y1; ++y)
    for (int x = b.x0; x < b.x1; ++x)
      if (m(y, x)) return true;
  return false;
}

// The fragments one ink at a time on the whole picture, as the pass defines them: the plain
// form of _wisp_fragments.
std::vector<std::vector<WispFragment>> plain_fragments(const core::Labels& before,
                                                       const core::Image& rgb, int n,
                                                       double min_thick, double dirt_px,
                                                       double tail_area) {
  const int h = before.height(), w = before.width();
  const core::Mask dk = core::disk(std::max(1.0, min_thick / 2.0));
  std::vector<core::Mask> solid;
  for (int k = 0; k < n; ++k) {
    core::Mask mk(h, w, 1, 0);
    for (std::size_t p = 0; p < mk.size(); ++p) mk[p] = before[p] == k;
    solid.push_back(_open(mk, dk));
  }
  std::vector<std::vector<WispFragment>> out(n);
  for (int k = 0; k < n; ++k) {
    core::Mask mk(h, w, 1, 0), loose(h, w, 1, 0), islands(h, w, 1, 0);
    for (std::size_t p = 0; p < mk.size(); ++p) {
      mk[p] = before[p] == k;
      loose[p] = mk[p] && !solid[k][p];
    }
    if (dirt_px > 0.0) {
      const core::Components ck = core::label(mk, 8);
      for (std::size_t p = 0; p < mk.size(); ++p)
        if (ck.labels[p] && static_cast<double>(ck.counts[ck.labels[p]]) <= dirt_px)
          islands[p] = loose[p] = 1;
    }
    const core::Components cc = core::label(loose, 8);
    for (int i = 1; i <= cc.n; ++i) {
      WispFragment fr;
      fr.box = cleanup_detail::grown(cc.boxes[i], 1, h, w);
      const core::Box& b = fr.box;
      core::Mask own(b.height(), b.width(), 1, 0);
      int64_t n_own = 0;
      for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x)
          if (cc.labels(y, x) == i) {
            own(y - b.y0, x - b.x0) = 1;
            ++n_own;
            fr.whole = fr.whole && islands(y, x);
          }
      if (!fr.whole && any_in(solid[k], b) && static_cast<double>(n_own) < tail_area) continue;
      fr.thick = cleanup_detail::thickness(own);
      if (fr.thick > min_thick && !fr.whole) continue;
      const core::Mask ring = cleanup_detail::ring_of(own);
      for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x)
          if (ring(y - b.y0, x - b.x0)) fr.along.push_back(before(y, x));
      for (int v = 0; v < n; ++v)
        if (v != k && std::count(fr.along.begin(), fr.along.end(), v) && any_in(solid[v], b))
          fr.seen.push_back(v);
      if (fr.seen.empty()) continue;
      fr.mine = cleanup_detail::mean_lab(rgb, own, b.y0, b.x0);
      for (std::size_t p = 0; p < own.size(); ++p)
        if (own[p]) fr.pixels.push_back(static_cast<uint32_t>(p));
      out[k].push_back(std::move(fr));
    }
  }
  return out;
}

}  // namespace

TEST(RemoveWisps, GateLeavesEveryLabel) {
  struct Case {
    int n_labels;
    double min_thick, max_de, sliver_de;
  };
  for (const Case& c : {Case{3, 0.0, 5.0, 0.0}, Case{3, 2.0, 0.0, 30.0}, Case{1, 2.0, 5.0, 0.0},
                        Case{3, -1.0, 5.0, 0.0}}) {
    core::Labels l = two_fields();
    const core::Image rgb = picture(l, kNearWhite);
    const core::Labels out =
        remove_wisps(std::move(l), rgb, c.n_labels,
                     {.min_thick = c.min_thick, .max_de = c.max_de, .sliver_de = c.sliver_de});
    EXPECT_EQ(text(out), text(two_fields()));
  }
}

TEST(RemoveWisps, WispGoesToTheNearInkOrTheBlendEnd) {
  struct Case {
    const char* name;
    std::array<float, 3> line;
    double max_de;
    std::optional<double> blend_thick;
    int want;  // the line's ink afterwards
  };
  const Case cases[] = {
      {"near white", kNearWhite, 5.0, std::nullopt, 0},
      // Grey is far from both, but on the blend between them, nearer the black end.
      {"blend", kGrey, 5.0, std::nullopt, 1},
      {"blend, too thick for the blend rule", kGrey, 5.0, 1.0, 2},
      {"far from everything", {240, 20, 20}, 5.0, std::nullopt, 2},
  };
  for (const Case& c : cases) {
    const core::Labels l = two_fields();
    const core::Labels out =
        remove_wisps(l, picture(l, c.line), 3,
                     {.min_thick = 2.0, .max_de = c.max_de, .blend_thick = c.blend_thick});
    EXPECT_EQ(text(out)[6], std::string(16, static_cast<char>('0' + c.want))) << c.name;
    EXPECT_EQ(text(out)[0], std::string(16, '0')) << c.name;
    EXPECT_EQ(text(out)[7], std::string(16, '1')) << c.name;
  }
  // passes 0 still runs one pass.
  const core::Labels l = two_fields();
  EXPECT_EQ(text(remove_wisps(l, picture(l, kNearWhite), 3,
                              {.min_thick = 2.0, .max_de = 5.0, .passes = 0}))[6],
            std::string(16, '0'));
}

TEST(RemoveWisps, ShortTailOfTheInksOwnBodyStays) {
  // A block of ink 1 in ink 0 with a one-pixel spur of ink 1 painted like ink 0. With min_thick 2
  // the tail area is 36 pixels: a spur of 3 stays, one of 40 moves.
  for (int len : {3, 40}) {
    std::vector<std::string> rows(16, std::string(50, '0'));
    for (int y = 5; y < 11; ++y)
      for (int x = 2; x < 8; ++x) rows[y][x] = '1';
    for (int x = 8; x < 8 + len; ++x) rows[7][x] = '1';
    const core::Labels l = labels(rows);
    core::Image rgb = paint(l, {kWhite, kBlack});
    for (int x = 8; x < 8 + len; ++x) set_rgb(rgb, 7, x, kNearWhite);
    const auto out = text(remove_wisps(l, rgb, 2, {.min_thick = 2.0, .max_de = 5.0}));
    EXPECT_EQ(out[7][9], len == 3 ? '1' : '0') << len;
    EXPECT_EQ(out[7][5], '1') << len;
  }
}

TEST(RemoveWisps, DirtIslandsUpToDirtPx) {
  // A 3 x 3 island of ink 1 inside ink 0, painted nearly like ink 0; it is thick, so only the
  // dirt rule can move it.
  std::vector<std::string> rows(9, std::string(9, '0'));
  for (int y = 3; y < 6; ++y) rows[y].replace(3, 3, "111");
  rows[8] = "111111111";  // ink 1 elsewhere, so ink 1 keeps a body
  rows[7] = "111111111";
  rows[6] = "000000000";
  const core::Labels l = labels(rows);
  core::Image rgb = paint(l, {kWhite, kBlack});
  for (int y = 3; y < 6; ++y)
    for (int x = 3; x < 6; ++x) set_rgb(rgb, y, x, kNearWhite);
  EXPECT_EQ(text(remove_wisps(l, rgb, 2, {.min_thick = 2.0, .max_de = 5.0, .dirt_px = 9.0}))[4],
            "000000000");
  EXPECT_EQ(text(remove_wisps(l, rgb, 2, {.min_thick = 2.0, .max_de = 5.0, .dirt_px = 8.0}))[4],
            "000111000");
}

TEST(RemoveWisps, DrawnDirtIslandStaysWithKeepDrawn) {
  // A 3 x 3 island whose middle shows a dark dot: its mean is near enough to the face to move,
  // but the picture sets it apart from the face, so with keep_drawn it stays.
  std::vector<std::string> rows(11, std::string(11, '0'));
  for (int y = 4; y < 7; ++y) rows[y].replace(4, 3, "111");
  const core::Labels l = labels(rows);
  core::Image rgb = paint(l, {kWhite, kWhite});
  set_rgb(rgb, 5, 5, {0, 0, 0});
  // dirt_px 9; max_de 30 lets the island's mean colour reach ink 0.
  EXPECT_EQ(
      text(remove_wisps(
          l, rgb, 2, {.min_thick = 2.0, .max_de = 30.0, .dirt_px = 9.0, .keep_drawn = false}))[5],
      "00000000000");
  EXPECT_EQ(
      text(remove_wisps(l, rgb, 2,
                        {.min_thick = 2.0, .max_de = 30.0, .dirt_px = 9.0, .keep_drawn = true}))[5],
      "00001110000");
}

TEST(RemoveWisps, UntracedPixelsNeverMoveNorReceive) {
  // Label 3 is untraced (n_labels 3): the line between ink 0 and untraced pixels has ink 0 as its
  // only candidate; the untraced field stays as it is.
  std::vector<std::string> rows(6, std::string(16, '0'));
  rows.push_back(std::string(16, '2'));
  for (int i = 0; i < 6; ++i) rows.push_back(std::string(16, '.'));
  const core::Labels l = labels(rows, 3);
  const core::Labels out =
      remove_wisps(l, paint(l, {kWhite, kBlack, kNearWhite}), 3, {.min_thick = 2.0, .max_de = 5.0});
  const auto t = text(out, 3);
  EXPECT_EQ(t[6], std::string(16, '0'));
  EXPECT_EQ(t[7], std::string(16, '.'));
}

TEST(RemoveWisps, SliverAlongAnEdgeUsesTheRelaxedLimit) {
  // A one-pixel line between white (ink 0) and blue (ink 1) showing a peach tint: about 18 from
  // white, off the white-blue blend, far from blue. Only the sliver limit lets it join white.
  std::vector<std::string> rows(6, std::string(16, '0'));
  rows.push_back(std::string(16, '2'));
  for (int i = 0; i < 6; ++i) rows.push_back(std::string(16, '1'));
  const core::Labels l = labels(rows);
  const core::Image rgb = paint(l, {{255, 255, 255}, {0, 0, 255}, {255, 230, 200}});
  struct Case {
    double sliver_de;
    char want;
  };
  for (const Case& c : {Case{25.0, '0'}, Case{15.0, '2'}, Case{5.0, '2'}, Case{0.0, '2'}}) {
    const auto out =
        text(remove_wisps(l, rgb, 3, {.min_thick = 2.0, .max_de = 5.0, .sliver_de = c.sliver_de}));
    EXPECT_EQ(out[6], std::string(16, c.want)) << c.sliver_de;
  }
}

// What _ink_opening must give for ink k on box b: the opening of the ink's mask cut to b,
// whether it removed an ink pixel, and the opened pixels per 16 x 16 square.
InkOpening plain_ink_opening(const core::Labels& l, int k, const core::Box& b,
                             const core::Mask& s) {
  core::Mask m(b.height(), b.width(), 1, 0);
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) m(y, x) = l(b.y0 + y, b.x0 + x) == k ? 1 : 0;
  InkOpening want{_open(m, s), false, {}};
  const int sq_h = (b.height() + 15) / 16, sq_w = (b.width() + 15) / 16;
  want.in_square.assign(static_cast<std::size_t>(sq_h) * sq_w, 0);
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) {
      if (m(y, x) && !want.opened(y, x)) want.thin = true;
      want.in_square[static_cast<std::size_t>(y / 16) * sq_w + x / 16] += want.opened(y, x);
    }
  return want;
}

TEST(InkOpening, FreshAndBroughtUpToDateMatchThePlainOpening) {
  // Busy scenes of three inks on the whole picture or on a box inside it (the ink kept to it),
  // structures from the cross to disks reaching past a tile; then pixels of the ink and around
  // it change in a few small boxes (at the edges too) and the opening is brought up to date on
  // them. A tile left stale, or a count of the changed rows left as it was, shows.
  core::Random rng(57);
  struct Case {
    int h, w;
    core::Box box;
  };
  for (const Case& c : {Case{70, 64, {0, 0, 70, 64}}, Case{200, 190, {0, 0, 200, 190}},
                        Case{150, 300, {9, 20, 140, 283}}, Case{40, 520, {0, 0, 40, 520}}})
    for (const core::Mask& s : {core::cross(), core::disk(1.0), core::disk(2.5), core::disk(6.0),
                                core::disk(40.0)}) {
      SCOPED_TRACE(::testing::Message() << c.h << "x" << c.w << " structure " << s.height());
      core::Labels l = blot_scene(rng, c.h, c.w, 3);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          if (l(y, x) == 1 && (y < c.box.y0 || y >= c.box.y1 || x < c.box.x0 || x >= c.box.x1))
            l(y, x) = 2;
      const InkOpening fresh = _ink_opening(l, 1, c.box, s);
      const InkOpening want = plain_ink_opening(l, 1, c.box, s);
      EXPECT_TRUE(fresh.opened.height() == want.opened.height() &&
                  std::equal(fresh.opened.begin(), fresh.opened.end(), want.opened.begin()));
      EXPECT_EQ(fresh.thin, want.thin);
      EXPECT_EQ(fresh.in_square, want.in_square);

      core::Labels later = l;
      std::vector<core::Box> changed;
      // Random boxes, and small ones just past a tile's edge (tiles of 64 from the box's
      // corner) that clear the ink, whose change reaches back into the tile before.
      auto change = [&](core::Box b, int n) {
        b = core::Box{std::max(b.y0, c.box.y0), std::max(b.x0, c.box.x0), std::min(b.y1, c.box.y1),
                      std::min(b.x1, c.box.x1)};
        if (b.empty()) return;
        for (int y = b.y0; y < b.y1; ++y)
          for (int x = b.x0; x < b.x1; ++x)
            later(y, x) = n < 0 ? 0 : n % 2 == 0 ? 1 : static_cast<int32_t>(rng.below(3));
        changed.push_back(b);
      };
      for (int n = 0; n < 4; ++n) {
        const int y0 = c.box.y0 + static_cast<int>(rng.below(c.box.height()));
        const int x0 = n == 0 ? c.box.x0 : c.box.x0 + static_cast<int>(rng.below(c.box.width()));
        change({y0, x0, y0 + 1 + static_cast<int>(rng.below(30)),
                x0 + 1 + static_cast<int>(rng.below(30))}, n);
      }
      for (int n = 0; n < 6; ++n) {
        const int y = c.box.y0 + 64 * (1 + static_cast<int>(rng.below(3)));
        const int x = c.box.x0 + 64 * (1 + static_cast<int>(rng.below(8)));
        const int y0 = n % 2 ? y : c.box.y0 + static_cast<int>(rng.below(c.box.height()));
        const int x0 = n % 2 ? c.box.x0 + static_cast<int>(rng.below(c.box.width())) : x;
        change({y0, x0, y0 + 3, x0 + 3}, -1);
      }
      const InkOpening up = _ink_opening(later, 1, c.box, s, &l, changed);
      const InkOpening now = plain_ink_opening(later, 1, c.box, s);
      EXPECT_TRUE(up.opened.height() == now.opened.height() &&
                  std::equal(up.opened.begin(), up.opened.end(), now.opened.begin()));
      EXPECT_EQ(up.thin, now.thin);
      EXPECT_EQ(up.in_square, now.in_square);
    }
}

TEST(WispFragments, FoundAgainAfterMovesMatchAFreshSearch) {
  // A later pass takes the outcome of a component from the pass before when no move came near
  // it, near being within the openings' reach: busy scenes and scenes of blots with a few
  // boxes stamped with one ink (as moves do), the places near a move kept pixel by pixel (a
  // reach cut short shows) and in the pass's cells. Then a line of ink 1 running into a thick
  // bar and on to a blot: taking the blot away, far from the line, turns the line and what is
  // left of the bar into one dirt island that starts at the line's first pixel.
  struct Case {
    int h, w, n;
    double min_thick, dirt_px;
  };
  core::Random rng(61);
  for (const Case& c : {Case{150, 170, 8, 3.0, 6.0}, Case{120, 90, 3, 2.0, 0.0},
                        Case{100, 130, 30, 4.0, 12.0}, Case{60, 200, 5, 6.0, 40.0}})
    for (int seed = 0; seed < 6; ++seed) {
      const bool blots = seed % 2 == 1;
      const int cell = seed < 4 ? 1 : kWispMemoCell;
      SCOPED_TRACE(::testing::Message() << c.h << "x" << c.w << " inks " << c.n << " seed "
                                        << seed);
      const core::Labels l = blots ? blot_scene(rng, c.h, c.w, c.n) : busy_scene(rng, c.h, c.w, c.n);
      const core::Image rgb = noisy_picture(rng, l, c.n);
      const double tail = 4.0 * c.min_thick * c.min_thick;
      core::Labels later = l;
      std::vector<core::Box> changed;
      for (int m = 0; m < 4; ++m) {
        const int y0 = static_cast<int>(rng.below(c.h)), x0 = static_cast<int>(rng.below(c.w));
        const core::Box b{y0, x0, std::min(c.h, y0 + 1 + static_cast<int>(rng.below(12))),
                          std::min(c.w, x0 + 1 + static_cast<int>(rng.below(12)))};
        const int32_t ink = static_cast<int32_t>(rng.below(c.n));
        for (int y = b.y0; y < b.y1; ++y)
          for (int x = b.x0; x < b.x1; ++x)
            if (later(y, x) >= 0) later(y, x) = ink;
        changed.push_back(b);
      }
      const auto want = _wisp_fragments(later, rgb, c.n, c.min_thick, c.dirt_px, tail);
      const auto got = _wisp_fragments_again(l, later, changed, rgb, c.n, c.min_thick,
                                             c.dirt_px, tail, cell);
      ASSERT_EQ(got.size(), want.size());
      for (int k = 0; k < c.n; ++k) EXPECT_TRUE(got[k] == want[k]) << "ink " << k;
    }
  {
    SCOPED_TRACE("line, bar and blot");
    core::Labels l(30, 160, 1, 0);
    for (int x = 0; x < 40; ++x) l(8, x) = 1;
    for (int y = 8; y < 14; ++y)
      for (int x = 40; x < 100; ++x) l(y, x) = 1;
    for (int y = 0; y < 30; ++y)
      for (int x = 100; x < 150; ++x) l(y, x) = 1;
    for (int x = 0; x < 160; ++x) l(29, x) = 2;
    const core::Image rgb = paint(l, {kWhite, kBlack, kGrey});
    core::Labels later = l;
    const core::Box gone{0, 80, 30, 150};
    for (int y = gone.y0; y < gone.y1; ++y)
      for (int x = gone.x0; x < gone.x1; ++x)
        if (later(y, x) == 1) later(y, x) = 0;
    const auto want = _wisp_fragments(later, rgb, 3, 2.0, 300.0, 36.0);
    const auto got = _wisp_fragments_again(l, later, {gone}, rgb, 3, 2.0, 300.0, 36.0);
    ASSERT_EQ(want[1].size(), 1u);
    EXPECT_TRUE(want[1][0].whole);
    EXPECT_TRUE(got == want);
  }
}

TEST(RemoveWisps, SameMovesOnAnyNumberOfThreads) {
  // Inks are cut into fragments side by side and their moves chosen one ink after the other;
  // the labels must not depend on how many threads did the cutting. A busy scene: blots of
  // eight inks, one-pixel lines across them, specks and untraced pixels, colours with noise.
  const test_threads::RestoreBudget restore;
  core::Random rng(41);
  const int n = 8;
  const core::Labels l = busy_scene(rng, 150, 170, n);
  const core::Image rgb = noisy_picture(rng, l, n);
  for (int passes : {1, 3}) {
    std::vector<int32_t> first;
    for (int budget : {1, 3, 8}) {
      core::set_thread_budget(budget);
      const core::Labels out = remove_wisps(l, rgb, n,
                                            {.min_thick = 3.0,
                                             .max_de = 60.0,
                                             .dirt_px = 6.0,
                                             .passes = passes,
                                             .sliver_de = 80.0,
                                             .blend_thick = 2.5,
                                             .keep_drawn = true});
      const std::vector<int32_t> got(out.begin(), out.end());
      if (first.empty()) {
        first = got;
        EXPECT_NE(first, std::vector<int32_t>(l.begin(), l.end())) << "nothing moved";
      } else {
        EXPECT_EQ(got, first) << passes << " passes, " << budget << " threads";
      }
    }
  }
}

TEST(RemoveWisps, InkColoursKeptAsSumsMatchTheirMeasure) {
  // With whole-number colours the inks' colours come from sums carried along by the moves;
  // otherwise each is measured on the labels as they stand. An untraced pixel, whose colour no
  // ink reads, tells the two apart: a whole value takes the sums, a fraction the measures. Busy
  // scenes whose moves touch inks whose colours are needed later, over several passes.
  core::Random rng(73);
  int moved = 0;
  for (int seed = 0; seed < 4; ++seed) {
    const int n = 6 + 3 * seed;
    core::Labels l = busy_scene(rng, 140, 160, n);
    l(0, 0) = -1;
    const core::Image noisy = noisy_picture(rng, l, n);
    std::array<core::Image, 2> rgb{noisy, noisy};
    // Pixels off the inside of their ink (most of what moves) in a shade of their own, so
    // that the moves shift the inks' colours.
    for (int y = 0; y < l.height(); ++y)
      for (int x = 0; x < l.width(); ++x) {
        bool inside = true;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int yy = std::clamp(y + dy, 0, l.height() - 1), xx = std::clamp(x + dx, 0, l.width() - 1);
            inside = inside && l(yy, xx) == l(y, x);
          }
        for (int c = 0; c < 3; ++c) {
          const float v = inside ? noisy(y, x, c) : std::fmod(noisy(y, x, c) + 90.0f * (c + 1), 256.0f);
          rgb[0](y, x, c) = rgb[1](y, x, c) = std::round(std::clamp(v, 0.0f, 255.0f));
        }
      }
    rgb[1](0, 0, 0) += 0.5f;
    // Limits from tight to loose, so that some choices lie near them.
    for (double max_de = 8.0; max_de <= 60.0; max_de += 4.0) {
      const WispOptions opt{.min_thick = 3.0, .max_de = max_de, .dirt_px = 6.0, .passes = 3,
                            .sliver_de = 80.0, .blend_thick = 2.5, .keep_drawn = seed % 2 == 1};
      const core::Labels summed = remove_wisps(l, rgb[0], n, opt);
      moved += summed != l;
      EXPECT_EQ(summed, remove_wisps(l, rgb[1], n, opt)) << "seed " << seed << " limit " << max_de;
    }
  }
  EXPECT_GT(moved, 40);
}

TEST(WispFragments, MatchTheInkByInkFormOnBusyScenes) {
  // All inks are cut at once from one scan of the picture; each ink's fragments, their order and
  // everything the choice reads must be those of the ink taken alone on the whole picture: busy
  // scenes of few and many inks (where loose parts of different inks touch), with and without
  // dirt, thin and thick openings, a one-row strip.
  struct Case {
    int h, w, n;
    double min_thick, dirt_px;
  };
  core::Random rng(57);
  for (const Case& c : {Case{150, 170, 8, 3.0, 6.0}, Case{120, 90, 3, 2.0, 0.0},
                        Case{100, 130, 30, 4.0, 12.0}, Case{1, 300, 5, 2.0, 3.0},
                        Case{60, 60, 12, 6.0, 40.0}})
    for (int seed = 0; seed < 3; ++seed) {
      SCOPED_TRACE(::testing::Message() << c.h << "x" << c.w << " inks " << c.n << " seed "
                                        << seed);
      const core::Labels l = busy_scene(rng, c.h, c.w, c.n);
      const core::Image rgb = noisy_picture(rng, l, c.n);
      const double tail = 4.0 * c.min_thick * c.min_thick;
      const auto want = plain_fragments(l, rgb, c.n, c.min_thick, c.dirt_px, tail);
      const auto got = _wisp_fragments(l, rgb, c.n, c.min_thick, c.dirt_px, tail);
      ASSERT_EQ(got.size(), want.size());
      std::size_t count = 0;
      for (int k = 0; k < c.n; ++k) {
        EXPECT_TRUE(got[k] == want[k]) << "ink " << k;
        count += want[k].size();
      }
      if (c.h > 1) {
        EXPECT_GT(count, 0u);
      }
    }
}
