#include "vexel_svg/tracer/cleanup/wisps.hpp"
#include "vexel_svg/tracer/cleanup/wisps_detail.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "core/morphology.hpp"
#include "core/threads.hpp"
#include "core/whole.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/checks.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/drawn_detail.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/mask_ops.hpp"
#include "vexel_svg/tracer/cleanup/masks_detail.hpp"
#include "vexel_svg/tracer/cleanup/thickness.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

namespace {

// An ink's opened pixels on the ink's bounding box (an opening never leaves the pixels it
// starts from, so the rest of the picture holds none).
struct Solid {
  // Side of the squares (from the box's corner) whose opened pixels are counted.
  static constexpr int kSquare = 16;
  Box box;
  core::Mask m;
  bool thin = false;  // whether the opening removed any pixel of the ink
  // Per square, the opened pixels in it, and the sums of those counts over the squares above
  // and left of each corner (one row and column more).
  int sq_h = 0, sq_w = 0;
  std::vector<int32_t> in_square{}, before{};
  // Side of the tiles (from the box's corner) the opening is worked out on, a whole number of
  // squares, and per row of tiles the ink's pixels in it that the opening removed.
  int tile = 0;
  std::vector<int64_t> removed{};
  void count_squares() {
    sq_h = (box.height() + kSquare - 1) / kSquare, sq_w = (box.width() + kSquare - 1) / kSquare;
    in_square.assign(static_cast<std::size_t>(sq_h) * sq_w, 0);
    count_square_rows(0, box.height());
    sum_squares();
  }
  // in_square for the rows of squares that rows y0 .. y1-1 of the box cover (whole squares).
  void count_square_rows(int y0, int y1) {
    std::fill(in_square.begin() + static_cast<std::ptrdiff_t>(y0 / kSquare) * sq_w,
              in_square.begin() + static_cast<std::ptrdiff_t>((y1 + kSquare - 1) / kSquare) * sq_w,
              0);
    for (int y = y0; y < y1; ++y) {
      const uint8_t* row = m.row(y);
      int32_t* c = &in_square[static_cast<std::size_t>(y / kSquare) * sq_w];
      for (int sx = 0; sx < sq_w; ++sx) {
        int32_t n = 0;
        for (int x = sx * kSquare, x1 = std::min(box.width(), x + kSquare); x < x1; ++x)
          n += row[x] != 0;
        c[sx] += n;
      }
    }
  }
  void sum_squares() {
    before.assign(static_cast<std::size_t>(sq_h + 1) * (sq_w + 1), 0);
    for (int sy = 0; sy < sq_h; ++sy)
      for (int sx = 0, line = 0; sx < sq_w; ++sx) {
        line += in_square[static_cast<std::size_t>(sy) * sq_w + sx];
        before[static_cast<std::size_t>(sy + 1) * (sq_w + 1) + sx + 1] =
            before[static_cast<std::size_t>(sy) * (sq_w + 1) + sx + 1] + line;
      }
  }
  // Opened pixels in the squares sy0 .. sy1-1 x sx0 .. sx1-1.
  int32_t in_squares(int sy0, int sy1, int sx0, int sx1) const {
    const std::size_t w = static_cast<std::size_t>(sq_w) + 1;
    return before[sy1 * w + sx1] - before[sy1 * w + sx0] - before[sy0 * w + sx1] +
           before[sy0 * w + sx0];
  }
  bool at(int y, int x) const {
    return y >= box.y0 && y < box.y1 && x >= box.x0 && x < box.x1 && m(y - box.y0, x - box.x0);
  }
  // Whether any opened pixel lies in the window b: none when the squares b meets hold none,
  // some when the squares wholly inside b hold some, else as the squares on b's rim that hold
  // some show pixel by pixel.
  bool any_in(const Box& b) const {
    const int y0 = std::max(b.y0, box.y0) - box.y0, y1 = std::min(b.y1, box.y1) - box.y0;
    const int x0 = std::max(b.x0, box.x0) - box.x0, x1 = std::min(b.x1, box.x1) - box.x0;
    if (y0 >= y1 || x0 >= x1) return false;
    const int sy0 = y0 / kSquare, sy1 = (y1 - 1) / kSquare + 1;
    const int sx0 = x0 / kSquare, sx1 = (x1 - 1) / kSquare + 1;
    if (in_squares(sy0, sy1, sx0, sx1) == 0) return false;
    // The squares wholly inside (the last square of a side may be short).
    auto inner_end = [](int e, int size, int squares) { return e == size ? squares : e / kSquare; };
    const int iy0 = (y0 + kSquare - 1) / kSquare, iy1 = inner_end(y1, box.height(), sq_h);
    const int ix0 = (x0 + kSquare - 1) / kSquare, ix1 = inner_end(x1, box.width(), sq_w);
    if (iy0 < iy1 && ix0 < ix1 && in_squares(iy0, iy1, ix0, ix1) > 0) return true;
    for (int sy = sy0; sy < sy1; ++sy)
      for (int sx = sx0; sx < sx1; ++sx) {
        if (in_square[static_cast<std::size_t>(sy) * sq_w + sx] == 0) continue;
        const int ya = std::max(y0, sy * kSquare), yb = std::min(y1, (sy + 1) * kSquare);
        const int xa = std::max(x0, sx * kSquare), xb = std::min(x1, (sx + 1) * kSquare);
        for (int y = ya; y < yb; ++y) {
          const uint8_t* row = m.row(y);
          for (int x = xa; x < xb; ++x)
            if (row[x]) return true;
        }
      }
    return false;
  }
};

// Side of the tiles the openings are worked out on.
constexpr int kTile = 64;

using Fragment = WispFragment;

// The runs of rows 0 .. h-1 found band by band side by side: row(y, runs, flags) appends row
// y's runs (left to right) and a flag for each; they are joined in row order into rp and flags.
template <class Row>
void banded_runs(int h, int w, core::RunParts& rp, std::vector<uint8_t>& flags, Row&& row) {
  struct Found {
    std::vector<core::RunParts::Run> runs;
    std::vector<uint8_t> flags;
  };
  std::vector<int32_t> per_row(static_cast<std::size_t>(h), 0);
  const std::vector<Found> parts = core::row_band_parts(
      h, core::row_band_count(h, static_cast<long long>(h) * w, 1 << 12), Found{},
      [&](Found& mine, int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const std::size_t before = mine.runs.size();
          row(y, mine.runs, mine.flags);
          per_row[y] = static_cast<int32_t>(mine.runs.size() - before);
        }
      });
  std::size_t total = 0;
  for (const Found& f : parts) total += f.runs.size();
  rp.runs.clear();
  rp.runs.reserve(total);
  flags.clear();
  flags.reserve(total);
  for (const Found& f : parts) {
    rp.runs.insert(rp.runs.end(), f.runs.begin(), f.runs.end());
    flags.insert(flags.end(), f.flags.begin(), f.flags.end());
  }
  rp.row_start.assign(static_cast<std::size_t>(h) + 1, 0);
  for (int y = 0; y < h; ++y) rp.row_start[y + 1] = rp.row_start[y] + per_row[y];
}

