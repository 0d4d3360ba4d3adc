#pragma once
// Small helpers for code that handles four pixels of an interleaved three-channel picture at a
// time in SSE registers.
#if defined(__SSE2__)
#include <xmmintrin.h>

namespace core {

// One register per channel.
struct Channels4 {
  __m128 a, b, c;
};

// Four interleaved three-channel pixels, loaded as v0 = a0 b0 c0 a1, v1 = b1 c1 a2 b2,
// v2 = c2 a3 b3 c3, split into a0..a3, b0..b3 and c0..c3 by shuffles alone (every value keeps
// its bits).
inline Channels4 split_channels4(__m128 v0, __m128 v1, __m128 v2) {
  const __m128 t0 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 1, 3, 0));  // a0 a1 c1 a2
  const __m128 t1 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(2, 1, 3, 0));  // b1 b2 a3 b3
  const __m128 t2 = _mm_shuffle_ps(v0, v2, _MM_SHUFFLE(3, 0, 2, 1));  // b0 c0 c2 c3
  const __m128 a23 = _mm_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 2, 3, 3));  // a2 a2 a3 a3
  const __m128 b01 = _mm_shuffle_ps(t2, t1, _MM_SHUFFLE(0, 0, 0, 0));  // b0 b0 b1 b1
  const __m128 c01 = _mm_shuffle_ps(t2, t0, _MM_SHUFFLE(2, 2, 1, 1));  // c0 c0 c1 c1
  return {_mm_shuffle_ps(t0, a23, _MM_SHUFFLE(2, 0, 1, 0)), _mm_shuffle_ps(b01, t1, _MM_SHUFFLE(3, 1, 2, 0)),
          _mm_shuffle_ps(c01, t2, _MM_SHUFFLE(3, 2, 2, 0))};
}

}  // namespace core
#endif
