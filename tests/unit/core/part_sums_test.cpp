#include "core/part_sums.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/random.hpp"
#include "core/threads.hpp"

using namespace core;

namespace {

// The plain form: one raster scan adding every taken pixel to its part's running sums.
PartSums plain_sums(const Grid<int32_t>& parts, int n, const float* px, const uint8_t* only,
                    const std::vector<uint8_t>* every_px) {
  PartSums out{std::vector<std::array<double, 3>>(n + 1, {0.0, 0.0, 0.0}), std::vector<double>(n + 1, 0.0)};
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const int c = parts[p];
    if (c < 1 || c > n) continue;
    if (only && !(every_px && (*every_px)[c]) && !only[p]) continue;
    for (int k = 0; k < 3; ++k) out.sum[c][k] += px[3 * p + k];
    out.cnt[c] += 1.0;
  }
  return out;
}

}  // namespace

// Random part images (long runs of one part, scattered others, values outside 1..n) and values
// whose sums round differently in another order, with and without a sample mask, on pictures of
// one band and of many, with one thread and several: the same sums, bit for bit.
TEST(PartSums, SameAsOneRasterScan) {
  struct Case { int h, w, n, threads; bool masked; };
  const Case cases[] = {{1, 1, 1, 1, false}, {1, 700, 5, 4, true},   {700, 1, 5, 4, false},
                        {300, 500, 40, 7, true}, {600, 600, 3, 15, false}, {257, 1031, 900, 3, true}};
  Random rng(21);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.h << "x" << c.w << " n=" << c.n);
    set_thread_budget(c.threads);
    Grid<int32_t> parts(c.h, c.w);
    int cur = 1;
    for (auto& v : parts) {
      if (rng.uniform() < 0.05) cur = static_cast<int>(rng.below(c.n + 2));  // 0 and n+1 too
      v = rng.uniform() < 0.02 ? static_cast<int>(rng.below(c.n + 1)) : cur;
    }
    std::vector<float> px(parts.size() * 3);
    for (float& v : px) v = static_cast<float>(rng.uniform() * 255.0) + 1e-3f;
    std::vector<uint8_t> only(parts.size()), every(c.n + 1);
    for (auto& v : only) v = rng.uniform() < 0.7;
    for (auto& v : every) v = rng.uniform() < 0.3;
    const uint8_t* m = c.masked ? only.data() : nullptr;
    const PartSums got = part_sums(parts, c.n, px.data(), m, &every);
    const PartSums want = plain_sums(parts, c.n, px.data(), m, &every);
    EXPECT_EQ(got.sum, want.sum);
    EXPECT_EQ(got.cnt, want.cnt);
  }
  set_thread_budget(0);
  const PartSums none = part_sums(Grid<int32_t>(3, 3), 0, nullptr);
  EXPECT_EQ(none.sum.size(), 1u);
}
