// Huge pages for the allocator's own heaps.
#pragma once

namespace core {

// For a program's .preinit_array, where it runs before any library's constructor has touched
// the heap. The C library's allocator reads its settings from GLIBC_TUNABLES once, at start:
// when the system maps transparent huge pages only where asked ("madvise") and neither the
// environment nor a tool says otherwise, the program is started again in place (same process,
// arguments and open files) with the allocator told to ask for huge pages on its heaps.
// Returns when there is nothing to do or the new start fails; the program then runs on as it is.
void start_with_huge_page_heaps(int argc, char** argv, char** envp);

}  // namespace core
