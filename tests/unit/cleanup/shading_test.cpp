#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <tuple>

#include "core/filters.hpp"
#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/shading.hpp"
#include "vexel_svg/tracer/cleanup/shading_detail.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

namespace {

const std::array<float, 3> kA{100, 100, 100}, kB{104, 104, 104};

// Ink 0 in columns 0..5, ink 1 in columns 6..11, `h` rows, with a bump of ink 1 `depth` pixels
// deep into ink 0 at row h / 2. The border counts h + depth ink-1 pixels touching ink 0.
core::Labels bumped(int h, int depth) {
  std::vector<std::string> rows(h, "000000111111");
  for (int d = 0; d < depth; ++d) rows[h / 2][5 - d] = '1';
  return labels(rows, 3);
}

char bump(const core::Labels& l) { return static_cast<char>('0' + l(l.height() / 2, 5)); }

}  // namespace

TEST(SmoothShading, GateLeavesEveryLabel) {
  struct Case {
    int n_ink;
    double sigma, max_de, flat_de;
  };
  for (const Case& c : {Case{2, 0.05, 10.0, 0.0}, Case{1, 2.0, 10.0, 0.0}, Case{2, 2.0, 0.0, 20.0},
                        Case{2, -1.0, 10.0, 0.0}}) {
    core::Labels l = bumped(32, 1);
    const core::Image rgb = paint(l, {kA, kB});
    const core::Labels out = smooth_shading(
        std::move(l), rgb, c.n_ink,
        {.sigma = c.sigma, .max_de = c.max_de, .flat_de = c.flat_de, .flat_radius = 1.5});
    EXPECT_EQ(out, bumped(32, 1));
  }
}

TEST(SmoothShading, BorderOf32IsSmoothedAnd31IsNot) {
  for (int h : {31, 30}) {
    const core::Labels l = bumped(h, 1);
    const core::Labels out =
        smooth_shading(l, paint(l, {kA, kB}), 2, {.sigma = 2.0, .max_de = 10.0});
    EXPECT_EQ(bump(out), h == 31 ? '0' : '1') << h;
    // The straight part of the border stays where it is.
    EXPECT_EQ(text(out)[0], "000000111111");
  }
}

TEST(SmoothShading, FarInksAndThirdInksAreLeftAlone) {
  {
    // Inks far apart (no shade pair).
    const core::Labels l = bumped(32, 1);
    EXPECT_EQ(bump(smooth_shading(l, paint(l, {kA, {200, 40, 40}}), 2,
                                  {.sigma = 2.0, .max_de = 10.0})),
              '1');
  }
  {
    // An untraced pixel and a pixel of a far third ink in the pair's box never change.
    core::Labels l = bumped(32, 1);
    l(5, 5) = 3;
    l(25, 5) = 2;
    const core::Labels out = smooth_shading(l, paint(l, {kA, kB, {200, 40, 40}}), 3,
                                            {.sigma = 2.0, .max_de = 10.0});
    EXPECT_EQ(out(5, 5), 3);
    EXPECT_EQ(out(25, 5), 2);
    EXPECT_EQ(bump(out), '0');
  }
}

TEST(SmoothShading, FlatPixelsWithTheLargerThreshold) {
  struct Case {
    const char* name;
    std::array<float, 3> b;
    double flat_de, flat_radius;
    char want;
  };
  const Case cases[] = {
      // Inks about 3 dE apart against max_de 2: only the flat threshold can pair them.
      {"flat crossing", {108, 108, 108}, 10.0, 1.5, '0'},
      {"flat_de not above max_de", {108, 108, 108}, 2.0, 1.5, '1'},
      {"no flat radius", {108, 108, 108}, 10.0, 0.0, '1'},
      // A channel range of 30 across the border: its pixels are not flat.
      {"not flat at the border", {130, 130, 130}, 20.0, 1.5, '1'},
  };
  for (const Case& c : cases) {
    const core::Labels l = bumped(32, 1);
    const core::Labels out =
        smooth_shading(l, paint(l, {kA, c.b}), 2,
                       {.sigma = 2.0, .max_de = 2.0, .flat_de = c.flat_de,
                        .flat_radius = c.flat_radius});
    EXPECT_EQ(bump(out), c.want) << c.name;
  }
}

