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
#include "core/threads.hpp"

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

// Joins every run of rows y0 .. y1-1 to the touching runs of equal value in the row above
// (within those rows), then replaces that forest by part numbers 1, 2, ... in order of each
// part's first run, and returns how many parts the rows hold. rp.part must have an entry per run.
int32_t link_rows(RunParts& rp, int y0, int y1, bool eight) {
  const std::vector<Run>& runs = rp.runs;
  std::vector<int32_t>& parent = rp.part;
  for (int y = y0; y < y1; ++y) {
    const int32_t cs = rp.row_start[y], ce = rp.row_start[y + 1];
    const int32_t pe = cs;
    int32_t j = y > y0 ? rp.row_start[y - 1] : cs;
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
  // Every entry points at a smaller run of the rows (or at itself for a root), so one pass in
  // run order turns the forest into part numbers.
  int32_t n = 0;
  for (int32_t i = rp.row_start[y0]; i < rp.row_start[y1]; ++i)
    parent[i] = parent[i] == i ? ++n : parent[parent[i]];
  return n;
}

// With rp.part holding each band's own part numbers (band b of `bands`, from row
// row_band_start(h, bands, b), numbered 1 .. n[b] as link_rows numbers them), joins the parts
// across each band border and renumbers them as one link of all the rows would. A band numbers
// its parts in raster order of their first run, so taking the parts band by band, each band's
// in its own order, visits every part's first piece in raster order: the smallest such number
// of a joined part is the piece holding its first run.
void join_bands(RunParts& rp, int h, int bands, const std::vector<int32_t>& n, bool eight) {
  // Band b's pieces are numbered off[b] + 1 .. off[b + 1] in all.
  std::vector<int32_t> off(static_cast<std::size_t>(bands) + 1, 0);
  for (int b = 0; b < bands; ++b) off[b + 1] = off[b] + n[b];
  const int32_t pieces = off[bands];
  // Pieces joined through each band's first row and the row above it, under the smaller number.
  DisjointSets sets(static_cast<std::size_t>(pieces) + 1);
  for (int b = 1; b < bands; ++b) {
    const int y = row_band_start(h, bands, b);
    int32_t j = rp.row_start[y - 1];
    const int32_t pe = rp.row_start[y];
    for (int32_t i = rp.row_start[y]; i < rp.row_start[y + 1]; ++i) {
      const Run r = rp.runs[i];
      const int32_t lo = eight ? r.x0 - 1 : r.x0, hi = eight ? r.x1 + 1 : r.x1;
      while (j < pe && rp.runs[j].x1 <= lo) ++j;
      for (int32_t k = j; k < pe && rp.runs[k].x0 < hi; ++k)
        if (rp.runs[k].v == r.v) sets.join_lower(rp.part[k] + off[b - 1], rp.part[i] + off[b]);
    }
  }
  std::vector<int32_t> id(static_cast<std::size_t>(pieces) + 1, 0);
  int32_t parts = 0;
  for (int32_t g = 1; g <= pieces; ++g) {
    const int32_t root = sets.find(g);
    id[g] = root == g ? ++parts : id[root];
  }
  parallel_for(bands, [&](int b) {
    const int32_t o = off[b];
    for (int32_t i = rp.row_start[row_band_start(h, bands, b)],
                 e = rp.row_start[row_band_start(h, bands, b + 1)];
         i < e; ++i)
      rp.part[i] = id[rp.part[i] + o];
  });
  rp.n = parts;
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

// Pixels per band of rows for the side-by-side steps, and the smallest picture scanned in bands:
// below it the scan takes less than starting the threads does.
constexpr long long kBandCells = 1 << 17;
constexpr long long kBandedCells = 1 << 20;
// The same for runs the caller found: runs per band, and the fewest linked in bands.
constexpr long long kBandRuns = 1 << 14;
constexpr long long kBandedRuns = 1 << 16;

// Finds the runs of rows 0 .. h-1, which row_runs(y, out) appends to `out` row by row, and
// joins them into parts as one link of all the rows does: rp.runs, rp.row_start, rp.part and rp.n
// as one scan from the top gives them. Large pictures are scanned and linked in bands of rows
// side by side, and the bands' parts then joined across each band border (join_bands).
template <class RowRuns>
void find_parts(RunParts& rp, int h, long long cells, bool eight, const RowRuns& row_runs) {
  rp.row_start.assign(static_cast<std::size_t>(h) + 1, 0);
  // One band per thread: each band's lists grow on their own, so fewer, longer ones cost less.
  const int bands = cells < kBandedCells ? 1
                                         : std::min(thread_budget(), row_band_count(h, cells, kBandCells));
  if (bands <= 1) {
    for (int y = 0; y < h; ++y) {
      row_runs(y, rp.runs);
      rp.row_start[y + 1] = static_cast<int32_t>(rp.runs.size());
    }
    rp.part.resize(rp.runs.size());
    rp.n = link_rows(rp, 0, h, eight);
    return;
  }
  std::vector<RunParts> band =
      row_band_parts(h, bands, RunParts{}, [&](RunParts& bp, int y0, int y1) {
        bp.row_start.assign(static_cast<std::size_t>(y1 - y0) + 1, 0);
        for (int y = y0; y < y1; ++y) {
          row_runs(y, bp.runs);
          bp.row_start[y - y0 + 1] = static_cast<int32_t>(bp.runs.size());
        }
        bp.part.resize(bp.runs.size());
        bp.n = link_rows(bp, 0, y1 - y0, eight);
      });
  // One list of runs, each band's part numbers kept. Joining the bands is a copy at memory
  // speed, cheaper in one thread than the start of more.
  std::size_t runs = 0;
  for (const RunParts& bp : band) runs += bp.runs.size();
  rp.runs.reserve(runs);
  rp.part.reserve(runs);
  std::vector<int32_t> n(static_cast<std::size_t>(bands));
  for (int b = 0; b < bands; ++b) {
    RunParts& bp = band[b];
    const auto off = static_cast<int32_t>(rp.runs.size());
    const int y0 = row_band_start(h, bands, b), y1 = row_band_start(h, bands, b + 1);
    for (int y = y0; y < y1; ++y) rp.row_start[y + 1] = bp.row_start[y - y0 + 1] + off;
    rp.runs.insert(rp.runs.end(), bp.runs.begin(), bp.runs.end());
    rp.part.insert(rp.part.end(), bp.part.begin(), bp.part.end());
    n[b] = bp.n;
    bp = RunParts{};
  }
  join_bands(rp, h, bands, n, eight);
}

// The label image of the parts, their counts and boxes; part p gets number id[p] (p itself
// without a table), and value[id] the value of its runs.
void paint(const RunParts& rp, int h, int w, const std::vector<int32_t>* id, Components& out,
           std::vector<int32_t>* value) {
  // Every pixel is written once below (runs with their part, the gaps between them with 0),
  // each row by the band that paints it.
  out.labels = Labels(h, w, 1, no_fill);
  out.n = rp.n;
  auto part_id = [&](int32_t i) { return id ? (*id)[rp.part[i]] : rp.part[i]; };
  // Rows are written from their own runs alone, so bands of rows are painted side by side.
  const long long cells = static_cast<long long>(h) * w;
  parallel_rows(h, cells < kBandedCells ? 0 : cells, kBandCells, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      int32_t* L = out.labels.row(y);
      int x = 0;  // runs lie left to right and do not overlap
      for (int32_t i = rp.row_start[y]; i < rp.row_start[y + 1]; ++i) {
        std::fill(L + x, L + rp.runs[i].x0, 0);
        std::fill(L + rp.runs[i].x0, L + rp.runs[i].x1, part_id(i));
        x = rp.runs[i].x1;
      }
      std::fill(L + x, L + w, 0);
    }
  });
  // Counts and boxes take one step per run, in raster order.
  out.counts.assign(static_cast<std::size_t>(rp.n) + 1, 0);
  out.boxes.assign(static_cast<std::size_t>(rp.n) + 1, Box{});
  if (value) value->assign(static_cast<std::size_t>(rp.n) + 1, -1);
  int64_t set = 0;
  for (int y = 0; y < h; ++y) {
    for (int32_t i = rp.row_start[y]; i < rp.row_start[y + 1]; ++i) {
      const Run& r = rp.runs[i];
      const int32_t f = part_id(i);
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
  const bool eight = connectivity == 8;
  const int h = static_cast<int>(rp.row_start.size()) - 1;
  rp.part.resize(rp.runs.size());
  // Many runs are linked in bands of rows side by side, as find_parts links a large picture's.
  const auto n_runs = static_cast<long long>(rp.runs.size());
  const int bands = n_runs < kBandedRuns ? 1
                                         : std::min(thread_budget(), row_band_count(h, n_runs, kBandRuns));
  if (bands <= 1) {
    rp.n = link_rows(rp, 0, h, eight);
    return;
  }
  std::vector<int32_t> n(static_cast<std::size_t>(bands));
  parallel_for(bands, [&](int b) {
    n[b] = link_rows(rp, row_band_start(h, bands, b), row_band_start(h, bands, b + 1), eight);
  });
  join_bands(rp, h, bands, n, eight);
}

RunParts mask_runs(const Mask& mask, bool set, int connectivity) {
  check_connectivity(connectivity);
  const int h = mask.height(), w = mask.width(), ch = mask.channels();
  RunParts rp;
  const int32_t v = set ? 1 : 0;
  find_parts(rp, h, static_cast<long long>(h) * w, connectivity == 8,
             [&](int y, std::vector<Run>& out) {
    const uint8_t* m = mask.row(y);
    if (ch == 1) {
      int x = next_in_state(m, 0, w, set);
      while (x < w) {
        const int e = next_in_state(m, x + 1, w, !set);
        out.push_back(Run{x, e, v});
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
        out.push_back(Run{s, x, v});
      }
    }
  });
  return rp;
}

Components label(const Mask& mask, int connectivity) {
  const RunParts rp = mask_runs(mask, true, connectivity);
  Components out;
  paint(rp, mask.height(), mask.width(), nullptr, out, nullptr);
  return out;
}

RunParts value_runs(const Labels& lbl, int n_values, int connectivity, const Mask* within) {
  check_connectivity(connectivity);
  const int h = lbl.height(), w = lbl.width(), ch = lbl.channels();
  if (within && (within->height() != h || within->width() != w))
    throw ValueError("value_runs: mask of another size than the labels");
  RunParts rp;
  find_parts(rp, h, static_cast<long long>(h) * w, connectivity == 8,
             [&](int y, std::vector<Run>& out) {
    const int32_t* row = lbl.row(y);
    auto at = [&](int x) { return row[static_cast<std::size_t>(x) * ch]; };
    if (within) {
      const uint8_t* m = within->row(y);
      const int mc = within->channels();
      auto on = [&](int x) { return m[static_cast<std::size_t>(x) * mc] != 0; };
      for (int x = 0; x < w;) {
        if (!on(x)) {
          x = mc == 1 ? next_in_state(m, x + 1, w, true) : x + 1;
          continue;
        }
        const int32_t v = at(x);
        const int s = x;
        while (++x < w && at(x) == v && on(x)) {
        }
        if (v >= 0 && v < n_values) out.push_back(Run{s, x, v});
      }
      return;
    }
    for (int x = 0; x < w;) {
      const int32_t v = at(x);
      const int s = x;
      if (ch == 1) {
        x = run_end(row, x, w);
      } else {
        while (++x < w && at(x) == v) {
        }
      }
      if (v >= 0 && v < n_values) out.push_back(Run{s, x, v});
    }
  });
  return rp;
}

std::vector<int32_t> numbers_by_value(const RunParts& rp, int n_values) {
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
  return id;
}

PartRuns runs_by_part(const RunParts& rp, const std::vector<int32_t>* id) {
  PartRuns out;
  out.n = rp.n;
  const std::size_t n = static_cast<std::size_t>(rp.n);
  auto part_id = [&](std::size_t i) {
    return static_cast<std::size_t>(id ? (*id)[rp.part[i]] : rp.part[i]);
  };
  out.start.assign(n + 2, 0);
  for (std::size_t i = 0; i < rp.runs.size(); ++i) ++out.start[part_id(i) + 1];
  for (std::size_t p = 0; p <= n; ++p) out.start[p + 1] += out.start[p];
  out.runs.resize(rp.runs.size());
  out.counts.assign(n + 1, 0);
  out.boxes.assign(n + 1, Box{});
  out.value.assign(n + 1, -1);
  std::vector<std::size_t> fill(out.start.begin(), out.start.end() - 1);
  const int h = static_cast<int>(rp.row_start.size()) - 1;
  for (int y = 0; y < h; ++y)
    for (int32_t i = rp.row_start[y]; i < rp.row_start[y + 1]; ++i) {
      const Run& r = rp.runs[i];
      const std::size_t f = part_id(i);
      out.runs[fill[f]++] = PartRuns::Span{y, r.x0, r.x1};
      Box& b = out.boxes[f];
      if (out.counts[f] == 0) {
        b = Box{y, r.x0, y + 1, r.x1};
        out.value[f] = r.v;
      } else {
        b.x0 = std::min(b.x0, static_cast<int>(r.x0));
        b.x1 = std::max(b.x1, static_cast<int>(r.x1));
        b.y1 = y + 1;
      }
      out.counts[f] += r.x1 - r.x0;
    }
  return out;
}

Components label_values(const Labels& lbl, int n_values, std::vector<int32_t>& value,
                        int connectivity, bool by_value) {
  const int h = lbl.height(), w = lbl.width();
  const RunParts rp = value_runs(lbl, n_values, connectivity);
  Components out;
  if (!by_value) {
    paint(rp, h, w, nullptr, out, &value);
    return out;
  }
  const std::vector<int32_t> id = numbers_by_value(rp, n_values);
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

Mask part_mask(const PartRuns& pr, int32_t p, const Box& b) {
  Mask m(std::max(b.height(), 0), std::max(b.width(), 0), 1, 0);
  if (m.empty()) return m;
  for (std::size_t i = pr.start[p]; i < pr.start[p + 1]; ++i) {
    const PartRuns::Span& s = pr.runs[i];
    if (s.y < b.y0 || s.y >= b.y1) continue;
    const int x0 = std::max(static_cast<int>(s.x0), b.x0);
    const int x1 = std::min(static_cast<int>(s.x1), b.x1);
    uint8_t* row = m.row(s.y - b.y0);
    if (x0 < x1) std::fill(row + (x0 - b.x0), row + (x1 - b.x0), uint8_t{1});
  }
  return m;
}

}  // namespace core
