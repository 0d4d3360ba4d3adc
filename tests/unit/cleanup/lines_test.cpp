/*
 * Checks on small drawn pictures and on seeded random ones that unify_lines relabels touching thin
 * strokes of two close inks to one ink, and that thin_part yields the mask pixels an opening
 * clears. The drawn cases go through labels, paint and unify_lines, and text turns the result back
 * into rows to compare. The random cases compare against slower, simpler forms: _open over the
 * whole mask for thin_part, and unify_plain for unify_lines. unify_plain itself calls thin_part,
 * so its verdict rests on the ThinPart test holding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "core/morphology.hpp"
#include "core/random.hpp"
#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/lines.hpp"
#include "vexel_svg/tracer/cleanup/masks_detail.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

namespace {

// Inks 0 and 1 are a shade apart (about 3 dE), ink 2 is a far background, ink 3 near both.
const std::vector<std::array<float, 3>> kInks = {
    {100, 100, 100}, {104, 100, 100}, {250, 250, 250}, {108, 100, 100}};

// The picture is painted from the labels, so each ink has exactly its kInks colour and the
// distances between inks are the same in every case. The default limit of 10 admits the near inks
// and keeps ink 2 out.
core::Labels run(const std::vector<std::string>& rows, double max_thick, double max_de = 10.0,
                 int n_ink = 4) {
  const core::Labels l = labels(rows);
  return unify_lines(l, paint(l, kInks), n_ink, max_thick, max_de);
}

}  // namespace

// Each case closes the pass by one setting alone: no distance allowed, zero or negative thickness,
// or a single ink, which has no partner. With all of them open the middle row would change, since
// two against two is a tie and gives 0000.
TEST(UnifyLines, GateLeavesEveryLabel) {
  struct Case {
    int n_ink;
    double max_thick, max_de;
  };
  for (const Case& c : {Case{4, 2.0, 0.0}, Case{4, 0.0, 10.0}, Case{1, 2.0, 10.0}, Case{4, -1.0, 10.0}}) {
    core::Labels l = labels({"2222", "0011", "2222"});
    const core::Image rgb = paint(l, kInks);
    // The picture has to be painted before this call, because the labels are moved into it.
    const core::Labels out = unify_lines(std::move(l), rgb, c.n_ink, c.max_thick, c.max_de);
    EXPECT_EQ(text(out), (std::vector<std::string>{"2222", "0011", "2222"}));
  }
}

// Only thin pixels are counted and moved. In the case with a body, the 5 x 5 block of ink 1
// survives the opening, so its arm counts 5 pixels against the 6 of ink 0; the arm turns to 0 and
// the block stays.
TEST(UnifyLines, ThinComponentGoesToTheInkHoldingMore) {
  struct Case {
    const char* name;
    std::vector<std::string> in;
    double max_thick;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"six against four", {"22222222222222", "22000000111122", "22222222222222"}, 2.0,
       {"22222222222222", "22000000000022", "22222222222222"}},
      {"equal counts go to the lower ink", {"222222222222", "220000011111", "222222222222"}, 2.0,
       {"222222222222", "220000000000", "222222222222"}},
      {"touching at a corner", {"2222222222", "2000222222", "2222111222", "2222222222"}, 2.0,
       {"2222222222", "2000222222", "2222000222", "2222222222"}},
      {"not touching", {"2222222222", "2000211122", "2222222222"}, 2.0,
       {"2222222222", "2000211122", "2222222222"}},
      {"body of the other ink stays",
       {"222222222222222222", "222222222222211111", "222222222222211111",
        "220000001111111111", "222222222222211111", "222222222222211111"},
       3.0,
       {"222222222222222222", "222222222222211111", "222222222222211111",
        "220000000000011111", "222222222222211111", "222222222222211111"}},
      // Three near inks, pairs in ascending distance: (0,1) takes ink 1, (1,3) finds no ink 1,
      // (0,3) takes ink 3.
      {"three inks pair by pair", {"2222222222222222", "2000000111333322", "2222222222222222"},
       2.0, {"2222222222222222", "2000000000000022", "2222222222222222"}},
  };
  for (const Case& c : cases) EXPECT_EQ(text(run(c.in, c.max_thick)), c.want) << c.name;
}

TEST(UnifyLines, PairsMustBeStrictlyCloserThanTheLimit) {
  using cleanup_detail::lab_distance;
  const double d = cleanup_detail::lab_distance(srgb_to_lab(kInks[0]), srgb_to_lab(kInks[1]));
  const std::vector<std::string> in = {"22222222222222", "22000000111122", "22222222222222"};
  // A limit equal to the distance itself must shut the pair out; the slightly larger one below
  // lets it in, and six pixels against four go to ink 0.
  EXPECT_EQ(text(run(in, 2.0, d, 3))[1], "22000000111122");
  EXPECT_EQ(text(run(in, 2.0, d * 1.0001, 3))[1], "22000000000022");
}

TEST(UnifyLines, UntracedPixelsNeverChange) {
  // The dots carry label 4, equal to n_ink and so outside the inks 0 to 3 that can form pairs. The
  // four 0s still win over the two 1s beside them.
  const core::Labels l = labels({"..........", ".000011...", ".........."}, 4);
  const core::Labels out = unify_lines(l, paint(l, kInks), 4, 2.0, 10.0);
  EXPECT_EQ(text(out, 4), (std::vector<std::string>{"..........", ".000000...", ".........."}));
}

TEST(ThinPart, MatchesTheWholeOpening) {
  // Discs, bars and sprinkled pixels on masks up to a few tiles across, some starting full, and
  // elements from a single pixel to a disk reaching past a whole tile, a flat rectangle and one
  // without its centre.
  core::Mask holed(3, 5, 1, 1);
  // Without its centre the element can fit around a pixel that is itself clear, so a fit at a
  // pixel does not imply that the pixel is set.
  holed(1, 2) = 0;
  const core::Mask elements[] = {core::disk(0.0), core::disk(1.0), core::disk(5.0),
                                 core::disk(70.0), core::Mask(3, 7, 1, 1), holed};
  core::Random rng(11);
  for (auto [h, w] : {std::pair{1, 1}, {1, 150}, {150, 1}, {64, 64}, {65, 129}, {200, 170}})
    for (int start : {0, 1})
      for (const core::Mask& el : elements) {
        core::Mask m(h, w, 1, static_cast<uint8_t>(start));
        for (int b = 0; b < 12; ++b) {
          const int cy = static_cast<int>(rng.below(h)), cx = static_cast<int>(rng.below(w));
          // Two shapes in three set pixels and the rest clear them, so later shapes also cut holes
          // and notches into earlier ones.
          const int r = static_cast<int>(rng.below(60)), v = rng.below(3) ? 1 : 0;
          const bool bar = rng.below(2);
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              const int dy = y - cy, dx = x - cx;
              // A bar reaches r / 8 rows to either side in whole numbers: r = 59 gives 15 rows by
              // 119 columns, and any r below 8 a single row.
              if (bar ? std::abs(dy) <= r / 8 && std::abs(dx) <= r : dy * dy + dx * dx <= r * r)
                m(y, x) = static_cast<uint8_t>(v);
            }
        }
        for (int q = 0; q < h * w / 40; ++q) m[rng.below(m.size())] ^= 1;
        SCOPED_TRACE(::testing::Message() << h << "x" << w << " start " << start << " element "
                                          << el.height() << "x" << el.width());
        const core::Mask opened = _open(m, el);
        core::Mask want(h, w, 1, 0);
        for (std::size_t p = 0; p < m.size(); ++p) want[p] = m[p] && !opened[p];
        EXPECT_EQ(thin_part(m, el), want);
      }
}

namespace {

// The plain form of unify_lines: both inks' thin masks taken anew over the whole picture for
// every pair, their components labelled at once.
core::Labels unify_plain(core::Labels lbl, int n_ink, double max_thick, double max_de) {
  // Colours come from kInks and not from a picture, so the result is comparable only for pictures
  // painted with kInks, and n_ink may not exceed its four entries.
  std::vector<std::array<double, 3>> lab(n_ink);
  for (int k = 0; k < n_ink; ++k) {
    const auto l = cleanup_detail::lab_of({kInks[k][0], kInks[k][1], kInks[k][2]});
    lab[k] = {l[0], l[1], l[2]};
  }
  // Sorting the tuples puts the closest pair first and settles equal distances by the lower ink
  // numbers. The order matters because each pair works on the labels left by the pairs before it.
  std::vector<std::tuple<double, int, int>> pairs;
  for (int i = 0; i < n_ink; ++i)
    for (int j = i + 1; j < n_ink; ++j) {
      // Presence is judged once, on the input. An ink that an earlier pair has used up keeps its
      // later pairs, but its mask is then empty and they change nothing.
      const bool present_i = std::count(lbl.begin(), lbl.end(), i) > 0;
      const bool present_j = std::count(lbl.begin(), lbl.end(), j) > 0;
      const double d = cleanup_detail::lab_distance(lab[i], lab[j]);
      if (present_i && present_j && d < max_de) pairs.emplace_back(d, i, j);
    }
  std::sort(pairs.begin(), pairs.end());
  // The radius is half the thickness but at least 1: a max_thick of 2 gives 1, and 5 gives 2.5.
  // Zero or less would also give 1, so this form has no thickness gate and needs a positive value.
  const core::Mask dk = core::disk(std::max(1.0, max_thick / 2.0));
  for (const auto& [d, i, j] : pairs) {
    (void)d;
    core::Mask mi(lbl.height(), lbl.width()), mj(lbl.height(), lbl.width());
    for (std::size_t p = 0; p < lbl.size(); ++p) mi[p] = lbl[p] == i, mj[p] = lbl[p] == j;
    const core::Mask ti = thin_part(mi, dk), tj = thin_part(mj, dk);
    core::Mask both(lbl.height(), lbl.width());
    for (std::size_t p = 0; p < lbl.size(); ++p) both[p] = ti[p] || tj[p];
    // Eight neighbours, so strokes that touch only at a corner form one component.
    const core::Components c = core::label(both, 8);
    // Component numbers start at 1; slot 0 takes the background, where both thin masks are clear.
    std::vector<int64_t> ni(c.n + 1, 0), nj(c.n + 1, 0);
    for (std::size_t p = 0; p < lbl.size(); ++p) ni[c.labels[p]] += ti[p], nj[c.labels[p]] += tj[p];
    for (std::size_t p = 0; p < lbl.size(); ++p) {
      const int r = c.labels[p];
      // A component holding only one of the two inks has nothing to unify and keeps its label.
      if (r == 0 || ni[r] == 0 || nj[r] == 0) continue;
      // A tie goes to i, the lower ink, since pairs are built with i < j.
      lbl[p] = ni[r] >= nj[r] ? i : j;
    }
  }
  return lbl;
}

}  // namespace

TEST(UnifyLines, MatchesThePlainFormOnRandomPictures) {
  // Thin bars and blocks of three near inks over a far one, a few tiles across, so that pairs
  // after the first read thin masks kept up to date where pixels moved.
  core::Random rng(5);
  int changed = 0;
  for (int t = 0; t < 12; ++t) {
    const int h = 60 + static_cast<int>(rng.below(150)), w = 60 + static_cast<int>(rng.below(150));
    const core::Labels l = random_blocks(rng, h, w, 60, 3 + t, 40, 4, h * w / 50);
    // Runs through 2, 3, 4 and 5, so the disk radius varies from 1 to 2.5 in steps of a half.
    const double max_thick = 2.0 + t % 4;
    SCOPED_TRACE(::testing::Message() << "case " << t);
    const core::Labels got = unify_lines(l, paint(l, kInks), 4, max_thick, 10.0);
    EXPECT_EQ(got, unify_plain(l, 4, max_thick, 10.0));
    // Counts pictures, not pixels. At least 7 of the 12 must change, or the comparison could pass
    // with both forms returning their input.
    changed += !(got == l);
  }
  EXPECT_GT(changed, 6);  // the cases do move pixels
}
