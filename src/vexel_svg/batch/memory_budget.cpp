/*
 * Admits conversions against one measurement of free memory. reserve checks and books a need under
 * the mutex, then gives the caller a Share that points back at the budget; resetting, overwriting
 * or destroying it calls give_back. The budget must therefore outlive its shares.
 */
#include "vexel_svg/batch/memory_budget.hpp"

#include <limits>
#include <utility>

namespace vexel_svg::batch {

MemoryBudget::Share& MemoryBudget::Share::operator=(Share&& o) noexcept {
  if (this != &o) {
    reset();
    budget_ = std::exchange(o.budget_, nullptr);
    bytes_ = o.bytes_;
  }
  return *this;
}

void MemoryBudget::Share::reset() {
  if (budget_) std::exchange(budget_, nullptr)->give_back(bytes_);
}

MemoryBudget::MemoryBudget(FreeMemory free)
    : free_(free ? std::move(free) : FreeMemory(convert::free_memory)) {}

MemoryBudget::Verdict MemoryBudget::reserve(std::uint64_t need, Share& share) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (shares_ == 0) budget_ = free_();
    if (budget_) {
      if (need > *budget_) return Verdict::never;
      // The subtraction cannot wrap, because reserved_ stays within a known budget. With 100 free
      // and 70 held, a need of 40 waits and 30 starts.
      if (need > *budget_ - reserved_) return Verdict::wait;
    }
    reserved_ += need;
    ++shares_;
  }
  // Assigned after the lock is released: a share that already holds memory gives it back here, and
  // give_back locks the same mutex.
  share = Share(this, need);
  return Verdict::start;
}

void MemoryBudget::give_back(std::uint64_t bytes) {
  std::lock_guard<std::mutex> g(mu_);
  reserved_ -= bytes;
  --shares_;
}

std::optional<std::uint64_t> MemoryBudget::budget() const {
  std::lock_guard<std::mutex> g(mu_);
  return budget_;
}

std::uint64_t MemoryBudget::reserved() const {
  std::lock_guard<std::mutex> g(mu_);
  return reserved_;
}

int MemoryBudget::shares() const {
  std::lock_guard<std::mutex> g(mu_);
  return shares_;
}

std::uint64_t reserved_need(const std::optional<convert::MemoryNeed>& need) {
  if (!need) return 0;
  return need->bytes().value_or(std::numeric_limits<std::uint64_t>::max());
}

}  // namespace vexel_svg::batch
