// The pool's tests start workers from this test executable itself. Its main() belongs to the
// test framework, so the worker start is caught before main, while static objects are built.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/pool.hpp"

namespace {

core::TaskTable test_tasks() {
  core::TaskTable t;
  t["echo"] = [](const core::Json& a) { return a; };
  t["pid"] = [](const core::Json&) { return core::Json(int(::getpid())); };
  t["sleep"] = [](const core::Json& a) {
    std::this_thread::sleep_for(std::chrono::milliseconds(a.get<int>()));
    return core::Json(int(::getpid()));
  };
  t["fail"] = [](const core::Json& a) -> core::Json { throw core::ValueError(a.get<std::string>()); };
  t["oom"] = [](const core::Json&) -> core::Json { throw std::bad_alloc(); };
  t["crash"] = [](const core::Json&) -> core::Json { std::abort(); };
  return t;
}

std::vector<std::string> own_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> out;
  std::string word;
  while (std::getline(in, word, '\0')) out.push_back(word);
  return out;
}

const bool worker_started = [] {
  auto args = own_args();
  if (args.size() >= 4 && args[1] == core::WORKER_FLAG)
    ::_exit(core::worker_main(std::atoi(args[2].c_str()), std::atoi(args[3].c_str()), test_tasks()));
  return false;
}();

}  // namespace
