/*
 * Caps glibc's heap arenas through mallopt, raising an n below 1 to 1.
 */
#include "nimbal_common/platform/memory.hpp"

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace nimbal_common::platform {

void limit_heap_arenas(int n) {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, std::max(1, n));
#else
  (void)n;
#endif
}

}  // namespace nimbal_common::platform
