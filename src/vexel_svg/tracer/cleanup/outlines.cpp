#include "vexel_svg/tracer/cleanup/outlines.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "core/edt.hpp"
#include "core/stats.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/checks.hpp"
#include "vexel_svg/tracer/cleanup/contrast_window.hpp"
#include "vexel_svg/tracer/cleanup/ink_stats.hpp"
#include "vexel_svg/tracer/cleanup/lines.hpp"
#include "vexel_svg/tracer/input/window.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

namespace {

// Largest per-channel difference of two mean colours.
double colour_step(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  double s = 0.0;
  for (int c = 0; c < 3; ++c) s = std::max(s, std::abs(a[c] - b[c]));
  return s;
}

// Adds to `ridge` the ridge distances of the mask pixels inside the window `run` of `md`:
// pixels whose distance to the nearest unset pixel of `md` is no more than `limit` and no
// smaller than a neighbour's (neighbours beyond the mask's edge do not count). The distances
// are those of the window `win`, the run grown by reach + 1: where the true distance of a run
// pixel or its neighbour is at most `reach`, the nearest unset pixel lies inside and the value
// is exact, and beyond that the window's value is at least as large, so with `limit` < `reach`
// every test comes out as on the whole mask.
void add_ridge(const core::Mask& md, const Box& run, const Box& win, double limit,
               std::vector<double>& ridge) {
  const core::Grid<double> ed = core::edt_distance(crop(md, win));
  const int h = md.height(), w = md.width();
  for (int y = run.y0; y < run.y1; ++y)
    for (int x = run.x0; x < run.x1; ++x) {
      if (!md(y, x)) continue;
      const double v = ed(y - win.y0, x - win.x0);
      if (!(v <= limit)) continue;
      bool top = true;
      for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, h - 1) && top; ++yy)
        for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, w - 1) && top; ++xx)
          top = !(ed(yy - win.y0, xx - win.x0) > v);
      if (top) ridge.push_back(v);
    }
}


}  // namespace

// The work is cut to d's box `b` grown by one: beyond that frame of other pixels lies no
// nearer outside, and the 3 x 3 maximum of a pixel of d never reads past it, so every value
// taken is the whole picture's.
double outline_width(const core::Labels& lbl, int d, const core::Box& b, double max_width) {
  const Box c = grown(b, 1, lbl.height(), lbl.width());
  core::Mask md(c.height(), c.width(), 1, 0);
  for (int y = 0; y < c.height(); ++y) {
    const int32_t* src = lbl.row(c.y0 + y) + c.x0;
    uint8_t* dst = md.row(y);
    for (int x = 0; x < c.width(); ++x) dst[x] = src[x] == d ? 1 : 0;
  }
  const int h = c.height(), w = c.width();
  const double limit = max_width / 2.0;
  std::vector<double> ridge;
  // Pixels deeper than the limit are never ridge pixels, so only the tiles of d with an unset
  // pixel within reach need distances, each from a window grown by that reach.
  if (!(limit + 2.0 < static_cast<double>(std::max(h, w)))) {
    add_ridge(md, Box{0, 0, h, w}, Box{0, 0, h, w}, limit, ridge);
  } else {
    const int reach = static_cast<int>(std::ceil(limit)) + 2;
    for (const Box& run : edge_runs(md, reach))
      add_ridge(md, run, grown(run, reach + 1, h, w), limit, ridge);
  }
  if (ridge.size() < 50) return 0.0;
  return 2.0 * core::median(std::move(ridge));
}

namespace outline_detail {

RangeRows local_range_banded(const core::Image& rgb, int s) {
  const int H = rgb.height(), W = rgb.width(), C = rgb.channels(), reach = s / 2;
  constexpr long long kBandCells = 1 << 19;
  RangeRows range(H, W);
  std::atomic<bool> finite{true};
  core::parallel_rows(H, static_cast<long long>(H) * W, kBandCells, [&](int y0, int y1) {
    const Box cut = grown(Box{y0, 0, y1, W}, reach, H, W);
    const float* p = rgb.row(cut.y0);
    const std::size_t n = static_cast<std::size_t>(cut.height()) * W * C;
    uint32_t bad = 0;  // an exponent of all ones: NaN or an infinity
    for (std::size_t i = 0; i < n; ++i) {
      uint32_t bits;
      std::memcpy(&bits, p + i, sizeof bits);
      bad |= static_cast<uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
    }
    if (bad) {
      finite = false;
      return;
    }
    const core::Image band = crop(rgb, cut);
    detail::local_range_rows(band, s, [&](int y, const float* r) {
      if (cut.y0 + y >= y0 && cut.y0 + y < y1) std::copy(r, r + W, range.row(cut.y0 + y));
    });
  });
  if (!finite) return RangeRows(detail::local_range(rgb, s));
  return range;
}

}  // namespace outline_detail

