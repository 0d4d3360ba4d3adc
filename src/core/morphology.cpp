// Erosion and dilation by runs: every row of the structuring element is split into runs of
// members, and a run is tested against the source row through the AND / OR of its window of
// columns, so one pass costs O(pixels x (rows of the element + log of its width)).
#include "core/morphology.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/labeling.hpp"
#include "core/numbers.hpp"
#include "core/threads.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace core {

namespace {

struct Run {
  int dy;      // row offset from the element's centre
  int a, b;    // column offsets from the centre, a <= b, inclusive
};

std::vector<Run> runs_of(const Mask& s) {
  std::vector<Run> runs;
  const int cy = s.height() / 2, cx = s.width() / 2;
  // Row pointers and std::find: a disk scaled to a long picture's side is hundreds of pixels
  // across and is read once for every region grown with it.
  const int w = s.width(), ch = s.channels();
  for (int y = 0; y < s.height(); ++y) {
    const uint8_t* row = s.row(y);
    if (ch == 1) {
      const uint8_t* end = row + w;
      for (const uint8_t* p = std::find_if(row, end, [](uint8_t v) { return v != 0; }); p != end;) {
        const uint8_t* q = std::find(p, end, uint8_t{0});
        runs.push_back(Run{y - cy, static_cast<int>(p - row) - cx, static_cast<int>(q - row) - 1 - cx});
        p = std::find_if(q, end, [](uint8_t v) { return v != 0; });
      }
      continue;
    }
    int x = 0;
    while (x < w) {
      if (!row[static_cast<std::size_t>(x) * ch]) {
        ++x;
        continue;
      }
      int x1 = x;
      while (x1 + 1 < w && row[static_cast<std::size_t>(x1 + 1) * ch]) ++x1;
      runs.push_back(Run{y - cy, x - cx, x1 - cx});
      x = x1 + 1;
    }
  }
  return runs;
}

// dst[i] = a[i] & b[i] (erosion) or a[i] | b[i] (dilation) for i < n, on 0/1 bytes.
void combine(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n, bool dilate) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     dilate ? _mm_or_si128(va, vb) : _mm_and_si128(va, vb));
  }
#endif
  if (dilate)
    for (; i < n; ++i) dst[i] = a[i] | b[i];
  else
    for (; i < n; ++i) dst[i] = a[i] & b[i];
}

