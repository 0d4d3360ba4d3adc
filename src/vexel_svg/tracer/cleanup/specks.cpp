#include "vexel_svg/tracer/cleanup/specks.hpp"
#include "vexel_svg/tracer/cleanup/specks_detail.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "core/edt.hpp"
#include "core/errors.hpp"
#include "core/threads.hpp"

#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/checks.hpp"
#include "vexel_svg/tracer/cleanup/ink_stats.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/masks_detail.hpp"
#include "vexel_svg/tracer/cleanup/thickness.hpp"
#include "vexel_svg/tracer/palette/lab.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

namespace {

float dist3(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  float s = 0.0f;
  for (int c = 0; c < 3; ++c) {
    const float d = a[c] - b[c];
    s += d * d;
  }
  return std::sqrt(s);
}

int64_t contact_of(const std::vector<int64_t>& contact, int32_t k) {
  return (k >= 0 && static_cast<std::size_t>(k) < contact.size()) ? contact[k] : 0;
}

}  // namespace

namespace {

// _speck_targets on checked arguments, into the caller's vectors (kept from call to call):
// `solid_contact` holds the contact of each `solid` label, in the order of `solid`.
void speck_targets_into(const std::array<float, 3>* x, std::size_t m,
                        const std::vector<std::array<float, 3>>& ref,
                        const std::vector<int32_t>& inks, const std::vector<int32_t>& solid,
                        const std::vector<int64_t>& solid_contact, std::vector<int32_t>& pick,
                        std::vector<uint8_t>& blend, std::vector<float>& best) {
  pick.assign(m, inks.front());
  blend.assign(m, 0);
  best.assign(m, std::numeric_limits<float>::infinity());
  // Single labels: a label that reaches the speck only through other specks carries a handicap.
  for (int32_t k : inks) {
    const bool on_solid = std::binary_search(solid.begin(), solid.end(), k);
    const float margin = on_solid ? 0.0f : static_cast<float>(SPECK_MARGIN);
    for (std::size_t p = 0; p < m; ++p) {
      const float d = dist3(x[p], ref[k]) + margin;
      if (d < best[p]) {
        best[p] = d;
        pick[p] = k;
      }
    }
  }
  // Pairs of directly touching labels: a pixel nearer to the colour segment between them than
  // to any single label lies on their blend.
  for (std::size_t ai = 0; ai < solid.size(); ++ai) {
    for (std::size_t bi = ai + 1; bi < solid.size(); ++bi) {
      const int32_t a = solid[ai], b = solid[bi];
      std::array<float, 3> v;
      for (int c = 0; c < 3; ++c) v[c] = ref[b][c] - ref[a][c];
      float vvf = 0.0f;
      for (int c = 0; c < 3; ++c) vvf += v[c] * v[c];
      const double vv = vvf;
      if (vv < 1e-06) continue;
      const int64_t ca = solid_contact[ai], cb = solid_contact[bi];
      const bool between =
          static_cast<double>(std::min(ca, cb)) >= SPECK_SIDES * static_cast<double>(ca + cb);
      for (std::size_t p = 0; p < m; ++p) {
        float dot = 0.0f;
        for (int c = 0; c < 3; ++c) dot += (x[p][c] - ref[a][c]) * v[c];
        const float t = static_cast<float>(dot / vv);
        const bool inside = std::fabs(t - 0.5f) < static_cast<float>(SPECK_TIE) && between;
        const float tc = std::clamp(t, 0.0f, 1.0f);
        std::array<float, 3> q;
        for (int c = 0; c < 3; ++c) q[c] = ref[a][c] + tc * v[c];
        const float d = dist3(x[p], q);
        if (d < best[p]) {
          best[p] = d;
          pick[p] = t < 0.5f ? a : b;
          blend[p] = inside ? 1 : 0;
        }
      }
    }
  }
}

}  // namespace

SpeckTargets _speck_targets(const std::vector<std::array<float, 3>>& x,
                            const std::vector<std::array<float, 3>>& ref,
                            const std::vector<int32_t>& inks, const std::vector<int32_t>& solid,
                            const std::vector<int64_t>& contact) {
  if (inks.empty()) throw core::ValueError("_speck_targets: no candidate label");
  for (int32_t k : inks)
    if (k < 0 || static_cast<std::size_t>(k) >= ref.size())
      throw core::ValueError("_speck_targets: candidate label " + std::to_string(k) +
                             " has no reference colour");
  for (int32_t k : solid)
    if (!std::binary_search(inks.begin(), inks.end(), k))
      throw core::ValueError("_speck_targets: direct label " + std::to_string(k) +
                             " is not a candidate");
  std::vector<int64_t> solid_contact;
  solid_contact.reserve(solid.size());
  for (int32_t k : solid) solid_contact.push_back(contact_of(contact, k));
  SpeckTargets out;
  std::vector<float> best;
  speck_targets_into(x.data(), x.size(), ref, inks, solid, solid_contact, out.pick, out.blend,
                     best);
  return out;
}

// The offsets of the eight neighbours of a pixel.
constexpr int kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
constexpr int kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};

// Listed pixels beyond total / kListedShare go to the whole picture's refill at once.
constexpr std::size_t kListedShare = 32;

