// Large blocks on transparent huge pages.
//
// One conversion touches a few hundred megabytes of picture-sized buffers that live for one
// pass or one stage. With 4 KiB pages every one of them costs a page fault per page when it is
// first written and a page-table walk when it is freed: about a third of an icon's time went to
// the kernel. Asking for huge pages on every block of at least 2 MiB (the kernel gives them only
// where asked, "madvise" being the usual system setting) makes that 512 times fewer faults.
// What a block holds does not change, only how the kernel maps it.
//
// The replaced operators allocate with malloc and free with free, as the library's own do, so
// tools that watch malloc see matching pairs. Sanitizer builds keep their own operators: they
// check new/delete pairing themselves.
#include "core/huge_pages.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define NIMBAL_OWN_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NIMBAL_OWN_SANITIZER_ALLOCATOR 1
#endif

namespace core {

// The advice on single blocks (below) cannot reach the many smaller ones: the kernel maps a
// huge page only on a whole 2 MiB stretch inside one advised range. Told to, the allocator
// advises its heaps as it grows them: an icon's page faults fall from about 29 000 to 2 000 and
// it converts 10-15 % faster, for the few milliseconds of a second start. The allocator reads
// its settings only as the process starts, hence the new start.
void start_with_huge_page_heaps(int /*argc*/, char** argv, char** envp) {
#if defined(__GLIBC__) && !defined(NIMBAL_OWN_SANITIZER_ALLOCATOR)
  static const char TUNABLES[] = "GLIBC_TUNABLES=";
  static const char HUGE_HEAPS[] = "glibc.malloc.hugetlb=1";
  if (!argv || !argv[0] || !envp) return;
  int count = 0;
  int tunables = -1;
  for (; envp[count]; ++count) {
    const char* e = envp[count];
    if (std::strncmp(e, TUNABLES, sizeof TUNABLES - 1) == 0) {
      // The user's own word on huge heaps, or ours in the new start, stands.
      if (std::strstr(e, "glibc.malloc.hugetlb")) return;
      tunables = count;
    }
    // Under valgrind the heap is the tool's, and a new start would leave the tool behind.
    if (std::strncmp(e, "LD_PRELOAD=", 11) == 0 && std::strstr(e, "vgpreload")) return;
  }
  // Only the "madvise" setting waits to be asked; "always" and "never" need no new start.
  char mode[128] = {};
  const int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t got = ::read(fd, mode, sizeof mode - 1);
  ::close(fd);
  if (got <= 0 || !std::strstr(mode, "[madvise]")) return;

  char** env = static_cast<char**>(std::calloc(std::size_t(count) + 2, sizeof(char*)));
  if (!env) return;
  for (int i = 0; i < count; ++i) env[i] = envp[i];
  const char* old = tunables >= 0 ? envp[tunables] + sizeof TUNABLES - 1 : "";
  const std::size_t length = sizeof TUNABLES + std::strlen(old) + 1 + sizeof HUGE_HEAPS;
  char* entry = static_cast<char*>(std::malloc(length));
  if (!entry) {
    std::free(env);
    return;
  }
  std::strcpy(entry, TUNABLES);
  if (*old) {
    std::strcat(entry, old);
    std::strcat(entry, ":");
  }
  std::strcat(entry, HUGE_HEAPS);
  env[tunables >= 0 ? tunables : count] = entry;
  ::execve("/proc/self/exe", argv, env);
  std::free(entry);
  std::free(env);
#else
  (void)argv;
  (void)envp;
#endif
}

}  // namespace core

#ifndef NIMBAL_OWN_SANITIZER_ALLOCATOR
namespace {

// The huge page size of x86-64 and of 4 KiB-page arm64. Elsewhere the advice is still only
// advice: the kernel uses what it has.
constexpr std::size_t HUGE_BLOCK = std::size_t(2) << 20;
constexpr std::uintptr_t PAGE_MASK = 4095;

void* allocate(std::size_t n) {
  if (n == 0) n = 1;
  for (;;) {
    if (void* p = std::malloc(n)) {
      if (n >= HUGE_BLOCK) {
        // madvise wants a page-aligned start; the kernel maps huge pages only on the whole
        // 2 MiB stretches inside the range, so the ends of the block stay as they are.
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        const auto start = at & ~PAGE_MASK;
        ::madvise(reinterpret_cast<void*>(start), n + (at - start), MADV_HUGEPAGE);
      }
      return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif
