#pragma once
// Shared by the tests of the merging passes: several passes promise to hand back the very label
// image they were given (at their gate, or always when they relabel in place).
#include <utility>

#include "core/grid.hpp"

namespace cleanup_test {

// Runs `pass` on `l` (moved in) and sets `same` when the result is the image it was given.
template <class Pass>
core::Labels run_on(core::Labels l, bool& same, Pass&& pass) {
  const int32_t* p = l.data();
  core::Labels out = pass(std::move(l));
  same = out.data() == p;
  return out;
}

}  // namespace cleanup_test