void _refill_listed(core::Labels& lbl, core::Mask& unassigned,
                    const std::vector<std::size_t>& pixels) {
  check_mask(lbl, unassigned, "_refill");
  const int H = lbl.height(), W = lbl.width();
  const std::size_t total = static_cast<std::size_t>(H) * W;
  if (pixels.empty() || pixels.size() == total) return;
  // Both ways give the same labels. The groups' windows hold their pixels and are mostly far
  // larger: with this many pixels they would cover a quarter of the picture or nearly, so the
  // whole picture's refill (labelling and transform in bands) is taken without the walk, which
  // is one thread's work.
  if (pixels.size() > total / kListedShare) {
    lbl = _refill(std::move(lbl), unassigned);
    return;
  }
  // The groups, found by walking the unassigned pixels; a visited pixel is marked 2 meanwhile.
  struct Group {
    Box box;
    std::size_t first, last;  // its pixels in `order`
  };
  std::vector<Group> groups;
  std::vector<std::size_t> order;
  order.reserve(pixels.size());
  for (std::size_t seed : pixels) {
    if (unassigned[seed] == 2) continue;
    Group g{Box{H, W, 0, 0}, order.size(), 0};
    unassigned[seed] = 2;
    order.push_back(seed);
    for (std::size_t q = g.first; q < order.size(); ++q) {
      const int y = static_cast<int>(order[q] / W), x = static_cast<int>(order[q] % W);
      g.box.y0 = std::min(g.box.y0, y), g.box.x0 = std::min(g.box.x0, x);
      g.box.y1 = std::max(g.box.y1, y + 1), g.box.x1 = std::max(g.box.x1, x + 1);
      for (int d = 0; d < 8; ++d) {
        const int ny = y + kDy[d], nx = x + kDx[d];
        if (ny < 0 || ny >= H || nx < 0 || nx >= W) continue;
        const std::size_t np = static_cast<std::size_t>(ny) * W + nx;
        if (unassigned[np] != 1) continue;
        unassigned[np] = 2;
        order.push_back(np);
      }
    }
    g.last = order.size();
    groups.push_back(g);
  }
  for (std::size_t p : pixels) unassigned[p] = 1;

  std::vector<Box> window(groups.size());
  std::size_t area = 0;
  bool whole = false;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const Box& b = groups[i].box;
    if (b.height() == H && b.width() == W) whole = true;
    window[i] = grown(b, std::max(b.height(), b.width()), H, W);
    area += static_cast<std::size_t>(window[i].height()) * window[i].width();
  }
  if (whole || area > total / 4) {
    lbl = _refill(std::move(lbl), unassigned);
    return;
  }
  // Each group takes its labels from assigned pixels only, which no group writes, and writes
  // only its own pixels, so the groups can be settled in any order: side by side.
  core::parallel_for(static_cast<int>(groups.size()), [&](int i) {
    const Box& w = window[i];
    const core::Grid<int32_t> near = core::edt_nearest(crop(unassigned, w));
    const int ww = w.width();
    for (std::size_t q = groups[i].first; q < groups[i].last; ++q) {
      const std::size_t p = order[q];
      const int y = static_cast<int>(p / W) - w.y0, x = static_cast<int>(p % W) - w.x0;
      const int32_t k = near[static_cast<std::size_t>(y) * ww + x];
      lbl[p] = lbl(w.y0 + k / ww, w.x0 + k % ww);
    }
  });
}

namespace {

// A value per pixel of an h x w picture (flat row-major indices), all 0 at first, whose storage
// is made in chunks of consecutive pixels as they are first written: for marks that touch a
// few small places of a large picture, without zero-filling a picture-sized buffer.
template <class T>
class ChunkMap {
 public:
  explicit ChunkMap(std::size_t size) : chunks_((size >> kShift) + 1) {}
  T operator[](std::size_t p) const {
    const T* c = chunks_[p >> kShift].get();
    return c ? c[p & kMask] : T{0};
  }
  T& at(std::size_t p) {
    std::unique_ptr<T[]>& c = chunks_[p >> kShift];
    if (!c) c = std::make_unique<T[]>(std::size_t{1} << kShift);  // zeroed
    return c[p & kMask];
  }
  // Makes the storage of pixels p0 .. p1 (inclusive), so that `made` may write them from
  // several threads at once (each its own pixels).
  void make(std::size_t p0, std::size_t p1) {
    for (std::size_t c = p0 >> kShift; c <= (p1 >> kShift); ++c)
      if (!chunks_[c]) chunks_[c] = std::make_unique<T[]>(std::size_t{1} << kShift);
  }
  // Makes the storage of the pixels of box b in a picture w pixels wide. When the gap between
  // two of its rows is shorter than a chunk, every chunk from its first pixel to its last holds
  // some of its pixels: they are made in one go.
  void make_box(const Box& b, int w) {
    const std::size_t first = static_cast<std::size_t>(b.y0) * w + b.x0;
    const std::size_t last = static_cast<std::size_t>(b.y1 - 1) * w + b.x1 - 1;
    if (static_cast<std::size_t>(w - b.width()) < (std::size_t{1} << kShift)) {
      make(first, last);
      return;
    }
    for (int y = b.y0; y < b.y1; ++y)
      make(static_cast<std::size_t>(y) * w + b.x0, static_cast<std::size_t>(y) * w + b.x1 - 1);
  }
  T& made(std::size_t p) { return chunks_[p >> kShift][p & kMask]; }
  // Whether pixels p0 .. p1 (inclusive) lie in one chunk: consecutive in one storage.
  static bool same_chunk(std::size_t p0, std::size_t p1) { return (p0 >> kShift) == (p1 >> kShift); }

