/*
 * Runs seven label-cleaning passes through one table of adapters with a common signature, so the
 * same checks cover each of them. One test feeds them tiny and empty pictures and bounds the
 * labels that come back; the other expects a throw when image and labels differ in size. A pass
 * that rewrites labels may do so here, since only size, label range and untraced pixels are
 * checked.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "core/errors.hpp"
#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup/blend.hpp"
#include "vexel_svg/tracer/cleanup/dots.hpp"
#include "vexel_svg/tracer/cleanup/flicker.hpp"
#include "vexel_svg/tracer/cleanup/near.hpp"
#include "vexel_svg/tracer/cleanup/outlines.hpp"
#include "vexel_svg/tracer/cleanup/smooth.hpp"
#include "vexel_svg/tracer/cleanup/soft.hpp"
#include "vexel_svg/tracer/cleanup/splitfill.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

namespace {

using Pass = std::function<core::Labels(core::Labels, const core::Image&)>;

// Every merging pass switched on, with three inks.
const std::pair<const char*, Pass> kPasses[] = {
    {"merge_near_inks", [](core::Labels l, const core::Image& rgb) {
       return merge_near_inks(std::move(l), rgb, 3, 50.0);
     }},
    {"split_blend_bands", [](core::Labels l, const core::Image& rgb) {
       return split_blend_bands(std::move(l), rgb, 3, 4.0);
     }},
    {"merge_flicker", [](core::Labels l, const core::Image& rgb) {
       return merge_flicker(std::move(l), rgb, 3, 50.0, 1.0);
     }},
    {"merge_soft_borders", [](core::Labels l, const core::Image& rgb) {
       // A soft share of 0 would switch this pass off. The last argument is the shortest border
       // that counts, in samples; 1 lets even the borders of these tiny pictures qualify.
       return merge_soft_borders(std::move(l), rgb, 3, 2.0, 0.5, 50.0, 1.0);
     }},
    {"even_outlines", [](core::Labels l, const core::Image& rgb) {
       return even_outlines(std::move(l), rgb, 3, 4.0, 2.0, 1.0);
     }},
    {"join_split_fills", [](core::Labels l, const core::Image& rgb) {
       return join_split_fills(std::move(l), rgb, 3, 50.0, 1.0);
     }},
    {"join_dot_inks", [](core::Labels l, const core::Image& rgb) {
       return join_dot_inks(std::move(l), rgb, 3, 150.0);
     }},
};

}  // namespace

TEST(MergePasses, TinyAndEmptyPicturesPassThrough) {
  // From 0 x 0 through one pixel, one row and one column to 2 x 2, whose last pixel is untraced:
  // label 3, equal to the ink count.
  const core::Labels cases[] = {core::Labels(0, 0), labels({"0"}), labels({"0122110"}),
                                labels({"0", "1", "2"}), labels({"01", "2."}, 3)};
  for (const auto& [name, pass] : kPasses)
    for (const core::Labels& l : cases) {
      // Neighbouring inks lie only 2 grey levels apart, well within the colour limits of 50, so
      // merging is possible and the output can't simply be compared with the input.
      const core::Image rgb = paint(l, {{10, 10, 10}, {12, 12, 12}, {14, 14, 14}});
      // The pass takes its labels by value, so l stays intact for the comparisons below.
      const core::Labels out = pass(l, rgb);
      EXPECT_EQ(out.height(), l.height()) << name;
      EXPECT_EQ(out.width(), l.width()) << name;
      for (std::size_t p = 0; p < out.size(); ++p) {
        EXPECT_GE(out[p], 0) << name;
        EXPECT_LE(out[p], 3) << name;
        if (l[p] == 3) {
          EXPECT_EQ(out[p], 3) << name << ": untraced pixels stay";
        }
      }
    }
  // Called apart from the table because it takes no image.
  EXPECT_EQ(smooth_labels(core::Labels(0, 0), 3, 2.0).size(), 0u);
}

TEST(MergePasses, APictureOfAnotherSizeIsRefused) {
  const core::Labels l = labels({"0011", "0011", "2222"});
  // Two rows against the labels' three, with equal widths: a wrong height alone must be refused.
  const core::Image small(2, 4, 3);
  for (const auto& [name, pass] : kPasses) {
    EXPECT_THROW(pass(l, small), core::ValueError) << name;
  }
}
