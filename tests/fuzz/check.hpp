#pragma once
// What a fuzz target asserts: a broken promise is reported and the process aborts, so that
// libFuzzer (or the smoke driver) keeps the input that broke it.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/errors.hpp"

namespace fuzzing {

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Runs `f`; a core::Error is an accepted answer (returns false), anything else thrown is a
// finding. Returns true when `f` returned normally.
template <class F>
bool answers(const char* what, F&& f) {
  try {
    f();
    return true;
  } catch (const core::Error&) {
    return false;
  } catch (const std::exception& e) {
    fail(std::string(what) + " threw a non-program error: " + e.what());
  } catch (...) {
    fail(std::string(what) + " threw something that is not an exception");
  }
}

}  // namespace fuzzing

#define FUZZ_CHECK(cond, what) \
  do {                         \
    if (!(cond)) ::fuzzing::fail(what); \
  } while (0)
