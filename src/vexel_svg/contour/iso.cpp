#include "vexel_svg/contour/iso.hpp"
#include "vexel_svg/contour/iso_detail.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/errors.hpp"
#include "core/threads.hpp"

namespace vexel_svg::contour {
namespace {

// Cells of one band of rows whose cases are sorted side by side.
constexpr long long ISO_BAND_CELLS = 1 << 18;

struct Crossing {
  char from, to;
};

// The one crossing of each non-saddle case (8*TL + 4*TR + 2*BR + BL), in the order in which
// the crossings are listed; walked from `from` to `to` it keeps the inside on its right.
struct CaseEntry {
  int id;
  Crossing cross;
};
constexpr std::array<CaseEntry, 12> CASES = {{{1, {'L', 'B'}},
                                              {2, {'B', 'R'}},
                                              {3, {'L', 'R'}},
                                              {4, {'R', 'T'}},
                                              {6, {'B', 'T'}},
                                              {7, {'L', 'T'}},
                                              {8, {'T', 'L'}},
                                              {9, {'T', 'B'}},
                                              {11, {'T', 'R'}},
                                              {12, {'R', 'L'}},
                                              {13, {'R', 'B'}},
                                              {14, {'B', 'L'}}}};

// Saddles: two crossings each, joining the two inside corners through the cell when its centre
// is inside and separating them when it is outside.
struct SaddleEntry {
  int id;
  std::array<Crossing, 2> centre_inside, centre_outside;
};
constexpr std::array<SaddleEntry, 2> SADDLE = {{
    {5, {{{'L', 'T'}, {'R', 'B'}}}, {{{'R', 'T'}, {'L', 'B'}}}},
    {10, {{{'T', 'R'}, {'B', 'L'}}}, {{{'T', 'L'}, {'B', 'R'}}}},
}};

// in[j] = v[j] >= level (0 or 1) for j < n, NaN never in. A float field's rows are compared
// sixteen values at a time (the loop with a byte result is left scalar by the compiler).
template <class T>
void at_least(const T* v, long long n, T level, uint8_t* in) {
  long long j = 0;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, float>) {
    const __m128 lv = _mm_set1_ps(level);
    const __m128i one = _mm_set1_epi8(1);
    for (; j + 16 <= n; j += 16) {
      const __m128i a = _mm_castps_si128(_mm_cmpge_ps(_mm_loadu_ps(v + j), lv));
      const __m128i b = _mm_castps_si128(_mm_cmpge_ps(_mm_loadu_ps(v + j + 4), lv));
      const __m128i c = _mm_castps_si128(_mm_cmpge_ps(_mm_loadu_ps(v + j + 8), lv));
      const __m128i d = _mm_castps_si128(_mm_cmpge_ps(_mm_loadu_ps(v + j + 12), lv));
      const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(in + j), _mm_and_si128(bytes, one));
    }
  }
#endif
  for (; j < n; ++j) in[j] = v[j] >= level;
}