 private:
  static constexpr int kShift = 12;
  static constexpr std::size_t kMask = (std::size_t{1} << kShift) - 1;
  std::vector<std::unique_ptr<T[]>> chunks_;
};
using ChunkMask = ChunkMap<uint8_t>;

// The picture-sized mask of the tests' entry, read and written like a ChunkMask.
struct WholeMask {
  core::Mask& m;
  uint8_t operator[](std::size_t p) const { return m[p]; }
  uint8_t& at(std::size_t p) { return m[p]; }
};

template <class Mark>
std::vector<SmallPart> small_parts_near(const core::Labels& lbl, int n_labels, double noise_px,
                                        const std::vector<std::size_t>& seeds, Mark& mark) {
  const int H = lbl.height(), W = lbl.width();
  std::vector<SmallPart> found;
  std::vector<std::size_t> walk, big;
  // Marks: 1 on the walk under way or a small component, 2 on a component that is not small.
  for (std::size_t seed : seeds) {
    if (mark[seed]) continue;
    const int32_t v = lbl[seed];
    if (v < 0 || v >= n_labels) continue;
    walk.assign(1, seed);
    mark.at(seed) = 1;
    bool small = static_cast<double>(walk.size()) < noise_px;
    for (std::size_t q = 0; q < walk.size() && small; ++q) {
      const int y = static_cast<int>(walk[q] / W), x = static_cast<int>(walk[q] % W);
      for (int d = 0; d < 8 && small; ++d) {
        const int ny = y + kDy[d], nx = x + kDx[d];
        if (ny < 0 || ny >= H || nx < 0 || nx >= W) continue;
        const std::size_t np = static_cast<std::size_t>(ny) * W + nx;
        if (lbl[np] != v || mark[np] == 1) continue;
        if (mark[np] == 2) {
          small = false;
          break;
        }
        mark.at(np) = 1;
        walk.push_back(np);
        small = static_cast<double>(walk.size()) < noise_px;
      }
    }
    if (!small) {
      for (std::size_t p : walk) mark.at(p) = 2;
      big.insert(big.end(), walk.begin(), walk.end());
      continue;
    }
    SmallPart part{v, walk, H, W, 0, 0};
    std::sort(part.pixels.begin(), part.pixels.end());
    for (std::size_t p : part.pixels) {
      const int y = static_cast<int>(p / W), x = static_cast<int>(p % W);
      part.y0 = std::min(part.y0, y), part.x0 = std::min(part.x0, x);
      part.y1 = std::max(part.y1, y + 1), part.x1 = std::max(part.x1, x + 1);
    }
    found.push_back(std::move(part));
  }
  for (const SmallPart& part : found)
    for (std::size_t p : part.pixels) mark.at(p) = 0;
  for (std::size_t p : big) mark.at(p) = 0;
  std::sort(found.begin(), found.end(), [](const SmallPart& a, const SmallPart& b) {
    return a.label != b.label ? a.label < b.label : a.pixels.front() < b.pixels.front();
  });
  return found;
}

}  // namespace

std::vector<SmallPart> _small_parts_near(const core::Labels& lbl, int n_labels, double noise_px,
                                         const std::vector<std::size_t>& seeds, core::Mask& mark) {
  check_mask(lbl, mark, "_small_parts_near");
  WholeMask whole{mark};
  return small_parts_near(lbl, n_labels, noise_px, seeds, whole);
}

std::size_t* _stamp_listed(core::Mask& m, std::size_t* out, const core::Mask& own,
                           const core::Box& b) {
  for (int y = 0; y < own.height(); ++y) {
    const uint8_t* o = own.row(y);
    const std::size_t row = static_cast<std::size_t>(b.y0 + y) * m.width() + b.x0;
    for (int x = 0; x < own.width(); ++x)
      if (o[x]) {
        m[row + x] = 1;
        *out++ = row + x;
      }
  }
  return out;
}

void _stamp_listed(core::Mask& m, std::vector<std::size_t>& list, const core::Mask& own,
                   const core::Box& b) {
  const std::size_t n = list.size();
  list.resize(n + static_cast<std::size_t>(std::count_if(own.begin(), own.end(),
                                                         [](uint8_t v) { return v != 0; })));
  _stamp_listed(m, list.data() + n, own, b);
}

