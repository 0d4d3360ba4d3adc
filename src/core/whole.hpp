#pragma once
// Whole-number tests for sums that must not depend on their order: when every value is a whole
// number of bounded size, every partial sum of them in double is exact, so sums taken in any
// order (or as integers) equal the ones a plain scan gives.
#include <cstddef>

namespace core {

// Whether each of the n values at p lies in -big .. big and is a whole number (false for NaN).
bool whole_numbers(const float* p, std::size_t n, float big);

}  // namespace core
