#pragma once
// The memory that the concurrent conversions of one pool share.
//
// Each conversion refuses, before it decodes anything, a picture that cannot fit in the memory
// free at that moment. Conversions that start together all read the same free memory, though:
// six large pictures would each pass, and together need six times what is there. So a pool
// starts a conversion only when its need fits in what the running ones leave.
//
// The budget is the free physical memory measured while none of its conversions runs (measured
// again each time the pool has become idle, so that what other programs took or gave back since
// counts). Each running conversion holds a share of it, its need, from its start until it ends,
// however it ends: done, failed, cancelled or its worker lost. One the whole budget could not
// hold is never started. Free memory that cannot be read limits nothing, as in the conversion's
// own check.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "vexel_svg/convert/convert.hpp"

namespace vexel_svg::batch {

class MemoryBudget {
 public:
  // The physical memory free now, in bytes; none when it cannot be read.
  using FreeMemory = std::function<std::optional<std::uint64_t>()>;
  enum class Verdict { start, wait, never };

  // What a started conversion holds; handed back when it is destroyed (or reset).
  class Share {
   public:
    Share() = default;
    Share(Share&& o) noexcept : budget_(o.budget_), bytes_(o.bytes_) { o.budget_ = nullptr; }
    Share& operator=(Share&& o) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { reset(); }
    // Hands the share back now; nothing when it holds none.
    void reset();
    bool held() const { return budget_ != nullptr; }
    std::uint64_t bytes() const { return bytes_; }

   private:
    friend class MemoryBudget;
    Share(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    MemoryBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // `free` null: convert::free_memory.
  explicit MemoryBudget(FreeMemory free = {});
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // For a conversion that needs `need` bytes: start (then `share` holds them), wait (the
  // running conversions leave too little now; `share` is left alone) or never (more than the
  // whole budget). With no share held the free memory is measured first.
  Verdict reserve(std::uint64_t need, Share& share);

  // The budget as last measured (none: unknown); what the shares hold together; how many.
  std::optional<std::uint64_t> budget() const;
  std::uint64_t reserved() const;
  int shares() const;

 private:
  void give_back(std::uint64_t bytes);

  FreeMemory free_;
  mutable std::mutex mu_;
  std::optional<std::uint64_t> budget_;
  std::uint64_t reserved_ = 0;
  int shares_ = 0;
};

// The need that a budget reserves for a conversion: its bytes; the most there is when the
// amount overflows; nothing when it is unknown (the header could not be read, and the
// conversion fails without decoding much).
std::uint64_t reserved_need(const std::optional<convert::MemoryNeed>& need);

}  // namespace vexel_svg::batch