namespace {

// Calls f(i) for every i in 0 .. n-1, in consecutive chunks side by side; f writes only the
// results of its own index.
constexpr std::size_t kPlanChunk = 2048;
template <class F>
void parallel_chunks(std::size_t n, F&& f) {
  const int chunks = static_cast<int>((n + kPlanChunk - 1) / kPlanChunk);
  core::parallel_for(chunks, [&](int c) {
    const std::size_t lo = static_cast<std::size_t>(c) * kPlanChunk;
    const std::size_t hi = std::min(n, lo + kPlanChunk);
    for (std::size_t i = lo; i < hi; ++i) f(i);
  });
}

// Pixels of the small components (fewer than noise_px pixels) of label i, with their records.
struct Speck {
  int64_t size;
  int label;
  Box box;             // bounding box grown by one pixel, clipped
  const uint8_t* own;  // the speck's pixels inside box: a box-sized mask, row by row
  const uint8_t* row(int y) const { return own + static_cast<std::size_t>(y) * box.width(); }
  core::Mask mask() const {
    core::Mask m(box.height(), box.width(), 1, 0);
    std::copy(own, own + m.size(), m.data());
    return m;
  }
};

// The specks of one sweep, their masks side by side in one block. The list is kept in the order
// of their boxes' tops where the picture's runs give them (so that work taken row by row reads
// the records and masks one after another); `rank` gives each speck's place in the order of the
// turns.
struct Specks {
  std::vector<Speck> list;
  std::vector<int32_t> rank;
  std::unique_ptr<uint8_t[]> masks;
  // Makes the block for the masks of the specks' boxes and points each speck at its own, not
  // yet cleared.
  void make_masks() {
    std::size_t total = 0;
    for (const Speck& s : list) total += static_cast<std::size_t>(s.box.height()) * s.box.width();
    // (Eight zero bytes to spare, so that a mask's last row may be read a word at a time.)
    masks = std::make_unique_for_overwrite<uint8_t[]>(total + 8);
    std::fill(masks.get() + total, masks.get() + total + 8, uint8_t{0});
    uint8_t* at = masks.get();
    for (Speck& s : list) {
      s.own = at;
      at += static_cast<std::size_t>(s.box.height()) * s.box.width();
    }
  }
};

// The pixel count, box and label of one part of a labelling.
struct PartStat {
  int64_t count;
  Box box;
  int32_t value;
};

// Bands of rows for the side-by-side passes over the runs of an h x w picture (one band below
// a million pixels, where starting the threads costs more than the pass).
int run_bands(int h, int w) {
  const long long cells = static_cast<long long>(h) * w;
  if (cells < (1 << 20)) return 1;
  return std::max(1, std::min(core::thread_budget(), core::row_band_count(h, cells, 1 << 17)));
}

// The count, box and label of every part of rp (entry p for part p, entry 0 unused), the rows
// in `bands` bands side by side. Parts are numbered in raster order of their first run, so the
// parts that start in a band follow those started above it: a band fills in the parts that start
// in it, and sets aside its runs of parts started above, which are added after, band by band.
std::unique_ptr<PartStat[]> part_stats(const core::RunParts& rp, int h, int bands) {
  auto st = std::make_unique_for_overwrite<PartStat[]>(static_cast<std::size_t>(rp.n) + 1);
  auto first_run = [&](int b) { return rp.row_start[core::row_band_start(h, bands, b)]; };
  // above[b]: the parts started above band b, the largest number among the runs above it.
  std::vector<int32_t> above(static_cast<std::size_t>(bands) + 1, 0);
  core::parallel_for(bands, [&](int b) {
    int32_t top = 0;
    for (int32_t i = first_run(b); i < first_run(b + 1); ++i) top = std::max(top, rp.part[i]);
    above[b + 1] = top;
  });
  for (int b = 0; b < bands; ++b) above[b + 1] = std::max(above[b + 1], above[b]);
  auto add = [](PartStat& s, int y, const core::RunParts::Run& r) {
    s.count += r.x1 - r.x0;
    s.box.x0 = std::min(s.box.x0, static_cast<int>(r.x0));
    s.box.x1 = std::max(s.box.x1, static_cast<int>(r.x1));
    s.box.y1 = std::max(s.box.y1, y + 1);
  };
  struct Aside {
    int32_t run, y;
  };
  std::vector<std::vector<Aside>> aside(static_cast<std::size_t>(bands));
  core::parallel_for(bands, [&](int b) {
    const int y0 = core::row_band_start(h, bands, b), y1 = core::row_band_start(h, bands, b + 1);
    int32_t started = above[b];
    for (int y = y0; y < y1; ++y)
      for (int32_t i = rp.row_start[y]; i < rp.row_start[y + 1]; ++i) {
        const core::RunParts::Run& r = rp.runs[i];
        const int32_t p = rp.part[i];
        if (p > started) {
          // A part's first run: the next number.
          started = p;
          st[p] = PartStat{r.x1 - r.x0, Box{y, r.x0, y + 1, r.x1}, r.v};
        } else if (p > above[b]) {
          add(st[p], y, r);
        } else {
          aside[b].push_back(Aside{i, y});
        }
      }
  });
  for (const std::vector<Aside>& list : aside)
    for (const Aside& a : list) add(st[rp.part[a.run]], a.y, rp.runs[a.run]);
  return st;
}

// A stable counting sort of items 0 .. n-1 by a key in 0 .. top: calls put(i, k) on every item
// in turn, k its place in the order of the keys (items of one key keep their own order).
template <class Key, class Put>
void counted_out(std::size_t n, std::size_t top, Key&& key, Put&& put) {
  std::vector<std::size_t> at(top + 2, 0);
  for (std::size_t i = 0; i < n; ++i) ++at[static_cast<std::size_t>(key(i)) + 1];
  for (std::size_t k = 1; k < at.size(); ++k) at[k] += at[k - 1];
  for (std::size_t i = 0; i < n; ++i) put(i, at[static_cast<std::size_t>(key(i))]++);
}

// Each speck's place when the specks are stably sorted by size: counted out by size when the
// sizes are few.
std::vector<int32_t> ranks_by_size(const std::vector<Speck>& specks) {
  std::vector<int32_t> rank(specks.size());
  int64_t top = 0;
  for (const Speck& s : specks) top = std::max(top, s.size);
  if (top > static_cast<int64_t>(specks.size()) + 65536) {
    std::vector<int32_t> order(specks.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return specks[a].size < specks[b].size; });
    for (std::size_t k = 0; k < order.size(); ++k) rank[order[k]] = static_cast<int32_t>(k);
    return rank;
  }
  counted_out(
      specks.size(), static_cast<std::size_t>(top), [&](std::size_t i) { return specks[i].size; },
      [&](std::size_t i, std::size_t k) { rank[i] = static_cast<int32_t>(k); });
  return rank;
}

// `items` stably sorted by a key in 0 .. top, as counted_out sorts them, counted and placed in
// consecutive chunks of the items side by side: a chunk's items of one key go after those of
// the chunks before it. (Chunks only where their tables of counts stay small beside the items.)
template <class Key>
std::vector<int32_t> counted_sorted(const std::vector<int32_t>& items, std::size_t top, Key&& key) {
  const std::size_t n = items.size(), keys = top + 1;
  const std::size_t chunks = std::max<std::size_t>(
      1, std::min({static_cast<std::size_t>(core::thread_budget()), n / 4096, n / keys}));
  auto first = [&](std::size_t c) { return n * c / chunks; };
  std::vector<std::size_t> at(chunks * keys, 0);
  core::parallel_for(static_cast<int>(chunks), [&](int c) {
    std::size_t* count = &at[static_cast<std::size_t>(c) * keys];
    for (std::size_t i = first(c); i < first(c + 1); ++i) ++count[static_cast<std::size_t>(key(items[i]))];
  });
  std::size_t next = 0;
  for (std::size_t k = 0; k < keys; ++k)
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::size_t m = at[c * keys + k];
      at[c * keys + k] = next;
      next += m;
    }
  std::vector<int32_t> out(n);
  core::parallel_for(static_cast<int>(chunks), [&](int c) {
    std::size_t* place = &at[static_cast<std::size_t>(c) * keys];
    for (std::size_t i = first(c); i < first(c + 1); ++i)
      out[place[static_cast<std::size_t>(key(items[i]))]++] = items[i];
  });
  return out;
}

// Part numbers stably sorted by their parts' pixel counts in `st`, as ranks_by_size orders specks.
// `top` is the largest of those counts.
std::vector<int32_t> by_count(std::vector<int32_t> parts, const PartStat* st, int64_t top) {
  if (top > static_cast<int64_t>(parts.size()) + 65536) {
    std::stable_sort(parts.begin(), parts.end(),
                     [&](int32_t a, int32_t b) { return st[a].count < st[b].count; });
    return parts;
  }
  return counted_sorted(parts, static_cast<std::size_t>(top),
                        [&](int32_t p) { return st[p].count; });
}

