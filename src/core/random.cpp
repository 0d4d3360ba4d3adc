#include "core/random.hpp"

namespace core {

uint64_t Random::below(uint64_t n) {
  if (n <= 1) return 0;
  uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  uint64_t r;
  do r = gen_(); while (r >= limit);
  return r % n;
}

int Random::weighted_choice(const std::vector<double>& w) {
  double total = 0.0;
  for (double x : w) total += x;
  if (!(total > 0.0)) return -1;
  double target = uniform() * total;
  double run = 0.0;
  int last = -1;
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] <= 0.0) continue;
    run += w[i];
    last = static_cast<int>(i);
    if (run > target) return last;
  }
  return last;  // rounding left the target at the very top: the last drawable index
}

}  // namespace core