// One erosion (dilate = false) or dilation pass. A dilation is the erosion-like scan of the
// reflected element with OR for AND, so both read, for output (y, x) and every run, the source
// row y + sdy over columns x + lo .. x + hi. Each source row is widened by the outside value,
// the AND / OR of every window of 2^l pixels is built by doubling, any window length then takes
// two of them, and the rows of each distinct window live in a ring of the last 2R + 1 rows.
Mask pass(const Mask& in, const std::vector<Run>& runs, bool dilate, bool border) {
  const int h = in.height(), w = in.width(), ch = in.channels();
  Mask out(h, w, 1, dilate ? 0 : 1);
  if (h == 0 || w == 0 || runs.empty()) return out;
  struct Use {
    int sdy, window;  // source row offset, index of the window (lo, hi)
  };
  std::vector<std::pair<int, int>> windows;
  std::vector<Use> uses;
  int R = 0, C = 0, maxlen = 1;
  for (const Run& r : runs) {
    const int sdy = dilate ? -r.dy : r.dy, lo = dilate ? -r.b : r.a, hi = dilate ? -r.a : r.b;
    const auto at = std::find(windows.begin(), windows.end(), std::pair{lo, hi});
    const int k = static_cast<int>(at - windows.begin());
    if (at == windows.end()) windows.emplace_back(lo, hi);
    uses.push_back(Use{sdy, k});
    R = std::max(R, std::abs(sdy));
    C = std::max({C, std::abs(lo), std::abs(hi)});
    maxlen = std::max(maxlen, hi - lo + 1);
  }
  int levels = 1;
  while ((2 << (levels - 1)) <= maxlen) ++levels;  // 2^(levels-1) <= maxlen < 2^levels
  // A picture lower than the ring needs no more slots than it has rows (each row keeps its
  // own slot): a strip one row high under a wide element would otherwise hold 2R + 1 rows.
  const int wide = w + 2 * C, slots = std::min(2 * R + 1, h);
  const uint8_t outside = border ? 1 : 0;
  // With a background outside, a source row's set span [first, last] bounds where its window
  // rows can be set, and an empty row needs no window rows at all.
  const bool spans = !border;
  // A window row of source row sy is read only by output rows sy - sdy of the window's uses;
  // when none of them lies in the picture (a strip lower than the element) it is not made.
  std::vector<std::vector<int>> use_dy(windows.size());
  for (const Use& u : uses) use_dy[static_cast<std::size_t>(u.window)].push_back(u.sdy);
  const auto wanted = [&](std::size_t k, int sy) {
    for (int sdy : use_dy[k])
      if (sy - sdy >= 0 && sy - sdy < h) return true;
    return false;
  };
  // Output rows y0 .. y1-1 from source rows y0 - R .. y1 - 1 + R, with rings of their own:
  // bands of rows run side by side, each building the R source rows above it again.
  const auto band = [&](int y0, int y1) {
    // doubling[l][i]: AND / OR of the widened row's pixels i .. i + 2^l - 1.
    std::vector<uint8_t> doubling(static_cast<std::size_t>(levels) * wide, outside);
    std::vector<uint8_t> ring(windows.size() * slots * static_cast<std::size_t>(w));
    auto ring_row = [&](int k, int sy) {
      return ring.data() + (static_cast<std::size_t>(k) * slots + sy % slots) * w;
    };
    std::vector<int> first(h, w), last(h, -1);
    auto build = [&](int sy) {
      uint8_t* q = doubling.data() + C;
      const uint8_t* r = in.row(sy);
      if (ch == 1) {
        int x = 0;
#if defined(__SSE2__)
        const __m128i one = _mm_set1_epi8(1);
        for (; x + 16 <= w; x += 16)
          _mm_storeu_si128(
              reinterpret_cast<__m128i*>(q + x),
              _mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x)), one));
#endif
        for (; x < w; ++x) q[x] = r[x] ? 1 : 0;
      } else {
        for (int x = 0; x < w; ++x) q[x] = r[static_cast<std::size_t>(x) * ch] ? 1 : 0;
      }
      if (spans) {
        int a = 0, b = w;
        for (uint64_t v; a + 8 <= w; a += 8) {  // eight unset pixels at a time
          std::memcpy(&v, q + a, 8);
          if (v) break;
        }
        while (a < w && !q[a]) ++a;
        if (a == w) return;  // empty: first > last stays
        for (uint64_t v; b - 8 > a; b -= 8) {
          std::memcpy(&v, q + b - 8, 8);
          if (v) break;
        }
        while (!q[b - 1]) --b;
        first[sy] = a, last[sy] = b - 1;
      }
      for (int l = 1; l < levels; ++l) {
        const uint8_t* prev = doubling.data() + static_cast<std::size_t>(l - 1) * wide;
        const int half = 1 << (l - 1);
        combine(doubling.data() + static_cast<std::size_t>(l) * wide, prev, prev + half,
                wide - 2 * half + 1, dilate);
      }
      for (std::size_t k = 0; k < windows.size(); ++k) {
        if (!wanted(k, sy)) continue;
        const auto [lo, hi] = windows[k];
        const int len = hi - lo + 1;
        int l = 0;
        while ((2 << l) <= len) ++l;
        const uint8_t* d = doubling.data() + static_cast<std::size_t>(l) * wide + C + lo;
        combine(ring_row(static_cast<int>(k), sy), d, d + (len - (1 << l)), w, dilate);
      }
    };
    int built = std::max(0, y0 - R);  // source rows from y0 - R up to built-1 are in the rings
    for (int y = y0; y < y1; ++y) {
      for (; built < std::min(h, y + R + 1); ++built) build(built);
      uint8_t* o = out.row(y);
      if (!spans) {
        for (const Use& u : uses) {
          const int sy = y + u.sdy;
          if (sy < 0 || sy >= h) {
            // The whole run reads the outside value (set).
            if (dilate) std::fill(o, o + w, uint8_t{1});
            continue;
          }
          combine(o, o, ring_row(u.window, sy), w, dilate);
        }
      } else if (dilate) {
        // A window row of source row sy can be set only at columns first - hi .. last - lo.
        for (const Use& u : uses) {
          const int sy = y + u.sdy;
          if (sy < 0 || sy >= h || first[sy] > last[sy]) continue;
          const auto [lo, hi] = windows[u.window];
          const int a = std::max(0, first[sy] - hi), b = std::min(w - 1, last[sy] - lo);
          if (a <= b) combine(o + a, o + a, ring_row(u.window, sy) + a, b - a + 1, true);
        }
      } else {
        // Every window row must be set: only columns inside all of first - lo .. last - hi can be.
        int a = 0, b = w - 1;
        for (const Use& u : uses) {
          const int sy = y + u.sdy;
          if (sy < 0 || sy >= h || first[sy] > last[sy]) {
            b = -1;
            break;
          }
          const auto [lo, hi] = windows[u.window];
          a = std::max(a, first[sy] - lo), b = std::min(b, last[sy] - hi);
        }
        if (a > b) {
          std::fill(o, o + w, uint8_t{0});
          continue;
        }
        std::fill(o, o + a, uint8_t{0});
        std::fill(o + b + 1, o + w, uint8_t{0});
        for (const Use& u : uses)
          combine(o + a, o + a, ring_row(u.window, u.sdy + y) + a, b - a + 1, false);
      }
    }
  };
  // Each band rebuilds R rows above it; bands are kept several times that high.
  const std::size_t grain =
      std::max<std::size_t>(4 * static_cast<std::size_t>(R) + 1,
                            1 + (std::size_t{1} << 16) / static_cast<std::size_t>(w));
  parallel_ranges(static_cast<std::size_t>(h), grain, [&](std::size_t y0, std::size_t y1) {
    band(static_cast<int>(y0), static_cast<int>(y1));
  });
  return out;
}

