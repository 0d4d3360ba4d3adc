#pragma once
// The one seeded random source of a computation. std distributions differ between standard
// libraries, so uniform draws and weighted choice are our own: the same seed gives the same
// draws on every platform.
#include <cstdint>
#include <random>
#include <vector>

namespace core {

class Random {
 public:
  explicit Random(uint64_t seed = 0) : gen_(seed) {}
  // Uniform double in [0, 1) from the top 53 bits of one draw.
  double uniform() { return static_cast<double>(gen_() >> 11) * (1.0 / 9007199254740992.0); }
  // Uniform integer in [0, n), n > 0 (rejection sampling, no modulo bias).
  uint64_t below(uint64_t n);
  // Index i drawn with probability w[i] / sum(w): the first index whose running sum exceeds
  // u * total. A weight of 0 is never drawn. Returns -1 when the total is not positive.
  int weighted_choice(const std::vector<double>& w);
  uint64_t raw() { return gen_(); }

 private:
  std::mt19937_64 gen_;
};

}  // namespace core