template <class T>
std::vector<core::Polyline> contours(const core::Grid<T>& f, double level_in, long long band_cells) {
  if (f.channels() != 1) throw core::ValueError("iso_contours needs a two-dimensional field");
  const long long H = f.height(), W = f.width();
  if (H < 2 || W < 2) return {};
  // Comparisons and interpolation run in the field's own precision.
  const T level = static_cast<T>(level_in);

  // Cells by case, each list in row-major order; cells wholly inside or outside (cases 15 and
  // 0) hold no crossing and are not listed. A row of cells is sorted from its two rows of the
  // field alone: bands of rows go side by side, each listing its own cells, and every case's
  // cells are then taken band after band, in row-major order again.
  using Cases = std::array<std::vector<long long>, 16>;
  const int rows = static_cast<int>(H - 1);
  const int bands = core::row_band_count(rows, static_cast<long long>(rows) * W, band_cells);
  const std::vector<Cases> parts = core::row_band_parts(rows, bands, Cases{}, [&](Cases& by_case, int i0, int i1) {
    const long long w = W;
    std::vector<uint8_t> above(static_cast<std::size_t>(w)), below(static_cast<std::size_t>(w));
    const T* first = f.row(i0);
    at_least(first, w, level, below.data());
    for (long long i = i0; i < i1; ++i) {
      above.swap(below);
      const T* next = f.row(static_cast<int>(i + 1));
      at_least(next, w, level, below.data());
      // Eight cells at a time are passed over when their nine corners on both rows are all
      // outside or all inside, as most of a large field's cells are.
      const uint8_t* a = above.data();
      const uint8_t* b = below.data();
      for (long long j = 0; j + 1 < w;) {
        if (j + 9 <= w) {
          uint64_t wa, wb;
          std::memcpy(&wa, a + j, 8);
          std::memcpy(&wb, b + j, 8);
          constexpr uint64_t ONES = 0x0101010101010101ULL;
          const uint8_t last = static_cast<uint8_t>(a[j + 8] | (b[j + 8] << 1));
          if ((wa == 0 && wb == 0 && last == 0) || (wa == ONES && wb == ONES && last == 3)) {
            j += 8;
            continue;
          }
        }
        const long long j1 = std::min(j + 8, w - 1);
        for (; j < j1; ++j) {
          const int tl = a[j], tr = a[j + 1], br = b[j + 1], bl = b[j];
          const int id = 8 * tl + 4 * tr + 2 * br + bl;
          if (id != 0 && id != 15) by_case[id].push_back(i * (w - 1) + j);
        }
      }
    }
  });

  std::vector<long long> frm, to;
  auto add = [&](const std::vector<long long>& cells, Crossing c) {
    for (long long cell : cells) {
      const long long i = cell / (W - 1), j = cell % (W - 1);
      frm.push_back(_edge_ids(c.from, i, j, H, W));
      to.push_back(_edge_ids(c.to, i, j, H, W));
    }
  };
  for (const CaseEntry& e : CASES)
    for (const Cases& p : parts) add(p[e.id], e.cross);
  for (const SaddleEntry& e : SADDLE) {
    std::vector<long long> inside, outside;
    for (const Cases& p : parts)
      for (long long cell : p[e.id]) {
        const long long i = cell / (W - 1), j = cell % (W - 1);
        const T mean = (f(i, j) + f(i, j + 1) + f(i + 1, j) + f(i + 1, j + 1)) / T(4);
        (mean >= level ? inside : outside).push_back(cell);
      }
    for (const Crossing& c : e.centre_inside) add(inside, c);
    for (const Crossing& c : e.centre_outside) add(outside, c);
  }

  // Every crossing by the edge it starts from (the first crossing listed for an edge, should
  // two start there), in an open-addressed table at least twice as large as the crossings: no
  // allocation per entry, and a size that grows with the crossings, not with the field.
  const std::size_t n = frm.size();
  std::size_t cap = 16;
  while (cap < 2 * n) cap *= 2;
  const int shift = 64 - std::countr_zero(cap);
  struct Slot {
    long long edge = -1;
    std::size_t crossing = 0;
  };
  std::vector<Slot> table(cap);
  const auto home = [&](long long e) {
    return static_cast<std::size_t>((static_cast<uint64_t>(e) * 0x9E3779B97F4A7C15ULL) >> shift);
  };
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t i = home(frm[k]);
    while (table[i].edge != -1 && table[i].edge != frm[k]) i = (i + 1) & (cap - 1);
    if (table[i].edge == -1) table[i] = {frm[k], k};
  }
  // The crossing that starts at edge e, or n when none does.
  const auto starting = [&](long long e) {
    for (std::size_t i = home(e);; i = (i + 1) & (cap - 1)) {
      if (table[i].edge == e) return table[i].crossing;
      if (table[i].edge == -1) return n;
    }
  };

  auto position = [&](long long id) {
    if (id < H * W) {
      const long long r = id / W, c = id % W;
      const T a = f(r, c), b = f(r, c + 1);
      const T frac = (level - a) / (b - a);
      return core::Point{static_cast<double>(c) + static_cast<double>(frac), static_cast<double>(r)};
    }
    const long long v = id - H * W, r = v / W, c = v % W;
    const T a = f(r, c), b = f(r + 1, c);
    const T frac = (level - a) / (b - a);
    return core::Point{static_cast<double>(c), static_cast<double>(r) + static_cast<double>(frac)};
  };

  std::vector<core::Polyline> loops;
  // Walked crossings, by number: an edge is walked when the crossing it starts is.
  std::vector<uint8_t> seen(n, 0);
  std::vector<long long> ring;
  for (long long e0 : frm) {
    const std::size_t k0 = starting(e0);
    if (seen[k0]) continue;
    ring.assign(1, e0);
    seen[k0] = 1;
    long long e = to[k0];
    bool closed = true;
    while (e != e0) {
      const std::size_t k = starting(e);
      if (k == n || seen[k]) {
        closed = false;  // runs off the array or into a chain walked before: dropped whole
        break;
      }
      ring.push_back(e);
      seen[k] = 1;
      e = to[k];
    }
    if (closed && ring.size() >= 4) {
      core::Polyline loop;
      loop.reserve(ring.size());
      for (long long id : ring) loop.push_back(position(id));
      loops.push_back(std::move(loop));
    }
  }
  return loops;
}

}  // namespace

long long _edge_ids(char which, long long i, long long j, long long H, long long W) {
  switch (which) {
    case 'T': return i * W + j;
    case 'B': return (i + 1) * W + j;
    case 'L': return H * W + i * W + j;
    default: return H * W + i * W + j + 1;
  }
}

std::vector<core::Polyline> _iso_contours_in_bands(const core::Grid<float>& f, double level,
                                                   long long band_cells) {
  return contours(f, level, band_cells);
}
std::vector<core::Polyline> _iso_contours_in_bands(const core::Grid<double>& f, double level,
                                                   long long band_cells) {
  return contours(f, level, band_cells);
}

std::vector<core::Polyline> iso_contours(const core::Grid<float>& f, double level) {
  return contours(f, level, ISO_BAND_CELLS);
}
std::vector<core::Polyline> iso_contours(const core::Grid<double>& f, double level) {
  return contours(f, level, ISO_BAND_CELLS);
}

}  // namespace vexel_svg::contour
