#pragma once
// For tests that change the process's thread budget: puts the default back when the test
// ends, however it ends, so that later tests run with the budget they expect.
#include "core/threads.hpp"

namespace test_threads {

struct RestoreBudget {
  RestoreBudget() = default;
  RestoreBudget(const RestoreBudget&) = delete;
  RestoreBudget& operator=(const RestoreBudget&) = delete;
  ~RestoreBudget() { core::set_thread_budget(0); }
};

}  // namespace test_threads
