#include "core/whole.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// One odd value at every position of runs of several lengths (the test goes four at a time,
// then one at a time for the rest): whole numbers within the bound pass, anything else fails.
TEST(WholeNumbers, OneValueDecides) {
  const float big = 65536.0f, nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float v;
    bool whole;
  };
  for (const Case& c : {Case{0.0f, true}, {-0.0f, true}, {255.0f, true}, {-7.0f, true},
                        {65536.0f, true}, {-65536.0f, true}, {65537.0f, false}, {-65540.0f, false},
                        {0.5f, false}, {254.99998f, false}, {1e-30f, false}, {nan, false},
                        {inf, false}, {-inf, false}, {3e9f, false}})
    for (std::size_t n : {1u, 3u, 4u, 5u, 9u, 16u})
      for (std::size_t at = 0; at < n; ++at) {
        std::vector<float> p(n, 12.0f);
        p[at] = c.v;
        EXPECT_EQ(core::whole_numbers(p.data(), n, big), c.whole)
            << c.v << " at " << at << " of " << n;
      }
  EXPECT_TRUE(core::whole_numbers(nullptr, 0, 1.0f));
}

}  // namespace
