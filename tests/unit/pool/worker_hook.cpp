// The pool's tests start workers from this test executable itself. Its main() belongs to the
// test framework, so the worker start is caught before main, while static objects are built.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "core/pool.hpp"

namespace {

core::TaskTable test_tasks() {
  core::TaskTable t;
  t["echo"] = [](const core::Json& a) { return a; };
  t["sleep"] = [](const core::Json& a) {
    std::this_thread::sleep_for(std::chrono::milliseconds(a.get<int>()));
    return core::Json(int(::getpid()));
  };
  t["fail"] = [](const core::Json& a) -> core::Json { throw core::ValueError(a.get<std::string>()); };
  t["oom"] = [](const core::Json&) -> core::Json { throw std::bad_alloc(); };
  t["crash"] = [](const core::Json&) -> core::Json { std::abort(); };
  return t;
}

const bool worker_started = [] {
  core::run_worker_if_requested(test_tasks());
  return false;
}();

}  // namespace
