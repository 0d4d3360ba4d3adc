#include "core/whole.hpp"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace core {

// Whether each of the n values at p lies in -big .. big and is a whole number (blocks of fixed
// length, which -O2 vectorises).
bool whole_numbers(const float* p, std::size_t n, float big) {
  auto bad = [big](float v) {
    const bool in = v >= -big && v <= big;
    const float c = in ? v : 0.0f;  // never converts what an int cannot hold (or a NaN)
    return static_cast<int>(!in || c != static_cast<float>(static_cast<int32_t>(c)));
  };
  std::size_t q = 0;
  int any_bad = 0;
#if defined(__SSE2__)
  // Four at a time: in range (false for NaN), and the same after a round trip through int32.
  const __m128 lo = _mm_set1_ps(-big), hi = _mm_set1_ps(big);
  __m128 bad4 = _mm_setzero_ps();
  for (; q + 4 <= n; q += 4) {
    const __m128 v = _mm_loadu_ps(p + q);
    const __m128 in = _mm_and_ps(_mm_cmpge_ps(v, lo), _mm_cmple_ps(v, hi));
    const __m128 c = _mm_and_ps(v, in);
    const __m128 back = _mm_cvtepi32_ps(_mm_cvttps_epi32(c));
    bad4 = _mm_or_ps(bad4, _mm_or_ps(_mm_andnot_ps(in, _mm_castsi128_ps(_mm_set1_epi32(-1))),
                                     _mm_cmpneq_ps(back, c)));
  }
  any_bad = _mm_movemask_ps(bad4);
#endif
  for (; q < n; ++q) any_bad |= bad(p[q]);
  return any_bad == 0;
}

}  // namespace core
