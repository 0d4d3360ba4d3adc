// Run-based two-pass labelling. Each row is cut into runs of equal value; a run is joined through
// a union-find forest to the runs of the row above that touch it and carry the same value, and
// the union always keeps the smaller run number as the root. A part's root is therefore its
// first run in raster order, which holds its first pixel, and numbering the roots in run order
// numbers the parts in raster order of their first pixel for every connectivity.
#include "core/labeling.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/disjoint.hpp"
#include "core/errors.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace core {

namespace {

using Run = RunParts::Run;

void check_connectivity(int connectivity) {
  if (connectivity != 4 && connectivity != 8)
    throw ValueError("connectivity must be 4 or 8, not " + std::to_string(connectivity));
}

// Joins every run to the touching runs of equal value in the row above, then replaces the
// forest by the part numbers.
void link(RunParts& rp, bool eight) {
  const std::vector<Run>& runs = rp.runs;
  std::vector<int32_t>& parent = rp.part;
  parent.resize(runs.size());
  const int h = static_cast<int>(rp.row_start.size()) - 1;
  for (int y = 0; y < h; ++y) {
    const int32_t cs = rp.row_start[y], ce = rp.row_start[y + 1];
    const int32_t pe = cs;
    int32_t j = y > 0 ? rp.row_start[y - 1] : cs;
    for (int32_t i = cs; i < ce; ++i) {
      const Run r = runs[i];
      parent[i] = i;
      int32_t root = i;
      // Runs above touch this one when they reach columns x0 .. x1-1, or one more on either
      // side through a corner.
      const int32_t lo = eight ? r.x0 - 1 : r.x0, hi = eight ? r.x1 + 1 : r.x1;
      while (j < pe && runs[j].x1 <= lo) ++j;
      for (int32_t k = j; k < pe && runs[k].x0 < hi; ++k) {
        if (runs[k].v != r.v) continue;
        const int32_t rk = find_root(parent, k);
        if (rk < root) {
          parent[root] = rk;
          root = rk;
        } else if (rk > root) {
          parent[rk] = root;
        }
      }
    }
  }
  // Every entry points at a smaller run (or at itself for a root), so one pass in run order
  // turns the forest into part numbers.
  int32_t n = 0;
  for (std::size_t i = 0; i < parent.size(); ++i)
    parent[i] = parent[i] == static_cast<int32_t>(i) ? ++n : parent[parent[i]];
  rp.n = n;
}

// First column in x .. w-1 of a one-channel row whose pixel is set (want) or unset (!want); w if
// there is none. Sixteen (or eight) pixels are looked at together.
int next_in_state(const uint8_t* m, int x, int w, bool want) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= w; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x));
    const int unset = _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero));  // bit i: pixel x + i unset
    const int hit = want ? ~unset & 0xFFFF : unset;
    if (hit) return x + __builtin_ctz(static_cast<unsigned>(hit));
  }
#else
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  while (x + 8 <= w) {
    uint64_t v;
    std::memcpy(&v, m + x, 8);
    const bool has_zero = ((v - ones) & ~v & highs) != 0;
    if (want ? v != 0 : has_zero) break;
    x += 8;
  }
#endif
  while (x < w && (m[x] != 0) != want) ++x;
  return x;
}

// The label image of the parts, their counts and boxes; part p gets number id[p] (p itself
// without a table), and value[id] the value of its runs.
void paint(const RunParts& rp, int h, int w, const std::vector<int32_t>* id, Components& out,
           std::vector<int32_t>* value) {
  out.labels = Labels(h, w, 1, 0);
  out.n = rp.n;
  out.counts.assign(static_cast<std::size_t>(rp.n) + 1, 0);
  out.boxes.assign(static_cast<std::size_t>(rp.n) + 1, Box{});
  if (value) value->assign(static_cast<std::size_t>(rp.n) + 1, -1);
  int64_t set = 0;
  for (int y = 0; y < h; ++y) {
    int32_t* L = out.labels.row(y);
    for (int32_t i = rp.row_start[y]; i < rp.row_start[y + 1]; ++i) {
      const Run& r = rp.runs[i];
      const int32_t f = id ? (*id)[rp.part[i]] : rp.part[i];
      std::fill(L + r.x0, L + r.x1, f);
      const int64_t len = r.x1 - r.x0;
      Box& b = out.boxes[f];
      if (out.counts[f] == 0) {
        b = Box{y, r.x0, y + 1, r.x1};
        if (value) (*value)[f] = r.v;
      } else {
        b.x0 = std::min(b.x0, static_cast<int>(r.x0));
        b.x1 = std::max(b.x1, static_cast<int>(r.x1));
        b.y1 = y + 1;
      }
      out.counts[f] += len;
      set += len;
    }
  }
  out.counts[0] = static_cast<int64_t>(h) * w - set;
}

}  // namespace

int run_end(const int32_t* row, int x, int w) {
  const int32_t v = row[x];
  ++x;
#if defined(__SSE2__)
  const __m128i vv = _mm_set1_epi32(v);
  while (x + 4 <= w) {
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(q, vv)));
    if (same != 0xF) return x + __builtin_ctz(~same & 0xF);
    x += 4;
  }
#endif
  while (x < w && row[x] == v) ++x;
  return x;
}

void link_runs(RunParts& rp, int connectivity) {
  check_connectivity(connectivity);
  link(rp, connectivity == 8);
}

RunParts mask_runs(const Mask& mask, bool set, int connectivity) {
  check_connectivity(connectivity);
  const int h = mask.height(), w = mask.width(), ch = mask.channels();
  RunParts rp;
  rp.row_start.reserve(static_cast<std::size_t>(h) + 1);
  rp.row_start.push_back(0);
  const int32_t v = set ? 1 : 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* m = mask.row(y);
    if (ch == 1) {
      int x = next_in_state(m, 0, w, set);
      while (x < w) {
        const int e = next_in_state(m, x + 1, w, !set);
        rp.runs.push_back(Run{x, e, v});
        x = e < w ? next_in_state(m, e + 1, w, set) : w;
      }
    } else {
      auto on = [&](int x) { return (m[static_cast<std::size_t>(x) * ch] != 0) == set; };
      for (int x = 0; x < w;) {
        if (!on(x)) {
          ++x;
          continue;
        }
        const int s = x;
        while (x < w && on(x)) ++x;
        rp.runs.push_back(Run{s, x, v});
      }
    }
    rp.row_start.push_back(static_cast<int32_t>(rp.runs.size()));
  }
  link(rp, connectivity == 8);
  return rp;
}

Components label(const Mask& mask, int connectivity) {
  const RunParts rp = mask_runs(mask, true, connectivity);
  Components out;
  paint(rp, mask.height(), mask.width(), nullptr, out, nullptr);
  return out;
}

Components label_values(const Labels& lbl, int n_values, std::vector<int32_t>& value,
                        int connectivity, bool by_value) {
  check_connectivity(connectivity);
  const int h = lbl.height(), w = lbl.width(), ch = lbl.channels();
  RunParts rp;
  rp.row_start.reserve(static_cast<std::size_t>(h) + 1);
  rp.row_start.push_back(0);
  for (int y = 0; y < h; ++y) {
    const int32_t* row = lbl.row(y);
    auto at = [&](int x) { return row[static_cast<std::size_t>(x) * ch]; };
    for (int x = 0; x < w;) {
      const int32_t v = at(x);
      const int s = x;
      if (ch == 1) {
        x = run_end(row, x, w);
      } else {
        while (++x < w && at(x) == v) {
        }
      }
      if (v >= 0 && v < n_values) rp.runs.push_back(Run{s, x, v});
    }
    rp.row_start.push_back(static_cast<int32_t>(rp.runs.size()));
  }
  link(rp, connectivity == 8);
  Components out;
  if (!by_value) {
    paint(rp, h, w, nullptr, out, &value);
    return out;
  }
  // Parts are numbered in order of their first run, so the value of part p is that of the first
  // run with part p; a stable count sort by value then keeps raster order within each value.
  std::vector<int32_t> of(static_cast<std::size_t>(rp.n) + 1, -1);
  int32_t seen = 0;
  for (std::size_t i = 0; i < rp.runs.size(); ++i)
    if (rp.part[i] > seen) of[++seen] = rp.runs[i].v;
  std::vector<int32_t> start(static_cast<std::size_t>(std::max(n_values, 0)) + 1, 0);
  for (int32_t p = 1; p <= rp.n; ++p) ++start[of[p] + 1];
  for (int k = 0; k < n_values; ++k) start[k + 1] += start[k];
  std::vector<int32_t> id(static_cast<std::size_t>(rp.n) + 1, 0);
  for (int32_t p = 1; p <= rp.n; ++p) id[p] = ++start[of[p]];
  paint(rp, h, w, &id, out, &value);
  return out;
}
std::vector<Box> find_objects(const Labels& labels, int max_label) {
  if (max_label < 0) throw ValueError("max_label must be >= 0");
  std::vector<Box> boxes(static_cast<std::size_t>(max_label) + 1, Box{});
  std::vector<bool> seen(boxes.size(), false);
  const int ch = labels.channels();
  for (int y = 0; y < labels.height(); ++y) {
    const int32_t* L = labels.row(y);
    for (int x = 0; x < labels.width(); ++x) {
      int32_t v = L[static_cast<std::size_t>(x) * ch];
      if (v < 1 || v > max_label) continue;
      Box& b = boxes[v];
      if (!seen[v]) {
        seen[v] = true;
        b = Box{y, x, y + 1, x + 1};
      } else {
        b.x0 = std::min(b.x0, x);
        b.x1 = std::max(b.x1, x + 1);
        b.y1 = y + 1;
      }
    }
  }
  return boxes;
}

}  // namespace core
