// The heap arenas of a process whose requests each run on a thread of their own.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "nimbal_common/platform/memory.hpp"

namespace {

// The heaps the C library reports, main arena included.
int heap_count() {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = ::open_memstream(&text, &size);
  ::malloc_info(0, f);
  std::fclose(f);
  int n = 0;
  for (const char* p = text; (p = std::strstr(p, "<heap nr=")) != nullptr; ++p) ++n;
  std::free(text);
  return n;
}

TEST(HeapArenas, ManyThreadsAtOnceShareTheLimitedArenas) {
  nimbal_common::platform::limit_heap_arenas(2);
  // Sixteen threads that each allocate while all the others hold their blocks: each would get
  // an arena of its own.
  constexpr int THREADS = 16;
  std::vector<std::thread> ts;
  std::vector<void*> blocks(THREADS);
  std::atomic<int> holding{0};
  for (int i = 0; i < THREADS; ++i) {
    ts.emplace_back([&, i] {
      blocks[i] = std::malloc(1 << 16);
      std::memset(blocks[i], 1, 1 << 16);
      ++holding;
      while (holding.load() < THREADS) std::this_thread::yield();
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_LE(heap_count(), 2);
  for (void* b : blocks) std::free(b);
}

}  // namespace
