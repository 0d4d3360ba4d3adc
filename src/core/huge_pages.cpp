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
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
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