// The specks of every sweep, ranked by size, then label by label in raster order of their first
// pixel (the order one labelling per label gives). The first sweep labels the whole picture. A later sweep may only
// look at the components through the pixels of the previous sweep's specks: the sweep changed
// no other pixel, so a component without such a pixel is a component of the previous sweep that
// was no speck and still has all its pixels. Both ways find the same specks; a later sweep walks
// from those pixels only while that is cheaper than going over the picture's runs again.
class SpeckFinder {
 public:
  SpeckFinder(int n_labels, double noise_px) : n_labels_(n_labels), noise_px_(noise_px) {}

  Specks find(const core::Labels& lbl) {
    const int H = lbl.height(), W = lbl.width();
    Specks found;
    std::vector<Speck>& specks = found.list;
    std::vector<std::size_t> px;
    // Each walk may visit up to noise_px pixels (and there is about one walk per speck of the
    // last sweep), at many times the cost of a pixel in the pass over the runs.
    const bool whole = first_ || next_whole(last_specks_, lbl.size());
    first_ = false;
    if (whole) {
      // The parts of every label from the picture's runs, without a label image: the small
      // ones, listed in the raster order of their first pixel (the parts' own numbering, so by
      // the tops of their boxes) and ranked in the order of the turns (by size, then label,
      // then raster order of their first pixel), each painted from its own runs.
      const core::RunParts rp = core::value_runs(lbl, n_labels_, 8);
      const int bands = run_bands(H, W);
      const std::unique_ptr<PartStat[]> st = part_stats(rp, H, bands);
      auto small = [&](int32_t p) { return static_cast<double>(st[p].count) < noise_px_; };
      // The small parts in the order of their numbers, then stably by label, then by size.
      std::vector<int32_t> place(static_cast<std::size_t>(rp.n) + 1, -1), part_of;
      int64_t most = 0;
      for (int32_t p = 1; p <= rp.n; ++p)
        if (small(p)) {
          place[p] = static_cast<int32_t>(part_of.size());
          part_of.push_back(p);
          most = std::max(most, st[p].count);
        }
      const std::size_t m = part_of.size();
      const std::vector<int32_t> order =
          by_count(counted_sorted(part_of, static_cast<std::size_t>(std::max(n_labels_, 1) - 1),
                                  [&](int32_t p) { return st[p].value; }),
                   st.get(), most);
      specks.resize(m);
      found.rank.resize(m);
      parallel_chunks(m, [&](std::size_t k) {
        const PartStat& ps = st[part_of[k]];
        specks[k] = Speck{ps.count, ps.value, grown(ps.box, 1, H, W), nullptr};
        found.rank[place[order[k]]] = static_cast<int32_t>(k);
      });
      found.make_masks();
      parallel_chunks(m, [&](std::size_t k) {
        uint8_t* own = const_cast<uint8_t*>(specks[k].own);
        std::fill(own, own + static_cast<std::size_t>(specks[k].box.height()) * specks[k].box.width(),
                  uint8_t{0});
      });
      // Every row of a mask is painted by the band that holds the row.
      core::parallel_for(bands, [&](int b) {
        const int y0 = core::row_band_start(H, bands, b), y1 = core::row_band_start(H, bands, b + 1);
        for (int y = y0; y < y1; ++y)
          for (int32_t i = rp.row_start[y]; i < rp.row_start[y + 1]; ++i) {
            const int32_t k = place[rp.part[i]];
            if (k < 0) continue;
            const Speck& s = specks[k];
            uint8_t* row = const_cast<uint8_t*>(s.row(y - s.box.y0));
            std::fill(row + (rp.runs[i].x0 - s.box.x0), row + (rp.runs[i].x1 - s.box.x0), uint8_t{1});
          }
      });
      // All pixels of a small component lie in its box; the next sweep walks from them only
      // when it will not go over the runs again.
      if (!next_whole(specks.size(), lbl.size()))
        for (const Speck& s : specks)
          for (int y = 0; y < s.box.height(); ++y) {
            const uint8_t* o = s.row(y);
            for (int x = 0; x < s.box.width(); ++x)
              if (o[x]) px.push_back(static_cast<std::size_t>(s.box.y0 + y) * W + s.box.x0 + x);
          }
    } else {
      if (!mark_) mark_.emplace(lbl.size());
      const std::vector<SmallPart> parts =
          small_parts_near(lbl, n_labels_, noise_px_, seeds_, *mark_);
      const bool seeds = !next_whole(parts.size(), lbl.size());
      for (const SmallPart& part : parts)
        specks.push_back(Speck{static_cast<int64_t>(part.pixels.size()), part.label,
                               grown(Box{part.y0, part.x0, part.y1, part.x1}, 1, H, W), nullptr});
      found.make_masks();
      for (std::size_t i = 0; i < parts.size(); ++i) {
        const SmallPart& part = parts[i];
        const Box& box = specks[i].box;
        const int bw = box.width();
        uint8_t* own = const_cast<uint8_t*>(specks[i].own);
        std::fill(own, own + static_cast<std::size_t>(box.height()) * bw, uint8_t{0});
        for (std::size_t p : part.pixels)
          own[static_cast<std::size_t>(static_cast<int>(p / W) - box.y0) * bw +
              (static_cast<int>(p % W) - box.x0)] = 1;
        if (seeds) px.insert(px.end(), part.pixels.begin(), part.pixels.end());
      }
      found.rank = ranks_by_size(specks);
    }
    seeds_ = std::move(px);
    last_specks_ = specks.size();
    return found;
  }

 private:
  static constexpr double kWalkCost = 32.0;
  // Whether the sweep after one that found `specks` specks goes over the runs of the picture.
  bool next_whole(std::size_t specks, std::size_t pixels) const {
    return static_cast<double>(specks) * noise_px_ * kWalkCost > static_cast<double>(pixels);
  }
  int n_labels_;
  double noise_px_;
  bool first_ = true;
  std::vector<std::size_t> seeds_;  // the pixels of the last sweep's specks
  std::size_t last_specks_ = 0;
  std::optional<ChunkMask> mark_;
};

