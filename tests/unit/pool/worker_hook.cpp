// The pool's tests start workers from this test executable itself. Its main() belongs to the
// test framework, so the worker start is caught before main, while static objects are built.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "core/ending.hpp"
#include "core/pool.hpp"

#include <fstream>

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
  t["no_picture"] = [](const core::Json& a) -> core::Json { throw core::not_a_picture(a.get<std::string>()); };
  t["crash"] = [](const core::Json&) -> core::Json { std::abort(); };
  // Places "files": says so in <dir>/started, then takes a while, then writes <dir>/done.
  t["place"] = [](const core::Json& a) {
    const std::string dir = a.get<std::string>();
    const core::FinishFirst finish;
    std::ofstream(dir + "/started") << "1";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream(dir + "/done") << "1";
    return core::Json(true);
  };
  return t;
}

const bool worker_started = [] {
  core::run_worker_if_requested(test_tasks());
  return false;
}();

}  // namespace
