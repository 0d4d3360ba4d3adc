#pragma once
// The heap of a long-running process that serves every request on a thread of its own.

namespace nimbal_common::platform {

// Lets at most `n` (at least 1) heap arenas serve all threads of this process. The C library
// gives each new thread an arena of its own up to eight per processor, and an arena keeps what
// its threads freed: one short-lived thread per connection then grows the resident memory with
// every burst of requests although nothing is kept. A few shared arenas reuse that memory.
// Nothing where the C library has no such arenas.
void limit_heap_arenas(int n);

}  // namespace nimbal_common::platform
