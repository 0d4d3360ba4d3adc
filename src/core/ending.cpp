#include "core/ending.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace core {
namespace {

// Bit 0: an end is wanted; the rest: twice the number of live FinishFirst. One word, so the
// signal handler and the guards agree without a lock: whoever sees "wanted and no guard" last
// ends the process.
std::atomic<unsigned> state{0};
std::atomic<int> end_code{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

constexpr unsigned WANTED = 1, GUARD = 2;

void on_sigterm(int) { end_process_soon(128 + SIGTERM); }

}  // namespace

FinishFirst::FinishFirst() { state.fetch_add(GUARD); }

FinishFirst::~FinishFirst() {
  if (state.fetch_sub(GUARD) - GUARD == WANTED) ::_exit(end_code.load());
}

void end_process_soon(int code) {
  end_code.store(code);
  if ((state.fetch_or(WANTED) & ~WANTED) == 0) ::_exit(code);
}

void end_on_sigterm() {
  struct sigaction sa {};
  sa.sa_handler = on_sigterm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace core