TEST(SmoothShading, SettledPixelsVoteAtTheSourceScale) {
  // A bump two pixels deep goes at sigma 2 but holds at sigma 1; settled, it votes with
  // FIXED_SIGMA * max(1, unit).
  const core::Labels l = bumped(32, 2);
  const core::Image rgb = paint(l, {kA, kB});
  core::Mask fixed(l.height(), l.width(), 1, 0);
  fixed(16, 4) = fixed(16, 5) = 1;
  EXPECT_EQ(bump(smooth_shading(l, rgb, 2, {.sigma = 2.0, .max_de = 10.0})), '0');
  EXPECT_EQ(bump(smooth_shading(l, rgb, 2, {.sigma = 2.0, .max_de = 10.0, .unit = 0.5}, &fixed)),
            '1');
  EXPECT_EQ(bump(smooth_shading(l, rgb, 2, {.sigma = 2.0, .max_de = 10.0, .unit = 2.0}, &fixed)),
            '0');
}

TEST(SmoothShading, DrawnDetailIsGivenBack) {
  // A dark one-pixel dot of ink 1 inside ink 0 away from the border: the vote swallows it, but
  // the picture shows it clearly apart from ink 0 around it.
  core::Labels l = bumped(32, 0);
  l(8, 2) = 1;
  core::Image rgb = paint(l, {kA, kB});
  set_rgb(rgb, 8, 2, {20, 20, 20});
  EXPECT_EQ(smooth_shading(l, rgb, 2, {.sigma = 2.0, .max_de = 10.0})(8, 2), 1);
  // Painted like ink 0, it is a labelling accident and goes.
  set_rgb(rgb, 8, 2, kA);
  EXPECT_EQ(smooth_shading(l, rgb, 2, {.sigma = 2.0, .max_de = 10.0})(8, 2), 0);
}

TEST(SmoothShading, VoteMatchesTheBlurOfTheWholeWindow) {
  // The vote blurs only where both inks lie within the kernel's reach; it must decide like
  // the two blurs over the whole window. Random rectangles of the two inks and of a third
  // value give long straight borders, corners, specks and pixels settled by either ink; the
  // windows run from thinner than the kernel to several kernels wide, off the picture's corner,
  // voted whole and in bands of rows.
  core::Random rng(11);
  const int oy = 3, ox = 5;
  for (auto [h, w] : {std::pair{1, 1}, {1, 40}, {37, 1}, {5, 9}, {23, 61}, {64, 48}, {90, 130}})
    for (double sigma : {0.7, 2.0, 5.0, 14.0}) {
      SCOPED_TRACE(::testing::Message() << h << "x" << w << " sigma=" << sigma);
      const core::Labels win = random_blocks(rng, h, w, 12, h, w, 3, h * w / 50);
      const core::Mask mi = cleanup_detail::equal_mask(win, 0), mj = cleanup_detail::equal_mask(win, 1);
      core::Mask where(h, w, 1, 0);
      for (std::size_t p = 0; p < where.size(); ++p)
        where[p] = (mi[p] || mj[p]) && rng.below(4) != 0 ? 1 : 0;
      core::Labels got(h + 2 * oy, w + 2 * ox, 1, 7);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) got(oy + y, ox + x) = win(y, x);
      core::Labels want = got;
      auto blur = [&](const core::Mask& m) {
        core::Grid<float> g(h, w, 1, 0.0f);
        for (std::size_t p = 0; p < g.size(); ++p) g[p] = m[p] ? 1.0f : 0.0f;
        return core::gaussian_filter(g, sigma, core::Border::Nearest);
      };
      const core::Grid<float> a = blur(mi), b = blur(mj);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (where(y, x)) want(oy + y, ox + x) = a(y, x) >= b(y, x) ? 0 : 1;
      // Whole and in bands of a few rows (each band starts its column counts anew).
      for (long long band_cells : {kVoteBandCells, 40LL}) {
        core::Labels voted = got;
        _shading_vote(voted, core::Box{oy, ox, oy + h, ox + w}, where, mi, mj, sigma, 0, 1,
                      band_cells);
        EXPECT_EQ(voted, want) << "bands of " << band_cells << " cells";
      }
    }
}