core::Labels colour_blind(core::Labels lbl, int n_labels, double noise_px) {
  SpeckFinder finder(n_labels, noise_px);
  core::Mask un(lbl.height(), lbl.width(), 1, 0);
  std::vector<std::size_t> listed;
  for (int sweep = 0; sweep < 4; ++sweep) {
    const Specks specks = finder.find(lbl);
    if (specks.list.empty()) break;
    for (const Speck& s : specks.list)
      for (int y = 0; y < s.box.height(); ++y) {
        const uint8_t* o = s.row(y);
        for (int x = 0; x < s.box.width(); ++x)
          if (o[x]) {
            const std::size_t p = static_cast<std::size_t>(s.box.y0 + y) * un.width() + s.box.x0 + x;
            un[p] = 1;
            listed.push_back(p);
          }
      }
    _refill_listed(lbl, un, listed);
    for (std::size_t p : listed) un[p] = 0;
    listed.clear();
  }
  return lbl;
}

// Row y of a speck whose box is at most 64 pixels wide as the bits of one word, bit x for
// column x. (Inlined where the rings and marks read it row by row, a call per row costing as
// much as the row's work.)
[[gnu::always_inline]] inline uint64_t row_bits(const Speck& s, int y) {
  const int bw = s.box.width();
  const uint8_t* o = s.row(y);
  uint64_t b = 0;
  for (int x = 0; x < bw; x += 8) {
    // Eight mask bytes of 0 or 1 gathered into the low byte by one product (every byte's bit
    // lands on its own place of the top byte); bytes past the row fall outside the row's bits.
    uint64_t v;
    std::memcpy(&v, o + x, sizeof v);
    b |= ((v * 0x0102040810204080ull) >> 56) << x;
  }
  return bw == 64 ? b : b & ((uint64_t{1} << bw) - 1);
}

// Calls f(y, x) (in box coordinates) on every pixel of the speck's ring in raster order: the
// box's pixels that touch the speck by an edge or a corner and are not in it, as ring_of gives
// them; read straight from the rows, without a ring mask.
template <class F>
void for_ring(const Speck& s, F&& f) {
  const int bh = s.box.height(), bw = s.box.width();
  if (bw <= 64) {
    // Narrow boxes (nearly all): a row's pixels as the bits of one word.
    for_ring_bits(bh, bw, [&](int y) { return row_bits(s, y); }, f);
    return;
  }
  for (int y = 0; y < bh; ++y) {
    const uint8_t* o = s.row(y);
    const uint8_t* above = y > 0 ? s.row(y - 1) : o;
    const uint8_t* below = y + 1 < bh ? s.row(y + 1) : o;
    // Whether column x of the rows y-1 .. y+1 holds a speck pixel, for x-1, x and x+1.
    auto column = [&](int x) { return static_cast<uint8_t>(above[x] | o[x] | below[x]); };
    uint8_t left = 0, here = column(0);
    for (int x = 0; x < bw; ++x) {
      const uint8_t right = x + 1 < bw ? column(x + 1) : 0;
      if (!o[x] && (left | here | right)) f(y, x);
      left = here, here = right;
    }
  }
}

// The work space of one thread's turns, kept from turn to turn so that a turn makes no vectors
// of its own.
struct TurnScratch {
  std::vector<int32_t> nb;        // the ring's labels, in ring order
  std::vector<uint8_t> nb_solid;  // 1 where that ring pixel lies outside every speck
  std::vector<int32_t> inks, solid;
  std::vector<int64_t> count, solid_contact;
  std::vector<std::array<float, 3>> xs;
  std::vector<int32_t> pick;
  std::vector<uint8_t> blend;
  std::vector<float> best;
  // Per label: seen[k] == gen when label k was met in this turn, slot[k] its place in `inks`.
  std::vector<uint32_t> seen;
  std::vector<int32_t> slot;
  uint32_t gen = 0;
  // The touching specks after this one in the sweep's order, each once; and the specks whose
  // turn may come now, last made ready first.
  std::vector<int32_t> after, ready;
  // A fresh turn's stamp, the tables wide enough for labels 0 .. labels-1.
  uint32_t next_gen(std::size_t labels) {
    if (seen.size() < labels) {
      seen.resize(labels, 0);
      slot.resize(labels, 0);
    }
    if (++gen == 0) {
      std::fill(seen.begin(), seen.end(), 0u);
      gen = 1;
    }
    return gen;
  }
};

// Sweeps of the colour-aware pass at most.
constexpr int kSweeps = 4;

// Specks free to start at once, handed to one call of the turns' parallel loop.
constexpr std::size_t kRootChunk = 64;

}  // namespace

