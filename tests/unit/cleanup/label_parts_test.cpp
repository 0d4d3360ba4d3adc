// The one-scan labelling of every label against one labelling per label.
#include <gtest/gtest.h>

#include "core/random.hpp"
#include "vexel_svg/tracer/cleanup_kit.hpp"

namespace {
using namespace vexel_svg::tracer::cleanup_detail;

TEST(LabelParts, MatchOneLabellingPerLabel) {
  core::Random rng(5);
  // Few labels on small pictures give snakes, rings and diagonal touches; values outside
  // 0 .. n_labels-1 (here -1 and n_labels) belong to no part.
  for (auto [h, w] : {std::pair{1, 9}, {9, 1}, {6, 7}, {17, 23}, {40, 31}})
    for (int n_labels : {1, 2, 3, 5}) {
      core::Labels lbl(h, w);
      for (auto& v : lbl) v = static_cast<int32_t>(rng.below(n_labels + 2)) - 1;
      SCOPED_TRACE(::testing::Message() << h << "x" << w << " labels=" << n_labels);
      const LabelParts parts = label_parts(lbl, n_labels);
      std::vector<int> next(n_labels, 0);  // parts of each label seen so far
      std::vector<Components> per;
      for (int k = 0; k < n_labels; ++k) per.push_back(label8(equal_mask(lbl, k)));
      int total = 0;
      for (int k = 0; k < n_labels; ++k) total += per[k].n;
      ASSERT_EQ(parts.comp.n, total);
      for (int g = 1; g <= parts.comp.n; ++g) {
        const int k = parts.value[g];
        ASSERT_TRUE(k >= 0 && k < n_labels);
        const int own = ++next[k];
        EXPECT_EQ(parts.comp.counts[g], per[k].counts[own]);
        EXPECT_EQ(parts.comp.boxes[g], per[k].boxes[own]);
        for (std::size_t p = 0; p < lbl.size(); ++p)
          ASSERT_EQ(parts.comp.labels[p] == g, per[k].labels[p] == own);
      }
    }
}
}  // namespace