// The vote between inks 0 and 1 over the whole of `win`, in bands of each of `band_cells`
// cells: every pixel of either ink goes to the one whose blurred mask is larger (0 on a tie).
static void vote_matches_whole_blurs(const core::Labels& win, double sigma,
                                     std::initializer_list<long long> band_cells) {
  const int h = win.height(), w = win.width();
  const core::Mask mi = cleanup_detail::equal_mask(win, 0), mj = cleanup_detail::equal_mask(win, 1);
  core::Mask where(h, w, 1, 0);
  for (std::size_t p = 0; p < where.size(); ++p) where[p] = mi[p] || mj[p] ? 1 : 0;
  auto blur = [&](const core::Mask& m) {
    core::Grid<float> g(h, w, 1, 0.0f);
    for (std::size_t p = 0; p < g.size(); ++p) g[p] = m[p] ? 1.0f : 0.0f;
    return core::gaussian_filter(g, sigma, core::Border::Nearest);
  };
  const core::Grid<float> a = blur(mi), b = blur(mj);
  core::Labels want = win;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (where(y, x)) want(y, x) = a(y, x) >= b(y, x) ? 0 : 1;
  for (long long cells : band_cells) {
    core::Labels voted = win;
    _shading_vote(voted, core::Box{0, 0, h, w}, where, mi, mj, sigma, 0, 1, cells);
    EXPECT_EQ(voted, want) << "bands of " << cells << " cells";
  }
}

TEST(SmoothShading, VoteAmongManyInksMatchesTheBlurOfTheWholeWindow) {
  // Two inks among many, scattered in small blocks and specks: most columns within the
  // kernel's reach meet either ink in one short run or miss it in one short gap, some twice,
  // against the window's top or bottom row as well as inside it; in the tall window a wide
  // kernel meets either ink in many runs over more than one word of 64 rows.
  core::Random rng(47);
  for (auto [h, w, values] :
       {std::tuple{70, 50, 6}, {120, 90, 12}, {200, 60, 30}, {330, 40, 20}})
    for (double sigma : {2.0, 5.0, 14.0, 30.0}) {
      SCOPED_TRACE(::testing::Message() << h << "x" << w << " inks=" << values << " sigma=" << sigma);
      const core::Labels win =
          random_blocks(rng, h, w, h * w / 12, 9, 9, values, h * w / 20);
      vote_matches_whole_blurs(win, sigma, {kVoteBandCells, 500LL});
    }
}

TEST(SmoothShading, VoteOnNoiseMatchesTheBlurOfTheWholeWindow) {
  // Two inks scattered pixel by pixel among pixels of other values (one in `other_in`
  // pixels, or all but one in ten): the two blurs lie close together almost everywhere, so
  // most pixels are too close to call from the kernel's middle terms and take the full sums,
  // in long clusters, or (the two inks thinly spread) few pixels along long rows do; every
  // column changes value often and the bands start their counts from rows on both sides of a
  // word of 64 rows.
  core::Random rng(83);
  for (auto [h, w, other_in] : {std::tuple{70, 200, 40}, {150, 64, 40}, {260, 33, 40},
                                {90, 240, -10}, {200, 70, -10}})
    for (double sigma : {2.5, 14.0, 30.0}) {
      SCOPED_TRACE(::testing::Message() << h << "x" << w << " other " << other_in << " sigma=" << sigma);
      core::Labels win(h, w, 1, 0);
      for (std::size_t p = 0; p < win.size(); ++p) {
        const bool other = other_in > 0 ? rng.below(other_in) == 0 : rng.below(-other_in) != 0;
        win[p] = other ? 2 + static_cast<int32_t>(rng.below(3)) : static_cast<int32_t>(rng.below(2));
      }
      vote_matches_whole_blurs(win, sigma, {kVoteBandCells, 7LL * w, 64LL * w + 5});
    }
}