Mask repeat(const Mask& in, const Mask& structure, int iterations, bool dilate,
            uint8_t border_value) {
  if (iterations <= 0 && !structure.empty() &&
      !structure(structure.height() / 2, structure.width() / 2))
    // Without its centre an element need not shrink or grow the mask monotonically, and the
    // result may alternate for ever instead of settling.
    throw ValueError("repeating until stable needs an element that contains its centre");
  const std::vector<Run> runs = runs_of(structure);
  const bool border = border_value != 0;
  Mask cur = pass(in, runs, dilate, border);
  if (iterations >= 1) {
    for (int i = 1; i < iterations; ++i) cur = pass(cur, runs, dilate, border);
    return cur;
  }
  for (;;) {
    Mask next = pass(cur, runs, dilate, border);
    if (next == cur) return cur;
    cur = std::move(next);
  }
}

}  // namespace

Mask disk(double r) {
  if (!(r >= 0)) throw ValueError("disk radius must be >= 0, not " + std::to_string(r));
  const int span = to_int(std::ceil(r));
  Mask m(2 * span + 1, 2 * span + 1, 1, 0);
  const double lim = r * r + 0.5;
  for (int dy = -span; dy <= span; ++dy)
    for (int dx = -span; dx <= span; ++dx)
      if (static_cast<double>(dy * dy + dx * dx) <= lim) m(dy + span, dx + span) = 1;
  return m;
}

Mask cross() {
  Mask m(3, 3, 1, 0);
  m(0, 1) = m(1, 0) = m(1, 1) = m(1, 2) = m(2, 1) = 1;
  return m;
}

Mask square(int n) {
  if (n < 1) throw ValueError("square size must be >= 1, not " + std::to_string(n));
  return Mask(n, n, 1, 1);
}

Mask binary_erosion(const Mask& in, const Mask& structure, int iterations,
                    uint8_t border_value) {
  return repeat(in, structure, iterations, false, border_value);
}

Mask binary_dilation(const Mask& in, const Mask& structure, int iterations,
                     uint8_t border_value) {
  return repeat(in, structure, iterations, true, border_value);
}

Mask binary_opening(const Mask& in, const Mask& structure, int iterations,
                    uint8_t border_value) {
  return binary_dilation(binary_erosion(in, structure, iterations, border_value), structure,
                         iterations, border_value);
}

Mask fill_holes(const Mask& in, int connectivity) {
  // The unset pixels reachable from outside are the parts of the unset pixels that touch the
  // grid's edge; every other pixel ends up set. (mask_runs also checks the connectivity.)
  const RunParts rp = mask_runs(in, false, connectivity);
  const int h = in.height(), w = in.width();
  Mask out(h, w, 1, 1);
  if (h == 0 || w == 0) return out;
  std::vector<uint8_t> open(static_cast<std::size_t>(rp.n) + 1, 0);
  for (int y = 0; y < h; ++y)
    for (int32_t i = rp.row_start[y]; i < rp.row_start[y + 1]; ++i) {
      const RunParts::Run& r = rp.runs[i];
      if (y == 0 || y == h - 1 || r.x0 == 0 || r.x1 == w) open[rp.part[i]] = 1;
    }
  for (int y = 0; y < h; ++y) {
    uint8_t* o = out.row(y);
    for (int32_t i = rp.row_start[y]; i < rp.row_start[y + 1]; ++i) {
      const RunParts::Run& r = rp.runs[i];
      if (open[rp.part[i]]) std::fill(o + r.x0, o + r.x1, uint8_t{0});
    }
  }
  return out;
}

}  // namespace core
