// The free memory that one pool's conversions share, with a free-memory figure of the test's
// own.
#include "vexel_svg/batch/memory_budget.hpp"

#include <gtest/gtest.h>

#include <vector>

using vexel_svg::batch::MemoryBudget;
using Verdict = MemoryBudget::Verdict;

namespace {

struct FakeFree {
  std::optional<std::uint64_t> bytes = 1000;
  int asked = 0;
  MemoryBudget::FreeMemory source() {
    return [this] {
      ++asked;
      return bytes;
    };
  }
};

}  // namespace

// Needs are held together against one figure: a conversion starts only in what the running ones
// leave, one more than the whole figure never starts, and what a finished one held is free again.
TEST(MemoryBudget, RunningConversionsShareOneFigure) {
  FakeFree free;
  MemoryBudget budget(free.source());
  std::vector<MemoryBudget::Share> shares(8);
  const struct {
    std::uint64_t need;
    Verdict verdict;
    std::uint64_t reserved;  // afterwards
  } steps[] = {
      {600, Verdict::start, 600}, {600, Verdict::wait, 600},  {1001, Verdict::never, 600},
      {400, Verdict::start, 1000}, {1, Verdict::wait, 1000},  {0, Verdict::start, 1000},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(budget.reserve(steps[i].need, shares[i]), steps[i].verdict);
    EXPECT_EQ(shares[i].held(), steps[i].verdict == Verdict::start);
    EXPECT_EQ(budget.reserved(), steps[i].reserved);
  }
  EXPECT_EQ(budget.shares(), 3);
  shares[0].reset();  // the 600 ends
  EXPECT_EQ(budget.reserved(), 400u);
  EXPECT_EQ(budget.reserve(600, shares[6]), Verdict::start);
  EXPECT_EQ(budget.reserve(1, shares[7]), Verdict::wait);
  EXPECT_EQ(free.asked, 1);  // measured once, while none ran
}

// The free memory is measured again only when nothing holds a share: what other programs took or
// gave back meanwhile counts from the next idle moment, and a need that was too large then can
// start after.
TEST(MemoryBudget, TheFigureIsMeasuredAgainWhenThePoolIsIdle) {
  FakeFree free;
  MemoryBudget budget(free.source());
  MemoryBudget::Share a, b;
  ASSERT_EQ(budget.reserve(300, a), Verdict::start);
  free.bytes = 5000;
  EXPECT_EQ(budget.reserve(2000, b), Verdict::never);  // the figure of the idle moment
  EXPECT_EQ(budget.budget(), 1000u);
  a.reset();
  EXPECT_EQ(budget.reserve(2000, b), Verdict::start);
  EXPECT_EQ(budget.budget(), 5000u);
  EXPECT_EQ(free.asked, 2);
  b.reset();
  free.bytes = 100;
  EXPECT_EQ(budget.reserve(300, a), Verdict::never);
  EXPECT_EQ(budget.reserved(), 0u);
  EXPECT_EQ(budget.shares(), 0);
}

// Free memory that cannot be read limits nothing, as in the conversion's own check.
TEST(MemoryBudget, UnknownFreeMemoryLimitsNothing) {
  FakeFree free;
  free.bytes = std::nullopt;
  MemoryBudget budget(free.source());
  std::vector<MemoryBudget::Share> shares(3);
  for (auto& s : shares) EXPECT_EQ(budget.reserve(std::uint64_t(1) << 50, s), Verdict::start);
  EXPECT_EQ(budget.shares(), 3);
}

// A share goes back once, however its holder ends: destroyed, reset, moved away or replaced.
TEST(MemoryBudget, AShareGoesBackOnceWhateverEndsIt) {
  FakeFree free;
  MemoryBudget budget(free.source());
  {
    MemoryBudget::Share s;
    ASSERT_EQ(budget.reserve(700, s), Verdict::start);
    MemoryBudget::Share moved(std::move(s));
    EXPECT_FALSE(s.held());
    s.reset();  // holds nothing: gives nothing back
    EXPECT_EQ(budget.reserved(), 700u);
    MemoryBudget::Share other;
    ASSERT_EQ(budget.reserve(200, other), Verdict::start);
    moved = std::move(other);  // the 700 goes back, the 200 stays
    EXPECT_EQ(budget.reserved(), 200u);
    EXPECT_EQ(moved.bytes(), 200u);
  }
  EXPECT_EQ(budget.reserved(), 0u);
  EXPECT_EQ(budget.shares(), 0);
}
