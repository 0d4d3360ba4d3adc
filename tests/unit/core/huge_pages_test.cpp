// Large blocks from operator new are advised for huge pages, wherever the allocator takes them from.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED 1
#endif

// The VmFlags line of the mapping of /proc/self/smaps that holds `at`, or "" when none does.
[[maybe_unused]] std::string vm_flags_of(const void* at) {
  const auto a = reinterpret_cast<std::uintptr_t>(at);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> lo >> dash >> hi && dash == '-') {
      inside = lo <= a && a < hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

TEST(HugePages, LargeBlocksAreAdvised) {
#ifdef SANITIZED
  GTEST_SKIP() << "sanitizer builds keep their own allocator";
#else
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  if (!enabled) GTEST_SKIP() << "this kernel has no transparent huge pages";
  // 64 MiB comes from its own mapping; after it is freed, the allocator's threshold for own
  // mappings rises above 5 MiB, so the second 5 MiB block comes from the heap.
  for (const std::size_t bytes : {std::size_t(64) << 20, std::size_t(5) << 20, std::size_t(5) << 20}) {
    auto block = std::make_unique<char[]>(bytes);
    block[0] = 1;
    block[bytes - 1] = 1;
    // Look at a byte in the middle: the ends of a block may share a mapping with others.
    const std::string flags = vm_flags_of(block.get() + bytes / 2);
    ASSERT_FALSE(flags.empty()) << bytes;
    EXPECT_NE(flags.find(" hg"), std::string::npos) << bytes << ": " << flags;
  }
#endif
}

}  // namespace
