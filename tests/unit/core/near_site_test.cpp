#include "core/near_site.hpp"

#include <gtest/gtest.h>

#include "core/edt.hpp"
#include "raster_fixtures.hpp"

using namespace core;

// Within its reach the search finds the pixel of the whole transform, ties included, and
// nothing beyond it: random masks of every density (sparse ones leave pixels far from any
// site), every shape of the kit's fixtures and larger ones (whose inner pixels have their whole
// reach inside the mask, at every reach), reaches from the pixel alone up; told the masks'
// width, no width or another width.
TEST(NearSite, FindsTheTransformsPixelWithinReach) {
  Random rng(11);
  std::vector<std::pair<int, int>> shapes = rasterfix::shapes();
  shapes.push_back({40, 37});
  shapes.push_back({70, 72});
  for (auto [h, w] : shapes)
    for (double p : {0.0, 0.02, 0.1, 0.5, 1.0})
      for (int reach2 : {0, 1, 2, 5, 18, 100, 1024})
        for (const int width : {0, w, w + 1}) {
          const Mask m = rasterfix::random_mask(rng, h, w, p);
          const Grid<int32_t> all = edt_nearest_set(m);
          const NearSite near(reach2, width);
          SCOPED_TRACE(::testing::Message() << h << "x" << w << " p=" << p << " reach2=" << reach2
                                            << " width " << width);
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              const int32_t j = all(y, x);
              const long dy = j / w - y, dx = j % w - x;
              const int32_t want = j >= 0 && dy * dy + dx * dx <= reach2 ? j : -1;
              ASSERT_EQ(near.find(m, y, x), want) << y << "," << x;
            }
        }
}