core::Labels remove_specks(core::Labels lbl, int n_labels, double noise_px, const core::Image* rgb,
                           std::optional<int> n_ink_opt, double keep_px, double keep_thick,
                           double keep_de) {
  // A noise size that is not a number switches the pass off like 0.
  if (!(noise_px > 1.0)) return lbl;
  if (rgb == nullptr) return colour_blind(std::move(lbl), n_labels, noise_px);
  check_picture(lbl, *rgb, "remove_specks");

  const int n_ink = n_ink_opt.value_or(n_labels);
  const int H = lbl.height(), W = lbl.width();
  // Reference colours of every label, fixed at entry; the tables are wide enough for every label
  // the pass may meet among its candidates.
  const int n_ref = std::max(n_labels, n_ink);
  std::vector<std::array<float, 3>> ref(n_ref, {0.0f, 0.0f, 0.0f});
  std::vector<std::array<float, 3>> lab(n_ref, {0.0f, 0.0f, 0.0f});
  const InkStats st = ink_stats(lbl, *rgb, n_ink);
  for (int k = 0; k < n_ink; ++k) {
    if (st.cnt[k] > 0)
      for (int c = 0; c < 3; ++c) ref[k][c] = static_cast<float>(st.mean[k][c]);
    lab[k] = srgb_to_lab(ref[k]);
  }

  SpeckFinder finder(n_labels, noise_px);
  // Scratch marks: the sweep's speck pixels, each holding its speck's place in the sweep's order
  // (made where the specks lie), and, cleared after every sweep at the pixels it set, the
  // pixels to refill by nearest pixel (listed during the sweep, the refill's picture-sized mask
  // made only when a sweep has some).
  ChunkMap<int32_t> speck_at(lbl.size());
  // The marks of a sweep count on from those of the sweeps before it: speck i of the sweep is
  // marked base + i + 1, so that a mark left by an earlier sweep (at most base) reads as no speck
  // and needs no clearing. They start again from 0, on marks all dropped, only where the count
  // would run past what a mark holds.
  int32_t base = 0;
  core::Mask rest;
  std::vector<std::size_t> rest_list;
  auto list_own = [&](std::vector<std::size_t>& list, const Speck& s) {
    for (int y = 0; y < s.box.height(); ++y) {
      const uint8_t* o = s.row(y);
      for (int x = 0; x < s.box.width(); ++x)
        if (o[x]) list.push_back(static_cast<std::size_t>(s.box.y0 + y) * W + s.box.x0 + x);
    }
  };
  // One speck's turn (speck `self` of the sweep's list, `rank` the specks' places in the order of
  // the turns, `first_mark` the mark of the sweep's first speck, with its scratch): reads the current labels of its ring, writes its own pixels,
  // lists the ones to refill in `to_refill` and the touching specks after it in sc.after; true
  // when it asks for another sweep.
  auto turn = [&](const Speck& s, int32_t self, const int32_t* rank, int32_t first_mark,
                  TurnScratch& sc, std::vector<std::size_t>& to_refill) {
    const Box& b = s.box;
    sc.nb.clear();
    sc.nb_solid.clear();
    sc.after.clear();
    bool any_other = false, joined = false, untraced = s.label >= n_ink;
    int32_t last = -1;  // the speck of the ring pixel before, which neighbours often share
    for_ring(s, [&](int y, int x) {
      const std::size_t p = static_cast<std::size_t>(b.y0 + y) * W + b.x0 + x;
      const int32_t v = lbl[p];
      const int32_t j = speck_at.made(p) - first_mark;
      sc.nb.push_back(v);
      sc.nb_solid.push_back(j < 0 ? 1 : 0);
      if (j >= 0 && j != last && rank[j] > rank[self]) {
        last = j;
        if (std::find(sc.after.begin(), sc.after.end(), j) == sc.after.end()) sc.after.push_back(j);
      }
      any_other |= v != s.label;
      joined |= v == s.label;
      untraced |= v < 0 || v >= n_ink;
    });
    if (!any_other) return false;
    // Joined to a speck given this label earlier in the sweep: measure it again, joined.
    if (joined) return true;
    // Labels outside the inks (negative ones included) are untraced: no colour to match.
    if (untraced) {
      list_own(to_refill, s);
      return false;
    }
    // The ring's labels (all inks now), ascending, each once.
    const uint32_t gen = sc.next_gen(static_cast<std::size_t>(n_ink));
    sc.inks.clear();
    for (int32_t v : sc.nb)
      if (sc.seen[v] != gen) {
        sc.seen[v] = gen;
        sc.inks.push_back(v);
      }
    std::sort(sc.inks.begin(), sc.inks.end());

    if (keep_px > 0.0 && static_cast<double>(s.size) >= keep_px) {
      float nearest = std::numeric_limits<float>::infinity();
      for (int32_t k : sc.inks) nearest = std::min(nearest, dist3(lab[s.label], lab[k]));
      if (static_cast<double>(nearest) >= keep_de && thickness(s.mask()) >= keep_thick) return false;
    }

    // The labels touching the speck directly are those with some contact: the inks in order.
    sc.count.assign(sc.inks.size(), 0);
    for (std::size_t i = 0; i < sc.inks.size(); ++i) sc.slot[sc.inks[i]] = static_cast<int32_t>(i);
    for (std::size_t p = 0; p < sc.nb.size(); ++p)
      if (sc.nb_solid[p]) ++sc.count[sc.slot[sc.nb[p]]];
    sc.solid.clear();
    sc.solid_contact.clear();
    for (std::size_t i = 0; i < sc.inks.size(); ++i)
      if (sc.count[i] > 0) {
        sc.solid.push_back(sc.inks[i]);
        sc.solid_contact.push_back(sc.count[i]);
      }

    const int C = rgb->channels();
    sc.xs.clear();
    for (int y = 0; y < b.height(); ++y) {
      const uint8_t* o = s.row(y);
      const float* c = rgb->row(b.y0 + y) + static_cast<std::size_t>(b.x0) * C;
      for (int x = 0; x < b.width(); ++x)
        if (o[x]) sc.xs.push_back({c[x * C], c[x * C + 1], c[x * C + 2]});
    }
    speck_targets_into(sc.xs.data(), sc.xs.size(), ref, sc.inks, sc.solid, sc.solid_contact,
                       sc.pick, sc.blend, sc.best);
    std::size_t p = 0;
    for (int y = 0; y < b.height(); ++y) {
      const uint8_t* o = s.row(y);
      const std::size_t row = static_cast<std::size_t>(b.y0 + y) * W + b.x0;
      for (int x = 0; x < b.width(); ++x)
        if (o[x]) {
          lbl[row + x] = sc.pick[p];
          if (sc.blend[p]) to_refill.push_back(row + x);
          ++p;
        }
    }
    return true;
  };
  // Writes v at every pixel of every speck into speck_at, side by side (specks never share a
  // pixel), the storage made first.
  auto mark_specks = [&](const std::vector<Speck>& specks, bool place) {
    if (place)
      for (const Speck& s : specks) speck_at.make_box(s.box, W);
    parallel_chunks(specks.size(), [&](std::size_t i) {
      const Speck& s = specks[i];
      const int32_t v = place ? base + static_cast<int32_t>(i) + 1 : 0;
      const int bw = s.box.width();
      for (int y = 0; y < s.box.height(); ++y) {
        const uint8_t* o = s.row(y);
        const std::size_t row = static_cast<std::size_t>(s.box.y0 + y) * W + s.box.x0;
        if (bw <= 64) {
          // A speck holds a few of its box's pixels: only those are visited.
          const uint64_t bits = row_bits(s, y);
          if (speck_at.same_chunk(row, row + bw - 1)) {
            int32_t* at = &speck_at.made(row);
            for (uint64_t b = bits; b; b &= b - 1) at[std::countr_zero(b)] = v;
          } else {
            for (uint64_t b = bits; b; b &= b - 1) speck_at.made(row + std::countr_zero(b)) = v;
          }
        } else if (speck_at.same_chunk(row, row + bw - 1)) {
          int32_t* at = &speck_at.made(row);
          for (int x = 0; x < bw; ++x)
            if (o[x]) at[x] = v;
        } else {
          for (int x = 0; x < bw; ++x)
            if (o[x]) speck_at.made(row + x) = v;
        }
      }
    });
  };
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    Specks found = finder.find(lbl);
    std::vector<Speck>& specks = found.list;
    if (specks.empty()) break;
    const int n = static_cast<int>(specks.size());
    const int32_t* rank = found.rank.data();
    mark_specks(specks, true);
    const int32_t first_mark = base + 1;  // speck i's mark is first_mark + i

    // The turns follow the ranks. Of what the sweep writes, a turn reads only the pixels of the
    // specks that touch its speck (its ring), and the turn of a touching speck after it in that
    // order must still see its own labels: a turn may start once the turns of the touching specks
    // before it have ended, and it ends before any touching speck after it starts. Each speck
    // counts those before it that have not ended; the one that ends the last of them starts it.
    // Specks that touch none before them start the turns, taken row by row of the picture (by
    // the top of their boxes): rings read in this order stay near one another in memory, and a
    // speck started by a turn is a neighbour of the one just ended.
    std::vector<int32_t> by_row(n);
    counted_out(
        specks.size(), static_cast<std::size_t>(H - 1),
        [&](std::size_t i) { return specks[i].box.y0; },
        [&](std::size_t i, std::size_t k) { by_row[k] = static_cast<int32_t>(i); });
    const std::unique_ptr<std::atomic<int32_t>[]> waiting(new std::atomic<int32_t>[n]);
    const int plan_chunks = static_cast<int>((n + kPlanChunk - 1) / kPlanChunk);
    std::vector<std::vector<int32_t>> roots(plan_chunks);
    core::parallel_for(plan_chunks, [&](int c) {
      const int lo = c * static_cast<int>(kPlanChunk);
      const int hi = std::min(n, lo + static_cast<int>(kPlanChunk));
      std::vector<int32_t> js;
      for (int k = lo; k < hi; ++k) {
        const int i = by_row[k];
        const Speck& s = specks[i];
        js.clear();
        int32_t last = -1;
        for_ring(s, [&](int y, int x) {
          const int32_t j =
              speck_at.made(static_cast<std::size_t>(s.box.y0 + y) * W + s.box.x0 + x) - first_mark;
          if (j >= 0 && j != last && rank[j] < rank[i]) {
            last = j;
            if (std::find(js.begin(), js.end(), j) == js.end()) js.push_back(j);
          }
        });
        waiting[i].store(static_cast<int32_t>(js.size()), std::memory_order_relaxed);
        if (js.empty()) roots[c].push_back(i);
      }
    });
    std::vector<int32_t> starts;
    for (std::vector<int32_t>& r : roots) {
      starts.insert(starts.end(), r.begin(), r.end());
      r = {};
    }
    // A turn's writes reach the turns it starts through the count that starts them: the count's
    // last decrement acquires what every earlier one released.
    const int start_chunks = static_cast<int>((starts.size() + kRootChunk - 1) / kRootChunk);
    std::vector<std::vector<std::size_t>> refills(start_chunks);
    std::vector<uint8_t> asked(start_chunks, 0);
    core::parallel_for(start_chunks, [&](int c) {
      thread_local TurnScratch sc;
      const std::size_t lo = static_cast<std::size_t>(c) * kRootChunk;
      const std::size_t hi = std::min(starts.size(), lo + kRootChunk);
      for (std::size_t k = lo; k < hi; ++k) {
        sc.ready.assign(1, starts[k]);
        while (!sc.ready.empty()) {
          const int32_t i = sc.ready.back();
          sc.ready.pop_back();
          if (turn(specks[i], i, rank, first_mark, sc, refills[c])) asked[c] = 1;
          for (int32_t j : sc.after)
            if (waiting[j].fetch_sub(1, std::memory_order_acq_rel) == 1) sc.ready.push_back(j);
        }
      }
    });
    bool changed = false;
    for (int c = 0; c < start_chunks; ++c) {
      rest_list.insert(rest_list.end(), refills[c].begin(), refills[c].end());
      if (asked[c]) changed = true;
    }
    if (!rest_list.empty()) {
      if (rest.size() == 0) rest = core::Mask(H, W, 1, 0);
      for (std::size_t p : rest_list) rest[p] = 1;
      _refill_listed(lbl, rest, rest_list);
      changed = true;
    }
    // The marks are cleared only for a sweep still to come.
    if (!changed || sweep == kSweeps - 1) break;
    for (std::size_t p : rest_list) rest[p] = 0;
    if (static_cast<int64_t>(base) + n + static_cast<int64_t>(lbl.size()) >
        std::numeric_limits<int32_t>::max()) {
      // Every earlier sweep's marks go, not only this one's: counted from 0 again, an old mark
      // left where this sweep's specks did not reach would read as a speck of the next sweep.
      speck_at = ChunkMap<int32_t>(lbl.size());
      base = 0;
    } else {
      base += n;
    }
    rest_list.clear();
  }
  return lbl;
}

}  // namespace vexel_svg::tracer
