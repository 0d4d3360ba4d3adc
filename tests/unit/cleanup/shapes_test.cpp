/*
 * Drives the cleanup passes through tables that pair a printable name with a closure, one table
 * per test. The first test expects each closure to throw core::ValueError; the second expects
 * labels to come back equal to the input. The closures capture the test's locals by reference, so
 * they have to run inside the test that builds them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/errors.hpp"
#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup/drawn_detail.hpp"
#include "vexel_svg/tracer/cleanup/hairlines.hpp"
#include "vexel_svg/tracer/cleanup/halos.hpp"
#include "vexel_svg/tracer/cleanup/lines.hpp"
#include "vexel_svg/tracer/cleanup/masks_detail.hpp"
#include "vexel_svg/tracer/cleanup/shading.hpp"
#include "vexel_svg/tracer/cleanup/specks.hpp"
#include "vexel_svg/tracer/cleanup/specks_detail.hpp"
#include "vexel_svg/tracer/cleanup/wisps.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

// A picture or mask of another size than the label image is refused instead of being read
// outside its storage.
TEST(CleanupInputs, MismatchedPictureOrMaskRaisesValueError) {
  const core::Labels l = labels({"0001", "0121", "0001"});
  // One row short but of the right width, whereas the mask below has the right height and is one
  // column short, so both dimensions get tested.
  const core::Image small(2, 4, 3, 100.0f);
  const core::Mask wrong(3, 3, 1, 1);
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"refill", [&] { _refill(l, wrong); }},
      {"specks", [&] { remove_specks(l, 3, 2.0, &small, 3); }},
      {"lines", [&] { unify_lines(l, small, 3, 2.0, 10.0); }},
      {"wisps", [&] { remove_wisps(l, small, 3, {.min_thick = 2.0, .max_de = 10.0}); }},
      {"hairlines", [&] { remove_hairlines(l, small, 3, 2.0); }},
      {"halos", [&] { remove_halos(l, small, 3, 2.0); }},
      {"shading picture", [&] { smooth_shading(l, small, 3, {.sigma = 2.0, .max_de = 10.0}); }},
      {"shading fixed", [&] {
         // Painted from l, so the picture fits and only the 3 x 3 mask can cause the throw.
         const core::Image rgb = paint(l, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
         smooth_shading(l, rgb, 3, {.sigma = 2.0, .max_de = 10.0}, &wrong);
       }},
      {"speck targets without candidates", [] { _speck_targets({{0, 0, 0}}, {{0, 0, 0}}, {}, {}, {0}); }},
      {"speck targets without a reference row",
       [] { _speck_targets({{0, 0, 0}}, {{0, 0, 0}}, {0, 4}, {0}, {1}); }},
  };
  for (const auto& [name, run] : cases) EXPECT_THROW(run(), core::ValueError) << name;
}

// A threshold that is not a number switches a pass off like 0.
TEST(CleanupInputs, NotANumberThresholdSwitchesThePassOff) {
  // Every ordered comparison with NaN is false, so a gate written as "threshold <= 0" would let it
  // through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Holds something to remove: at a noise of 2, for example, the lone 1 in the second row would be
  // a speck.
  const core::Labels in = labels({"0000000", "0001000", "0022200", "0000000", "1111111"});
  const core::Image rgb = paint(in, {{240, 240, 240}, {10, 10, 10}, {120, 120, 120}});
  const std::pair<const char*, std::function<core::Labels(core::Labels)>> cases[] = {
      {"specks", [&](core::Labels l) { return remove_specks(std::move(l), 3, nan, &rgb, 3); }},
      {"lines", [&](core::Labels l) { return unify_lines(std::move(l), rgb, 3, nan, 10.0); }},
      {"wisps",
       [&](core::Labels l) {
         // Only min_thick is NaN; max_de stays usable, so it cannot be what stops the pass.
         return remove_wisps(std::move(l), rgb, 3, {.min_thick = nan, .max_de = 10.0});
       }},
      {"hairlines", [&](core::Labels l) { return remove_hairlines(std::move(l), rgb, 3, nan); }},
      {"halos", [&](core::Labels l) { return remove_halos(std::move(l), rgb, 3, nan); }},
      {"shading", [&](core::Labels l) { return smooth_shading(std::move(l), rgb, 3, {.sigma = nan, .max_de = 10.0}); }},
  };
  for (const auto& [name, run] : cases) {
    // A fresh copy per case, since the run consumes it and the comparison still needs the input.
    core::Labels l = in;
    const core::Labels out = run(std::move(l));
    EXPECT_EQ(out, in) << name;
  }
}
