#include <gtest/gtest.h>

#include <functional>

#include "core/errors.hpp"
#include "fixtures.hpp"
#include "vexel_svg/tracer/cleanup_drawn.hpp"
#include "vexel_svg/tracer/cleanup_hairlines.hpp"
#include "vexel_svg/tracer/cleanup_halos.hpp"
#include "vexel_svg/tracer/cleanup_lines.hpp"
#include "vexel_svg/tracer/cleanup_masks.hpp"
#include "vexel_svg/tracer/cleanup_shading.hpp"
#include "vexel_svg/tracer/cleanup_specks.hpp"
#include "vexel_svg/tracer/cleanup_wisps.hpp"

using namespace vexel_svg::tracer;
using namespace cleanup_test;

// A picture or mask of another size than the label image is refused instead of being read
// outside its storage.
TEST(CleanupInputs, MismatchedPictureOrMaskRaisesValueError) {
  const core::Labels l = labels({"0001", "0121", "0001"});
  const core::Image small(2, 4, 3, 100.0f);
  const core::Mask wrong(3, 3, 1, 1);
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"refill", [&] { _refill(l, wrong); }},
      {"specks", [&] { remove_specks(l, 3, 2.0, &small, 3); }},
      {"lines", [&] { unify_lines(l, small, 3, 2.0, 10.0); }},
      {"wisps", [&] { remove_wisps(l, small, 3, 2.0, 10.0); }},
      {"hairlines", [&] { remove_hairlines(l, small, 3, 2.0); }},
      {"halos", [&] { remove_halos(l, small, 3, 2.0); }},
      {"shading picture", [&] { smooth_shading(l, small, 3, 2.0, 10.0); }},
      {"shading fixed", [&] {
         const core::Image rgb = paint(l, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
         smooth_shading(l, rgb, 3, 2.0, 10.0, 0.0, 0.0, 0.0, 1.0, &wrong);
       }},
      {"speck targets without candidates", [] { _speck_targets({{0, 0, 0}}, {{0, 0, 0}}, {}, {}, {0}); }},
      {"speck targets without a reference row",
       [] { _speck_targets({{0, 0, 0}}, {{0, 0, 0}}, {0, 4}, {0}, {1}); }},
  };
  for (const auto& [name, run] : cases) EXPECT_THROW(run(), core::ValueError) << name;
}
