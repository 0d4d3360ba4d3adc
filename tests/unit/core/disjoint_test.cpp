#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "core/disjoint.hpp"

using core::DisjointSets;

namespace {

// Which numbers share a set, as answered by find: same[i][j].
std::vector<std::vector<bool>> sharing(DisjointSets& s) {
  const int n = static_cast<int>(s.size());
  std::vector<std::vector<bool>> same(n, std::vector<bool>(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) same[i][j] = s.find(i) == s.find(j);
  return same;
}

TEST(DisjointSets, JoinsAreTransitiveAndReportNewness) {
  DisjointSets s(6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.find(i), i);
  EXPECT_TRUE(s.join_into(0, 1));
  EXPECT_TRUE(s.join_into(2, 3));
  EXPECT_TRUE(s.join_into(1, 3));
  EXPECT_FALSE(s.join_into(0, 2));  // already one set through 1 and 3
  EXPECT_FALSE(s.join_into(4, 4));
  const auto same = sharing(s);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_EQ(same[i][j], (i < 4 && j < 4) || i == j) << i << j;
}

TEST(DisjointSets, RepresentativeFollowsTheJoinRule) {
  // join_into keeps the first argument's representative; join_lower the smaller one, whatever
  // the order of the calls. A long chain checks that shortening paths keeps the answers.
  struct Case {
    std::vector<std::pair<int, int>> joins;
    bool lower;
    std::vector<int> rep;  // find(i) for every i afterwards
  };
  const Case cases[] = {
      {{{3, 1}, {1, 0}}, false, {3, 3, 2, 3, 4}},
      {{{3, 1}, {1, 0}}, true, {0, 0, 2, 0, 4}},
      {{{4, 3}, {3, 2}, {2, 1}, {1, 0}}, false, {4, 4, 4, 4, 4}},
      {{{4, 3}, {3, 2}, {2, 1}, {1, 0}}, true, {0, 0, 0, 0, 0}},
      {{{2, 4}, {0, 4}}, true, {0, 1, 0, 3, 0}},
  };
  for (const Case& c : cases) {
    DisjointSets s(5);
    for (auto [a, b] : c.joins) c.lower ? s.join_lower(a, b) : s.join_into(a, b);
    for (int round = 0; round < 2; ++round)  // the second round walks the shortened paths
      for (int i = 0; i < 5; ++i) EXPECT_EQ(s.find(i), c.rep[i]) << i << " lower " << c.lower;
  }
}

TEST(DisjointSets, AddGrowsWithSingletons) {
  DisjointSets s;
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.add(), 0);
  EXPECT_EQ(s.add(), 1);
  s.join_lower(1, 0);
  EXPECT_EQ(s.add(), 2);
  EXPECT_EQ(s.find(1), 0);
  EXPECT_EQ(s.find(2), 2);
  EXPECT_EQ(s.size(), 3u);
}

}  // namespace