TEST(SmoothShading, VoteWithinReachMatchesTheWholeWindow) {
  // Given a reach, the vote visits only the zone within it of both inks' boxes; pixels moved
  // by an earlier vote inside the zone go back or stay like the vote over the whole window
  // decides. Ink 1 is kept to a small rectangle (so the zone is a part of the window), at a
  // side, a corner or in the middle; some of the zone's pixels of either ink hold the other.
  core::Random rng(29);
  auto below = [&](int n) { return static_cast<int>(rng.below(n)); };
  for (auto [h, w] : {std::pair{1, 60}, {40, 1}, {30, 45}, {80, 120}, {150, 90}})
    for (double sigma : {0.7, 2.0, 5.0, 14.0}) {
      SCOPED_TRACE(::testing::Message() << h << "x" << w << " sigma=" << sigma);
      const int r = core::gaussian_radius(sigma);
      core::Labels win = random_blocks(rng, h, w, 12, h, w, 3, h * w / 50);
      const int ry0 = below(h), rx0 = below(w);
      const core::Box keep{ry0, rx0, std::min(h, ry0 + 1 + below(std::max(1, h / 4))),
                           std::min(w, rx0 + 1 + below(std::max(1, w / 4)))};
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (win(y, x) == 1 && !(y >= keep.y0 && y < keep.y1 && x >= keep.x0 && x < keep.x1))
            win(y, x) = 2;
      const core::Mask mi = cleanup_detail::equal_mask(win, 0), mj = cleanup_detail::equal_mask(win, 1);
      core::Mask where(h, w, 1, 0);
      for (std::size_t p = 0; p < where.size(); ++p)
        where[p] = (mi[p] || mj[p]) && rng.below(4) != 0 ? 1 : 0;
      for (int reach : {0, r + 4, 3 * r + 10}) {
        // The zone: both inks' boxes grown by max(reach, r).
        const int m = std::max(reach, r);
        core::Box bi{h, w, 0, 0}, bj{h, w, 0, 0};
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            core::Box* b = mi(y, x) ? &bi : mj(y, x) ? &bj : nullptr;
            if (b) *b = core::Box{std::min(b->y0, y), std::min(b->x0, x), std::max(b->y1, y + 1),
                                  std::max(b->x1, x + 1)};
          }
        core::Labels got = win;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const bool in_zone = !bi.empty() && !bj.empty() && y >= std::max(bi.y0, bj.y0) - m && y < std::min(bi.y1, bj.y1) + m &&
                                 x >= std::max(bi.x0, bj.x0) - m && x < std::min(bi.x1, bj.x1) + m;
            if (in_zone && (mi(y, x) || mj(y, x)) && rng.below(3) == 0) got(y, x) = mi(y, x) ? 1 : 0;
          }
        core::Labels want = got;
        _shading_vote(want, core::Box{0, 0, h, w}, where, mi, mj, sigma, 0, 1);
        for (long long band_cells : {kVoteBandCells, 40LL}) {
          core::Labels voted = got;
          _shading_vote(voted, core::Box{0, 0, h, w}, where, mi, mj, sigma, 0, 1, band_cells, reach);
          EXPECT_EQ(voted, want) << "reach " << reach << ", bands of " << band_cells << " cells";
        }
      }
    }
}

TEST(SmoothShading, FlatTestOnOneWindowMatchesTheWholePictureMask) {
  // Whether a pixel is flat is worked out on its own window for a picture of finite numbers,
  // and from the local range of the whole picture otherwise: a NaN far from the pair (in a
  // strip of a third ink whose colour it spoils, so that ink takes no part) must change
  // nothing. Noisy blocks make some of the pair's pixels flat and some not. With three inks a
  // shade apart, three pairs ask about the same pixels one after the other.
  core::Random rng(23);
  int changed = 0;
  for (int rep = 0; rep < 16; ++rep) {
    const int h = 40, w = 60, near = rep < 8 ? 2 : 3;
    core::Labels l = random_blocks(rng, h, w, 10, 20, 20, near, 30);
    for (int y = 0; y < h; ++y)
      for (int x = 52; x < w; ++x) l(y, x) = 3;
    core::Image rgb = paint(l, {kA, {108, 108, 108}, {116, 116, 116}, {200, 40, 40}});
    for (int n = 0; n < 4; ++n) {
      const int y0 = static_cast<int>(rng.below(h - 8)), x0 = static_cast<int>(rng.below(44));
      for (int y = y0; y < y0 + 8; ++y)
        for (int x = x0; x < x0 + 8; ++x)
          for (int c = 0; c < 3; ++c) rgb(y, x, c) += static_cast<float>(rng.below(20));
    }
    const ShadingParams flat{.sigma = 2.0, .max_de = 2.0, .flat_de = 10.0, .flat_radius = 1.5};
    const core::Labels finite = smooth_shading(l, rgb, 4, flat);
    changed += text(finite) != text(l) ? 1 : 0;
    rgb(20, w - 1, 1) = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(text(smooth_shading(l, rgb, 4, flat)), text(finite)) << "rep " << rep;
  }
  EXPECT_GE(changed, 8);  // the pairs are smoothed in most pictures
}