// What one pass's search for fragments found, per component of loose pixels, for the next
// pass. A component's outcome reads the labels and the inks' openings on its box only, and so
// the labels within the opening's reach of it; a component whose neighbourhood no move of the
// pass came near, found again at the same first pixel with as many pixels and as much dirt, is
// the same component (its loose pixels and the ones around them are as they were) with the same
// outcome.
struct FragmentMemo {
  static constexpr int kCell = kWispMemoCell;
  struct Entry {
    int64_t first = 0;  // the component's first pixel in raster order (index into the picture)
    Box box;            // its box grown by one
    int64_t n = 0;      // its pixels
    bool whole = true;  // all dirt islands
    // The fragment it is, store[ink][index], or none (ink -1).
    int32_t ink = -1, index = 0;
  };
  std::vector<Entry> entries;  // by first pixel
  // The fragments the search found, per ink as it returned them: the caller hands them over
  // once it is done with them. A search that takes an outcome from here moves it out.
  std::vector<std::vector<Fragment>> store;
  // Cells of cell x cell pixels (from the picture's corner) that a move came near.
  int cell = kCell, cells_w = 0;
  std::vector<uint8_t> moved_near;
  void clear_moves(int h, int w, int side = kCell) {
    cell = side;
    cells_w = (w + cell - 1) / cell;
    moved_near.assign(static_cast<std::size_t>((h + cell - 1) / cell) * cells_w, 0);
  }
  void mark(const Box& b) {
    if (b.empty()) return;
    for (int cy = b.y0 / cell; cy <= (b.y1 - 1) / cell; ++cy)
      std::fill_n(moved_near.begin() + static_cast<std::ptrdiff_t>(cy) * cells_w + b.x0 / cell,
                  (b.x1 - 1) / cell - b.x0 / cell + 1, uint8_t{1});
  }
  bool near_move(const Box& b) const {
    for (int cy = b.y0 / cell; cy <= (b.y1 - 1) / cell; ++cy)
      for (int cx = b.x0 / cell; cx <= (b.x1 - 1) / cell; ++cx)
        if (moved_near[static_cast<std::size_t>(cy) * cells_w + cx]) return true;
    return false;
  }
  const Entry* at(int64_t first) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), first,
                               [](const Entry& e, int64_t f) { return e.first < f; });
    return it != entries.end() && it->first == first ? &*it : nullptr;
  }
};

// A component of loose pixels of ink k (its runs given by runs(each), each(y, run); its box
// grown by one, its pixels and whether it is all dirt known): the fragment, or none when it is
// a short tail of the ink's body, too thick, or has no candidate ink on its ring.
template <class Runs>
std::optional<Fragment> measured(const core::Labels& before, const core::Image& rgb,
                                 const std::vector<std::shared_ptr<const Solid>>& body,
                                 const Solid& sk, int k, const Box& box, bool whole,
                                 int64_t n_own, double min_thick, double tail_area, Runs&& runs) {
  const int n_labels = static_cast<int>(body.size());
  Fragment fr;
  fr.box = box;
  fr.whole = whole;
  const bool body_k = sk.any_in(box);
  // A short tail of the ink's own body is part of its outline.
  if (!fr.whole && body_k && static_cast<double>(n_own) < tail_area) return std::nullopt;
  core::Mask own(box.height(), box.width(), 1, 0);
  runs([&](int y, const core::RunParts::Run& run) {
    uint8_t* o = own.row(y - box.y0) - box.x0;
    std::fill(o + run.x0, o + run.x1, uint8_t{1});
  });
  fr.thick = thickness(own);
  if (fr.thick > min_thick && !fr.whole) return std::nullopt;

  for_ring_pixels(own, [&](int y, int x) { fr.along.push_back(before(box.y0 + y, box.x0 + x)); });
  thread_local std::vector<int32_t> labels;  // kept from fragment to fragment
  labels.assign(fr.along.begin(), fr.along.end());
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  for (int32_t v : labels) {
    if (v == k || v < 0 || v >= n_labels) continue;
    if (body[v] && body[v]->any_in(box)) fr.seen.push_back(v);
  }
  if (fr.seen.empty()) return std::nullopt;
  fr.mine = mean_lab(rgb, own, box.y0, box.x0);
  for (std::size_t p = 0; p < own.size(); ++p)
    if (own[p]) fr.pixels.push_back(static_cast<uint32_t>(p));
  return fr;
}