core::Labels even_outlines(core::Labels lbl, const core::Image& rgb, int n_ink, double max_width,
                           double window, double min_border) {
  if (!(max_width > 0.0) || n_ink < 2) return lbl;
  check_picture(lbl, rgb, "even_outlines");
  const int H = lbl.height(), W = lbl.width();
  const outline_detail::RangeRows local = outline_detail::local_range_banded(rgb, odd_window(window));
  const InkStats st = ink_stats(lbl, rgb, n_ink);
  std::vector<double> lum(n_ink);
  for (int k = 0; k < n_ink; ++k)
    lum[k] = 0.299 * st.mean[k][0] + 0.587 * st.mean[k][1] + 0.114 * st.mean[k][2];

  // Soft border samples per pair of inks (key lo * n_ink + hi), in ascending key order; a
  // table for the usual palettes, a map for very many inks. Bands of rows count side by side
  // (each band its horizontal pairs and the vertical pairs down from its rows); the counts are
  // whole numbers, so their sum does not depend on the bands.
  const bool dense = n_ink <= 256;
  struct Counts {
    std::vector<int64_t> table;      // dense: by key
    std::map<int64_t, int64_t> len;  // otherwise
  };
  Counts zero;
  if (dense) zero.table.assign(static_cast<std::size_t>(n_ink) * n_ink, 0);
  Counts all = core::sum_row_bands(
      H, std::max(1, std::min(H, core::thread_budget())), zero,
      [&](Counts& mine, int y0, int y1) {
        const auto sample = [&](std::size_t p, std::size_t q) {
          const int a = lbl[p], b = lbl[q];
          if (a == b || a < 0 || b < 0 || a >= n_ink || b >= n_ink) return;
          const int lo = std::min(a, b), hi = std::max(a, b);
          const double r = std::max(local[p], local[q]);
          if (r < EVEN_SOFT * std::max(colour_step(st.mean[lo], st.mean[hi]), 1.0)) {
            const int64_t key = static_cast<int64_t>(lo) * n_ink + hi;
            if (dense) ++mine.table[key];
            else ++mine.len[key];
          }
        };
        for (int y = y0; y < y1; ++y) {
          const std::size_t row = static_cast<std::size_t>(y) * W;
          for (int x = 0; x + 1 < W; ++x) sample(row + x, row + x + 1);
        }
        for (int y = y0; y < std::min(y1, H - 1); ++y) {
          const std::size_t row = static_cast<std::size_t>(y) * W;
          for (int x = 0; x < W; ++x) sample(row + x, row + x + W);
        }
      },
      [&](Counts& total, Counts&& next) {
        for (std::size_t key = 0; key < total.table.size(); ++key)
          total.table[key] += next.table[key];
        for (const auto& [key, n] : next.len) total.len[key] += n;
      });
  std::map<int64_t, int64_t> soft_len = std::move(all.len);
  for (std::size_t key = 0; key < all.table.size(); ++key)
    if (all.table[key] > 0) soft_len.emplace(static_cast<int64_t>(key), all.table[key]);
  all = Counts{};

  // The pairs to even, in key order, and the usual width of each dark ink among them (each
  // measured once, side by side: a width reads only the input labels).
  struct Pair {
    int d, f;
  };
  std::vector<Pair> pairs;
  std::vector<int> dark;
  std::vector<double> widths(n_ink, 0.0);
  std::vector<uint8_t> wanted(n_ink, 0);
  for (const auto& [key, n] : soft_len) {
    if (static_cast<double>(n) < min_border) continue;
    const int i = static_cast<int>(key / n_ink), j = static_cast<int>(key % n_ink);
    const int d = lum[i] < lum[j] ? i : j;
    pairs.push_back(Pair{d, d == i ? j : i});
    if (!wanted[d]) wanted[d] = 1, dark.push_back(d);
  }
  core::parallel_for(static_cast<int>(dark.size()), [&](int i) {
    const int d = dark[i];
    widths[d] = outline_width(lbl, d, st.box[d], max_width);
  });

  // Every pair's moves read only the input labels, so the pairs find them side by side, and a
  // tall pair in bands of rows; they are written in key order, the later pair deciding a pixel
  // two pairs move.
  struct Work {
    double w = 0.0, thr = 0.0;
    Box bb, box;  // the soft border's box, and that grown by the reach of the outside test
  };
  std::vector<Work> work(pairs.size());
  // The soft border: f pixels touching d (diagonals included) on low contrast. They lie in f's
  // box and in d's box grown by one, so inside the pair's border box bb once that is known.
  const auto soft_border = [&](int d, int f, double thr, int y, int x0, int x1, uint8_t* out) {
    const int32_t* row = lbl.row(y);
    const int32_t* up = y > 0 ? lbl.row(y - 1) : nullptr;
    const int32_t* down = y + 1 < H ? lbl.row(y + 1) : nullptr;
    const float* lr = local.row(y);
    bool any = false;
    for (int x = x0; x < x1; ++x) {
      if (row[x] != f || !(lr[x] < thr)) continue;
      const int xa = std::max(x - 1, 0), xb = std::min(x + 1, W - 1);
      bool touch = false;
      for (int u = xa; u <= xb && !touch; ++u)
        touch = row[u] == d || (up && up[u] == d) || (down && down[u] == d);
      if (!touch) continue;
      out[x - x0] = 1;
      any = true;
    }
    return any;
  };
  core::parallel_for(static_cast<int>(pairs.size()), [&](int pi) {
    const int d = pairs[pi].d, f = pairs[pi].f;
    Work& wk = work[pi];
    wk.w = widths[d];
    if (!(wk.w > 0.0)) return;
    wk.thr = EVEN_SOFT * std::max(colour_step(st.mean[d], st.mean[f]), 1.0);
    const Box near = grown(st.box[d], 1, H, W);
    const Box sc{std::max(near.y0, st.box[f].y0), std::max(near.x0, st.box[f].x0),
                 std::min(near.y1, st.box[f].y1), std::min(near.x1, st.box[f].x1)};
    if (sc.empty()) return;
    Box bb{H, W, 0, 0};
    std::vector<uint8_t> row(sc.width());
    for (int y = sc.y0; y < sc.y1; ++y) {
      std::fill(row.begin(), row.end(), 0);
      if (!soft_border(d, f, wk.thr, y, sc.x0, sc.x1, row.data())) continue;
      int x0 = 0, x1 = sc.width();
      while (!row[x0]) ++x0;
      while (!row[x1 - 1]) --x1;
      bb = Box{std::min(bb.y0, y), std::min(bb.x0, sc.x0 + x0), std::max(bb.y1, y + 1),
               std::max(bb.x1, sc.x0 + x1)};
    }
    if (bb.empty()) return;
    wk.bb = bb;
    wk.box = grown(bb, static_cast<int>(std::ceil(4.0 * wk.w)) + 2, H, W);
  });
  // A task tests a band of rows of a pair's box, tall against the reach each band loads
  // again above and below it.
  const auto band_of = [&](const Work& wk) {
    return std::max(256, 16 * (static_cast<int>(std::floor(3.0 * wk.w)) + 1));
  };
  std::vector<std::pair<int, int>> tasks;  // (pair, first row), in pair then row order
  for (std::size_t pi = 0; pi < pairs.size(); ++pi)
    if (!work[pi].bb.empty())
      for (int y = work[pi].box.y0; y < work[pi].box.y1; y += band_of(work[pi]))
        tasks.emplace_back(static_cast<int>(pi), y);
  std::vector<std::vector<std::size_t>> moves(tasks.size());
  core::parallel_for(static_cast<int>(tasks.size()), [&](int ti) {
    const auto [pi, y0] = tasks[ti];
    const int d = pairs[pi].d, f = pairs[pi].f;
    const Work& wk = work[pi];
    const double w = wk.w, thr = wk.thr;
    const Box& bb = wk.bb;
    const Box& box = wk.box;
    const int y1 = std::min(y0 + band_of(wk), box.y1);
    // Border pixels all lie in bb, inside the box. The outside is every box pixel of neither
    // ink; without one there is no outside and nothing moves. The distances of a row read rows
    // within their reach only, so a band of rows gets them as the whole box would.
    outline_detail::NearRows to_border(box, static_cast<int>(std::floor(2.5 * w)),
                                       [&](int y, uint8_t* site) {
                                         if (y < bb.y0 || y >= bb.y1) return false;
                                         return soft_border(d, f, thr, y, bb.x0, bb.x1,
                                                            site + (bb.x0 - box.x0));
                                       });
    outline_detail::NearRows from_outside(box, static_cast<int>(std::floor(3.0 * w)),
                                          [&](int y, uint8_t* site) {
                                            const int32_t* row = lbl.row(y) + box.x0;
                                            uint8_t any = 0;
                                            for (int x = 0; x < box.width(); ++x) {
                                              site[x] = row[x] != d && row[x] != f;
                                              any |= site[x];
                                            }
                                            return any != 0;
                                          });
    std::vector<std::size_t>& mine = moves[ti];
    for (int py = y0; py < y1; ++py) {
      const int32_t* row = lbl.row(py);
      const float* lr = local.row(py);
      for (int px = box.x0; px < box.x1; ++px) {
        if (row[px] != d || !(lr[px] < thr)) continue;
        if (!(to_border.distance(py, px) <= 2.5 * w)) continue;
        const double fo = from_outside.distance(py, px);
        if (!(w < fo && fo <= 3.0 * w)) continue;
        mine.push_back(static_cast<std::size_t>(py) * W + px);
      }
    }
  });
  // Every move is known before the first is written, so they go into the input itself.
  for (std::size_t ti = 0; ti < tasks.size(); ++ti)
    for (std::size_t p : moves[ti]) lbl[p] = pairs[tasks[ti].first].f;
  return lbl;
}

}  // namespace vexel_svg::tracer