// The fragments of every ink in `before` that pass the tests that read only the labels: not a
// short tail of the ink's own body, thin (or all dirt), with a candidate ink on the ring. Indexed
// by ink, each ink's in the order of its components (raster order of their first pixels). An
// ink takes part when it has a solid in `body` (an ink with an empty box has none and no pixels).
// One scan of the picture's runs finds the loose pixels (thin or dirt) of every ink and their
// components at once, with no picture-sized buffer; the fragments are then measured side by
// side, each on its own box. With `was` (the previous pass's memo, its moves marked), a
// component it holds unchanged takes its outcome from there; `now` (when given) is filled for
// the next pass.
std::vector<std::vector<Fragment>> fragments_of(
    const core::Labels& before, const core::Image& rgb,
    const std::vector<std::shared_ptr<const Solid>>& body, double dirt_px, double min_thick,
    double tail_area, FragmentMemo* was = nullptr, FragmentMemo* now = nullptr,
    core::RunParts* ink_runs = nullptr) {
  const int H = before.height(), W = before.width();
  const int n_labels = static_cast<int>(body.size());
  std::vector<std::vector<Fragment>> out(n_labels);
  // The runs of the inks' pixels, joined into each ink's components (in bands of rows side by
  // side), unless the caller found them already (value_runs(before, n_labels, 8), taken over).
  // Every ink with pixels has a solid: its box is not empty.
  core::RunParts ink = ink_runs != nullptr ? std::move(*ink_runs) : core::value_runs(before, n_labels, 8);
  // Dirt islands: whole components of an ink of at most dirt_px pixels.
  std::vector<uint8_t> dirt(static_cast<std::size_t>(ink.n) + 1, 0);
  if (dirt_px > 0.0) {
    std::vector<int64_t> count(dirt.size(), 0);
    for (std::size_t r = 0; r < ink.runs.size(); ++r)
      count[ink.part[r]] += ink.runs[r].x1 - ink.runs[r].x0;
    for (std::size_t c = 1; c < dirt.size(); ++c)
      dirt[c] = static_cast<double>(count[c]) <= dirt_px ? 1 : 0;
  }
  // The loose pixels in runs: a dirt island's runs whole, every other run where its ink's
  // opening removed the pixels. `island` flags the runs of dirt islands.
  core::RunParts loose;
  std::vector<uint8_t> island;
  banded_runs(H, W, loose, island,
              [&](int y, std::vector<core::RunParts::Run>& runs, std::vector<uint8_t>& flags) {
    for (int32_t r = ink.row_start[y]; r < ink.row_start[y + 1]; ++r) {
      const core::RunParts::Run run = ink.runs[r];
      if (dirt[ink.part[r]]) {
        runs.push_back(run);
        flags.push_back(1);
        continue;
      }
      const Solid& sk = *body[run.v];
      if (y < sk.box.y0 || y >= sk.box.y1) {
        runs.push_back(run);
        flags.push_back(0);
        continue;
      }
      const uint8_t* so = sk.m.row(y - sk.box.y0) - sk.box.x0;
      for (int x = run.x0; x < run.x1;) {
        auto solid = [&](int c) { return c >= sk.box.x0 && c < sk.box.x1 && so[c]; };
        if (solid(x)) {
          ++x;
          continue;
        }
        const int s = x;
        while (x < run.x1 && !solid(x)) ++x;
        runs.push_back({s, x, run.v});
        flags.push_back(0);
      }
    }
  });
  ink = core::RunParts();
  core::link_runs(loose, 8);
  // Each component's runs in raster order, and its ink.
  const int n_parts = loose.n;
  std::vector<int32_t> first(static_cast<std::size_t>(n_parts) + 2, 0), order(loose.runs.size());
  std::vector<int32_t> value(static_cast<std::size_t>(n_parts) + 1, -1);
  for (std::size_t r = 0; r < loose.runs.size(); ++r) {
    ++first[loose.part[r] + 1];
    value[loose.part[r]] = loose.runs[r].v;
  }
  for (int c = 1; c <= n_parts + 1; ++c) first[c] += first[c - 1];
  {
    std::vector<int32_t> at(first.begin(), first.end() - 1);
    for (std::size_t r = 0; r < loose.runs.size(); ++r)
      order[at[loose.part[r]]++] = static_cast<int32_t>(r);
  }
  // Run r's row: the runs are stored row by row.
  std::vector<int32_t> run_row(loose.runs.size());
  for (int y = 0; y < H; ++y)
    for (int32_t r = loose.row_start[y]; r < loose.row_start[y + 1]; ++r) run_row[r] = y;

  std::vector<std::optional<Fragment>> found(static_cast<std::size_t>(n_parts) + 1);
  if (now != nullptr) now->entries.assign(static_cast<std::size_t>(n_parts), {});
  core::parallel_ranges(static_cast<std::size_t>(n_parts), 16, [&](std::size_t lo,
                                                                   std::size_t hi) {
    for (std::size_t at = lo; at < hi; ++at) {
      const int i = static_cast<int>(at) + 1;
      const int k = value[i];
      const Solid& sk = *body[k];
      Box cb{H, W, 0, 0};
      int64_t n_own = 0;
      bool whole = true;
      for (int32_t q = first[i]; q < first[i + 1]; ++q) {
        const core::RunParts::Run& run = loose.runs[order[q]];
        const int y = run_row[order[q]];
        cb.y0 = std::min(cb.y0, y), cb.y1 = std::max(cb.y1, y + 1);
        cb.x0 = std::min(cb.x0, run.x0), cb.x1 = std::max(cb.x1, run.x1);
        n_own += run.x1 - run.x0;
        if (!island[order[q]]) whole = false;
      }
      const Box box = grown(cb, 1, H, W);
      const int64_t first_px = static_cast<int64_t>(run_row[order[first[i]]]) * W +
                               loose.runs[order[first[i]]].x0;
      std::optional<Fragment>& res = found[i];
      const FragmentMemo::Entry* e = was != nullptr ? was->at(first_px) : nullptr;
      if (e != nullptr && e->n == n_own && e->whole == whole && e->box == box &&
          !was->near_move(box)) {
        // Components have distinct first pixels, so no other one takes this outcome.
        if (e->ink >= 0) res = std::move(was->store[e->ink][e->index]);
      } else {
        res = measured(before, rgb, body, sk, k, box, whole, n_own, min_thick, tail_area,
                       [&](auto&& each) {
                         for (int32_t q = first[i]; q < first[i + 1]; ++q)
                           each(run_row[order[q]], loose.runs[order[q]]);
                       });
      }
      if (now != nullptr) now->entries[at] = {first_px, box, n_own, whole};
    }
  });
  for (int i = 1; i <= n_parts; ++i) {
    if (!found[i]) continue;
    std::vector<Fragment>& of = out[value[i]];
    if (now != nullptr) {
      FragmentMemo::Entry& e = now->entries[static_cast<std::size_t>(i) - 1];
      e.ink = value[i];
      e.index = static_cast<int32_t>(of.size());
    }
    of.push_back(std::move(*found[i]));
  }
  if (now != nullptr && !std::is_sorted(now->entries.begin(), now->entries.end(),
                                        [](const auto& a, const auto& b) { return a.first < b.first; }))
    std::sort(now->entries.begin(), now->entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Frees the fragments ink by ink side by side: a busy picture's many small lists take longer to
// free on one thread than the rest of the pass's work there.
void release(std::vector<std::vector<Fragment>>& fragments) {
  core::parallel_for(static_cast<int>(fragments.size()),
                     [&](int k) { std::vector<Fragment>().swap(fragments[k]); });
  fragments.clear();
}

// What an opened pixel reads of the mask: the pixels within this many rows and columns of it
// (the erosion reads within half the structure's side, the dilation as far again).
int opening_reach(const core::Mask& structure) {
  return 2 * (std::max(structure.height(), structure.width()) / 2);
}

// Side of the tiles a Solid is opened on: kTile, or a multiple of it no less than twice the
// reach for structures that read farther.
int solid_tile(int reach) { return kTile * std::max(1, (2 * reach + kTile - 1) / kTile); }

// Whether the bytes p[0 .. n) are all v (0 or 1), eight at a time.
bool all_bytes(const uint8_t* p, int n, uint8_t v) {
  const uint64_t want = v ? 0x0101010101010101ULL : 0;
  int x = 0;
  for (uint64_t u; x + 8 <= n; x += 8) {
    std::memcpy(&u, p + x, 8);
    if (u != want) return false;
  }
  for (; x < n; ++x)
    if (p[x] != v) return false;
  return true;
}

// Ink k's opening on row ty of the Solid's tiles, at the tiles flagged in `redo` (one flag per
// tile of the row; null: every tile), the rest of the row left as it stands; then the row's
// removed pixels and its squares' counts. The row is worked out on a band of the ink's mask
// reaching `reach` beyond it (the box's outside is background, as the opening of the ink's mask
// on the box has it): a tile whose neighbourhood within that reach is all clear is cleared, one
// whose neighbourhood lies inside the box and is all set is set, and stretches of the other
// tiles are opened each on one cut-out. Every tile redone is written whole.
void open_tile_row(Solid& s, const core::Labels& lbl, int k, int ty, const uint8_t* redo,
                   const core::Mask& dk, int reach) {
  const Box& b = s.box;
  const int h = b.height(), w = b.width(), t = s.tile;
  const int y0 = ty * t, y1 = std::min(h, y0 + t);
  const int by0 = std::max(0, y0 - reach), by1 = std::min(h, y1 + reach);
  core::Mask band(by1 - by0, w, 1, core::no_fill);  // every pixel written below
  for (int y = by0; y < by1; ++y) {
    const int32_t* row = lbl.row(b.y0 + y) + b.x0;
    uint8_t* o = band.row(y - by0);
    for (int x = 0; x < w; ++x) o[x] = row[x] == k ? 1 : 0;
  }
  const bool rows_inside = y0 - reach >= 0 && y1 + reach <= h;
  const int tx_n = (w + t - 1) / t;
  // 0: clear, 1: set, 2: to open; tiles not redone are -1.
  std::vector<int8_t> kind(static_cast<std::size_t>(tx_n), -1);
  for (int tx = 0; tx < tx_n; ++tx) {
    if (redo != nullptr && !redo[tx]) continue;
    const int x0 = tx * t, x1 = std::min(w, x0 + t);
    const int cx0 = std::max(0, x0 - reach), cx1 = std::min(w, x1 + reach);
    bool clear = true, set = rows_inside && x0 - reach >= 0 && x1 + reach <= w;
    for (int y = 0; y < band.height() && (clear || set); ++y) {
      const uint8_t* r = band.row(y) + cx0;
      if (clear && !all_bytes(r, cx1 - cx0, 0)) clear = false;
      if (set && !all_bytes(r, cx1 - cx0, 1)) set = false;
    }
    kind[tx] = clear ? 0 : set ? 1 : 2;
  }
  for (int tx = 0; tx < tx_n;) {
    if (kind[tx] == 0 || kind[tx] == 1) {
      const int x0 = tx * t, x1 = std::min(w, x0 + t);
      for (int y = y0; y < y1; ++y) std::fill(s.m.row(y) + x0, s.m.row(y) + x1, kind[tx]);
    }
    if (kind[tx] != 2) {
      ++tx;
      continue;
    }
    int te = tx + 1;
    while (te < tx_n && kind[te] == 2) ++te;
    const int x0 = tx * t, x1 = std::min(w, te * t);
    const int cx0 = std::max(0, x0 - reach), cx1 = std::min(w, x1 + reach);
    const core::Mask opened = _open(crop(band, Box{0, cx0, band.height(), cx1}), dk);
    for (int y = y0; y < y1; ++y)
      std::copy(opened.row(y - by0) + (x0 - cx0), opened.row(y - by0) + (x1 - cx0),
                s.m.row(y) + x0);
    tx = te;
  }
  int64_t removed = 0;
  for (int y = y0; y < y1; ++y) {
    const uint8_t* mk = band.row(y - by0);
    const uint8_t* o = s.m.row(y);
    for (int x = 0; x < w; ++x) removed += mk[x] & (o[x] ^ 1);
  }
  s.removed[ty] = removed;
  s.count_square_rows(y0, y1);
}

// A Solid on box b ready for its rows of tiles to be opened. Its opening is left unwritten: the
// first opening of every row of tiles writes all of it, and so the pages of a large box are
// first touched there, side by side, not here.
std::shared_ptr<Solid> empty_solid(const Box& b, int reach) {
  auto sk = std::make_shared<Solid>();
  sk->box = b;
  sk->m = core::Mask(b.height(), b.width(), 1, core::no_fill);
  sk->tile = solid_tile(reach);
  sk->removed.assign(static_cast<std::size_t>((b.height() + sk->tile - 1) / sk->tile), 0);
  sk->sq_h = (b.height() + Solid::kSquare - 1) / Solid::kSquare;
  sk->sq_w = (b.width() + Solid::kSquare - 1) / Solid::kSquare;
  sk->in_square.assign(static_cast<std::size_t>(sk->sq_h) * sk->sq_w, 0);
  return sk;
}

// After its rows of tiles: whether the opening removed any pixel, and the squares' sums.
void finish_solid(Solid& s) {
  s.thin = std::any_of(s.removed.begin(), s.removed.end(), [](int64_t n) { return n > 0; });
  s.sum_squares();
}

// The openings of the inks `todo`, each on its box boxes[k], in rows of tiles side by side. An
// ink whose Solid in `solids` lies on that box already and whose pixels changed only within the
// boxes changed[k] (of the picture) has only the tiles within the opening's reach of those boxes
// worked out again, in place; any other gets a new Solid.
void make_solids(std::vector<std::shared_ptr<Solid>>& solids, const core::Labels& lbl,
                 const std::vector<int>& todo, const std::vector<Box>& boxes,
                 const std::vector<std::vector<Box>>& changed, const core::Mask& dk) {
  const int reach = opening_reach(dk);
  struct Task {
    int k, ty;
    const uint8_t* redo;  // null: every tile of the row
  };
  std::vector<Task> tasks;
  std::vector<std::vector<uint8_t>> redo(todo.size());
  for (std::size_t n = 0; n < todo.size(); ++n) {
    const int k = todo[n];
    const Box& b = boxes[k];
    const bool keep = solids[k] && solids[k]->box == b && solids[k]->tile == solid_tile(reach);
    if (!keep) solids[k] = empty_solid(b, reach);
    const Solid& s = *solids[k];
    const int t = s.tile, ty_n = (b.height() + t - 1) / t, tx_n = (b.width() + t - 1) / t;
    if (!keep) {
      for (int ty = 0; ty < ty_n; ++ty) tasks.push_back({k, ty, nullptr});
      continue;
    }
    std::vector<uint8_t>& flags = redo[n];
    flags.assign(static_cast<std::size_t>(ty_n) * tx_n, 0);
    for (const Box& c : changed[k]) {
      const Box g{std::max(0, c.y0 - b.y0 - reach), std::max(0, c.x0 - b.x0 - reach),
                  std::min(b.height(), c.y1 - b.y0 + reach), std::min(b.width(), c.x1 - b.x0 + reach)};
      if (g.empty()) continue;
      for (int ty = g.y0 / t; ty <= (g.y1 - 1) / t; ++ty)
        for (int tx = g.x0 / t; tx <= (g.x1 - 1) / t; ++tx)
          flags[static_cast<std::size_t>(ty) * tx_n + tx] = 1;
    }
    for (int ty = 0; ty < ty_n; ++ty) {
      const uint8_t* row = flags.data() + static_cast<std::size_t>(ty) * tx_n;
      if (std::find(row, row + tx_n, uint8_t{1}) != row + tx_n) tasks.push_back({k, ty, row});
    }
  }
  core::parallel_for(static_cast<int>(tasks.size()), [&](int i) {
    const Task& task = tasks[i];
    open_tile_row(*solids[task.k], lbl, task.k, task.ty, task.redo, dk, reach);
  });
  core::parallel_for(static_cast<int>(todo.size()), [&](int n) { finish_solid(*solids[todo[n]]); });
}

// The opening of ink k, whose pixels all lie in box b: outside it both the ink and its opening
// are empty, so both are cut to it.
std::shared_ptr<const Solid> solid_of(const core::Labels& lbl, int k, const Box& b,
                                      const core::Mask& dk) {
  std::vector<std::shared_ptr<Solid>> one(static_cast<std::size_t>(k) + 1);
  std::vector<Box> boxes(one.size());
  boxes[k] = b;
  make_solids(one, lbl, {k}, boxes, std::vector<std::vector<Box>>(one.size()), dk);
  return one[k];
}

// Ink colours on first need, each the mean over the ink's pixels in the live labels on its live
// box. When every value of the picture is a whole number of modest size (an opaque picture's
// are bytes), every partial sum of the colours is exact, so the sums kept as integers per ink,
// and carried along by each move, give the first need's mean without a scan. Otherwise the
// colours a pass may ask for are measured side by side at its start; such a colour stands for
// the first need as long as no move has touched the ink since, for the ink's pixels and box are
// then the ones the first need would read.
class FirstNeedLab {
 public:
  FirstNeedLab(const core::Labels& lbl, const core::Image& rgb, const std::vector<Box>& boxes)
      : lbl_(lbl), rgb_(rgb), boxes_(boxes), known_(boxes.size()), ahead_(boxes.size()) {
    constexpr float kBig = 65536.0f;  // with fewer than 2^36 pixels every sum stays below 2^52
    const int h = lbl.height(), w = lbl.width(), n = static_cast<int>(boxes.size());
    if (rgb.channels() < 3 || static_cast<long long>(h) * w >= (1LL << 36)) return;
    struct Sums {
      std::vector<int64_t> s;  // per ink: three channel sums and the pixel count
      bool whole = true;
    };
    Sums zero;
    zero.s.assign(4 * static_cast<std::size_t>(n), 0);
    const int ch = rgb.channels();
    Sums all = core::sum_row_bands(
        h, core::row_band_count(h, static_cast<long long>(h) * w, 1 << 16), zero,
        [&](Sums& t, int y0, int y1) {
          t.whole = core::whole_numbers(rgb.row(y0), static_cast<std::size_t>(y1 - y0) * w * ch,
                                        kBig);
          if (!t.whole) return;
          for (int y = y0; y < y1; ++y) {
            const int32_t* row = lbl.row(y);
            const float* px = rgb.row(y);
            for (int x = 0; x < w; ++x) {
              const int32_t k = row[x];
              if (k < 0 || k >= n) continue;
              int64_t* o = &t.s[4 * static_cast<std::size_t>(k)];
              const float* q = px + static_cast<std::size_t>(x) * ch;
              o[0] += static_cast<int64_t>(q[0]), o[1] += static_cast<int64_t>(q[1]);
              o[2] += static_cast<int64_t>(q[2]), o[3] += 1;
            }
          }
        },
        [](Sums& t, Sums&& next) {
          t.whole = t.whole && next.whole;
          if (!t.whole) return;
          for (std::size_t i = 0; i < t.s.size(); ++i) t.s[i] += next.s[i];
        });
    if (all.whole) sums_ = std::move(all.s);
  }
  std::array<double, 3> operator()(int j) {
    if (j < 0 || j >= static_cast<int>(known_.size())) return {0.0, 0.0, 0.0};
    if (!known_[j]) {
      if (!sums_.empty()) known_[j] = from_sums(j);
      else known_[j] = ahead_[j] ? *ahead_[j] : label_lab(lbl_, rgb_, j, boxes_[j]);
    }
    return *known_[j];
  }
  // Whether ahead() measures anything: not when the sums stand for every colour.
  bool measures_ahead() const { return sums_.empty(); }
  // Measures the colours of `inks` not known yet, side by side, from the labels as they stand.
  void ahead(const std::vector<int>& inks) {
    if (!measures_ahead()) return;
    std::vector<int> todo;
    for (int j : inks)
      if (j >= 0 && j < static_cast<int>(known_.size()) && !known_[j]) todo.push_back(j);
    core::parallel_for(static_cast<int>(todo.size()), [&](int t) {
      const int j = todo[t];
      ahead_[j] = label_lab(lbl_, rgb_, j, boxes_[j]);
    });
  }
  // The pixels of box b at `pixels` (offsets in the box, row by row) are about to take ink `to`.
  void moving(const std::vector<uint32_t>& pixels, const Box& b, int to) {
    if (sums_.empty()) return;
    const int ch = rgb_.channels(), n = static_cast<int>(known_.size()), bw = b.width();
    for (const uint32_t p : pixels) {
      const int y = b.y0 + static_cast<int>(p / bw), x = b.x0 + static_cast<int>(p % bw);
      const int32_t from = lbl_(y, x);
      const float* q = rgb_.row(y) + static_cast<std::size_t>(x) * ch;
      const int64_t v[4] = {static_cast<int64_t>(q[0]), static_cast<int64_t>(q[1]),
                            static_cast<int64_t>(q[2]), 1};
      if (from >= 0 && from < n)
        for (int c = 0; c < 4; ++c) sums_[4 * static_cast<std::size_t>(from) + c] -= v[c];
      if (to >= 0 && to < n)
        for (int c = 0; c < 4; ++c) sums_[4 * static_cast<std::size_t>(to) + c] += v[c];
    }
  }
  // A move took pixels from ink j or gave it some.
  void touched(int j) {
    if (j >= 0 && j < static_cast<int>(ahead_.size())) ahead_[j].reset();
  }

 private:
  // label_lab's mean from the ink's sums: the same sums, so the same division and colour.
  std::array<double, 3> from_sums(int j) const {
    const int64_t* t = &sums_[4 * static_cast<std::size_t>(j)];
    if (t[3] == 0) return {0.0, 0.0, 0.0};
    std::array<double, 3> s{static_cast<double>(t[0]), static_cast<double>(t[1]),
                            static_cast<double>(t[2])};
    for (auto& v : s) v /= static_cast<double>(t[3]);
    const auto l = lab_of(s);
    return {l[0], l[1], l[2]};
  }

  const core::Labels& lbl_;
  const core::Image& rgb_;
  const std::vector<Box>& boxes_;
  std::vector<std::optional<std::array<double, 3>>> known_, ahead_;
  std::vector<int64_t> sums_;  // per ink: three channel sums and the count; empty: not whole
};

}  // namespace

std::vector<std::vector<WispFragment>> _wisp_fragments(const core::Labels& before,
                                                       const core::Image& rgb, int n_labels,
                                                       double min_thick, double dirt_px,
                                                       double tail_area) {
  const core::Mask dk = core::disk(std::max(1.0, min_thick / 2.0));
  const std::vector<Box> boxes = label_boxes(before, n_labels);
  std::vector<std::shared_ptr<const Solid>> body(std::max(n_labels, 0));
  for (int k = 0; k < n_labels; ++k)
    if (!boxes[k].empty()) body[k] = solid_of(before, k, boxes[k], dk);
  return fragments_of(before, rgb, body, dirt_px, min_thick, tail_area);
}

std::vector<std::vector<WispFragment>> _wisp_fragments_again(
    const core::Labels& earlier, const core::Labels& before, const std::vector<Box>& changed,
    const core::Image& rgb, int n_labels, double min_thick, double dirt_px, double tail_area,
    int cell) {
  const core::Mask dk = core::disk(std::max(1.0, min_thick / 2.0));
  auto bodies = [&](const core::Labels& l) {
    const std::vector<Box> boxes = label_boxes(l, n_labels);
    std::vector<std::shared_ptr<const Solid>> body(std::max(n_labels, 0));
    for (int k = 0; k < n_labels; ++k)
      if (!boxes[k].empty()) body[k] = solid_of(l, k, boxes[k], dk);
    return body;
  };
  FragmentMemo memo;
  memo.store =
      fragments_of(earlier, rgb, bodies(earlier), dirt_px, min_thick, tail_area, nullptr, &memo);
  memo.clear_moves(before.height(), before.width(), cell);
  for (const Box& b : changed)
    memo.mark(grown(b, opening_reach(dk) + 1, before.height(), before.width()));
  return fragments_of(before, rgb, bodies(before), dirt_px, min_thick, tail_area, &memo);
}

InkOpening _ink_opening(const core::Labels& lbl, int k, const Box& box, const core::Mask& structure,
                        const core::Labels* earlier, const std::vector<Box>& changed) {
  std::vector<std::shared_ptr<Solid>> solids(static_cast<std::size_t>(k) + 1);
  std::vector<Box> boxes(solids.size());
  boxes[k] = box;
  std::vector<std::vector<Box>> since(solids.size());
  if (earlier != nullptr) {
    make_solids(solids, *earlier, {k}, boxes, since, structure);
    since[k] = changed;
  }
  make_solids(solids, lbl, {k}, boxes, since, structure);
  return {solids[k]->m, solids[k]->thin, solids[k]->in_square};
}

core::Labels remove_wisps(core::Labels lbl, const core::Image& rgb, int n_labels,
                          const WispOptions& opt) {
  const double min_thick = opt.min_thick, max_de = opt.max_de, dirt_px = opt.dirt_px;
  const int passes = opt.passes;
  const double sliver_de = opt.sliver_de, unit = opt.unit;
  const bool keep_drawn = opt.keep_drawn;
  // A threshold that is not a number switches the pass off like 0.
  if (!(min_thick > 0.0) || n_labels < 2 || !(max_de > 0.0)) return lbl;
  check_picture(lbl, rgb, "remove_wisps");

  const double r = std::max(1.0, min_thick / 2.0);
  const double blend_thick = opt.blend_thick.value_or(std::max(2.0, min_thick / 1.5));
  const double tail_area = 4.0 * (2.0 * r + 1.0) * (2.0 * r + 1.0);
  const core::Mask dk = core::disk(r);
  // A box per ink that holds all its pixels: exact at the start, then grown by every move into
  // the ink (a box larger than the ink's own only costs time: the ink's components, openings
  // and colours on it are the same).
  std::vector<Box> live_box = label_boxes(lbl, n_labels);
  // Ink colours on first need, from the live label image, each measured on its live box.
  FirstNeedLab ink_lab(lbl, rgb, live_box);
  const InkLabFn ink_fn = [&ink_lab](int j) { return ink_lab(j); };
  // Openings of the inks, kept until the ink changes; a pass reads the ones of its start. An
  // ink's pixels changed since its opening was made only within the boxes changed[k] (of the
  // moves that took pixels from it or gave it some), where the opening is brought up to date.
  std::vector<std::shared_ptr<Solid>> solids(n_labels);
  std::vector<std::shared_ptr<const Solid>> body(n_labels);
  std::vector<std::vector<Box>> changed(n_labels);
  // What a pass's search for fragments found, for the next pass (`was`, with the pass's moves
  // marked), and what the search of this pass finds.
  FragmentMemo memo_was, memo_now;
  bool have_memo = false;

  // The pass-start labels for the drawn-detail test, the one reader of them after the first
  // move of a pass (the fragments are found before it, on the live labels), made only when the
  // test is reached: from the live labels, with the moves of the pass so far undone. A copy
  // made in an earlier pass is brought up to date on the boxes stamped since (`behind`), the
  // only places where it and the live labels differ.
  core::Labels before;
  bool before_now = false;  // `before` holds this pass's start
  std::vector<Box> stamped, behind;
  std::vector<std::pair<std::size_t, int32_t>> undo;  // this pass's moves: pixel, ink it left
  auto pass_start = [&]() -> const core::Labels& {
    if (before_now) return before;
    if (before.size() == 0) {
      before = lbl;
    } else {
      for (const Box& b : behind)
        for (int y = b.y0; y < b.y1; ++y)
          std::copy(lbl.row(y) + b.x0, lbl.row(y) + b.x1, before.row(y) + b.x0);
    }
    for (auto u = undo.rbegin(); u != undo.rend(); ++u) before[u->first] = u->second;
    behind = stamped;  // where the moves of the pass so far left the copy behind
    before_now = true;
    return before;
  };

  for (int pass = 0; pass < std::max(1, passes); ++pass) {
    const std::vector<Box> ink_box = live_box;  // the boxes at the pass's start
    // Each ink's opening reads only its own pixels, so the stale ones are made side by side.
    for (auto& b : body) b.reset();
    std::vector<int> stale;
    for (int k = 0; k < n_labels; ++k)
      if (!ink_box[k].empty() && (!solids[k] || !changed[k].empty())) stale.push_back(k);
    // The runs of the inks' components, for the search for fragments below, read only the
    // labels. They are found before the openings rather than beside them: a loop that lends
    // its idle threads takes them only when it starts, so the openings' loop, started while
    // the runs' bands held the threads, would keep the few left for all its rows.
    core::RunParts ink_runs = core::value_runs(lbl, n_labels, 8);
    make_solids(solids, lbl, stale, ink_box, changed, dk);
    for (auto& c : changed) c.clear();
    bool any_thin = false;
    for (int k = 0; k < n_labels; ++k) {
      if (ink_box[k].empty()) continue;
      body[k] = solids[k];
      any_thin = any_thin || solids[k]->thin;
    }
    if (!any_thin) {
      release(memo_was.store);
      return lbl;
    }

    before_now = false;
    stamped.clear();
    undo.clear();
    // Every fragment and what its test needs that depends only on the pass's start. The
    // choices that read the live labels (ink colours on first need) follow one ink after the
    // other, in ink order.
    const bool last = pass + 1 >= std::max(1, passes);
    std::vector<std::vector<Fragment>> fragments =
        fragments_of(lbl, rgb, body, dirt_px, min_thick, tail_area,
                     have_memo ? &memo_was : nullptr, last ? nullptr : &memo_now, &ink_runs);
    if (ink_lab.measures_ahead()) {
      // The inks whose colours the choices below may read: the fragments' own and those on
      // their rings.
      std::vector<uint8_t> asked(n_labels, 0);
      for (int k = 0; k < n_labels; ++k)
        for (const Fragment& fr : fragments[k]) {
          asked[k] = 1;
          for (int32_t v : fr.along)
            if (v >= 0 && v < n_labels) asked[v] = 1;
        }
      std::vector<int> inks;
      for (int k = 0; k < n_labels; ++k)
        if (asked[k]) inks.push_back(k);
      ink_lab.ahead(inks);
    }
    bool moved = false;
    for (int k = 0; k < n_labels; ++k) {
      for (Fragment& fr : fragments[k]) {
        const Box& box = fr.box;
        const bool whole = fr.whole;
        const double thick = fr.thick;
        const std::vector<int32_t>& along = fr.along;
        const std::vector<int>& seen = fr.seen;
        const auto& mine = fr.mine;

        double best = 0.0;
        int target = -1;
        for (int j : seen) {
          const double d = lab_distance(mine, ink_lab(j));
          if (target < 0 || d < best) best = d, target = j;
        }

        double limit = max_de;
        if (sliver_de > max_de && thick <= min_thick) {
          const auto on_target = std::count(along.begin(), along.end(), target);
          if (static_cast<double>(on_target) >= SLIVER_ALONG * static_cast<double>(along.size())) {
            std::vector<int32_t> xs = along;
            std::sort(xs.begin(), xs.end());
            xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
            bool any_far = false;
            double far_max = 0.0;
            for (int32_t x : xs) {
              if (x == k || x == target || x < 0 || x >= n_labels) continue;
              const double d = lab_distance(mine, ink_lab(x));
              far_max = any_far ? std::max(far_max, d) : d;
              any_far = true;
            }
            if (any_far && far_max >= SLIVER_EDGE_DE) limit = sliver_de;
          }
        }

        if (best > limit) {
          if (thick > blend_thick || seen.size() < 2) continue;
          bool have = false;
          double pd = 0.0;
          int pink = -1;
          for (std::size_t a = 0; a < seen.size(); ++a)
            for (std::size_t b = a + 1; b < seen.size(); ++b) {
              const auto p0 = ink_lab(seen[a]);
              const auto p1 = ink_lab(seen[b]);
              std::array<double, 3> v, q;
              double vv = 0.0, dot = 0.0;
              for (int c = 0; c < 3; ++c) {
                v[c] = p1[c] - p0[c];
                vv += v[c] * v[c];
                dot += (static_cast<double>(mine[c]) - p0[c]) * v[c];
              }
              if (vv < 1e-6) continue;
              const double t = std::clamp(dot / vv, 0.0, 1.0);
              for (int c = 0; c < 3; ++c) q[c] = p0[c] + t * v[c];
              const double d = lab_distance(mine, q);
              if (!have || d < pd) {
                have = true;
                pd = d;
                pink = t < 0.5 ? seen[a] : seen[b];
              }
            }
          if (!have || pd > BLEND_DE) continue;
          target = pink;
        }

        if (keep_drawn && whole && thick >= std::max(min_thick, DRAWN_ISLAND * unit)) {
          core::Mask own(box.height(), box.width(), 1, 0);
          for (const uint32_t p : fr.pixels) own[p] = 1;
          if (_drawn_in_face(own, box, pass_start(), rgb, k, target, ink_fn, r)) continue;
        }

        // The move, pixel by pixel in raster order (the list's order): the colour sums first,
        // which read the ink each pixel leaves.
        ink_lab.moving(fr.pixels, box, target);
        for (const uint32_t p : fr.pixels) {
          const std::size_t at = static_cast<std::size_t>(box.y0 + p / box.width()) * lbl.width() +
                                 box.x0 + p % box.width();
          if (keep_drawn) undo.emplace_back(at, lbl[at]);
          lbl[at] = target;
        }
        stamped.push_back(box);
        if (before.size() != 0) behind.push_back(box);
        live_box[target] = joined(live_box[target], box);
        changed[k].push_back(box);
        changed[target].push_back(box);
        ink_lab.touched(k);
        ink_lab.touched(target);
        moved = true;
      }
    }
    if (last || !moved) {
      release(fragments);
      if (!moved) break;
    } else {
      // A move changes the labels on its box, and so the openings within their reach of it.
      memo_now.clear_moves(lbl.height(), lbl.width());
      const int near = opening_reach(dk) + 1;
      for (const Box& b : stamped) memo_now.mark(grown(b, near, lbl.height(), lbl.width()));
      memo_now.store = std::move(fragments);
      release(memo_was.store);
      memo_was = std::move(memo_now);
      memo_now = FragmentMemo{};
      have_memo = true;
    }
  }
  release(memo_was.store);
  return lbl;
}

}  // namespace vexel_svg::tracer
