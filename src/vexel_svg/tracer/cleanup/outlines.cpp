#include "vexel_svg/tracer/cleanup/outlines.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "core/edt.hpp"
#include "core/stats.hpp"
#include "vexel_svg/tracer/cleanup/kit.hpp"
#include "vexel_svg/tracer/cleanup/kit2.hpp"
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

core::Labels even_outlines(core::Labels lbl, const core::Image& rgb, int n_ink, double max_width,
                           double window, double min_border) {
  if (!(max_width > 0.0) || n_ink < 2) return lbl;
  check_picture(lbl, rgb, "even_outlines");
  const int H = lbl.height(), W = lbl.width();
  const core::Grid<float> local = detail::local_range(rgb, odd_window(window));
  const InkStats st = ink_stats(lbl, rgb, n_ink);
  std::vector<double> lum(n_ink);
  for (int k = 0; k < n_ink; ++k)
    lum[k] = 0.299 * st.mean[k][0] + 0.587 * st.mean[k][1] + 0.114 * st.mean[k][2];

  // Soft border samples per pair of inks (key lo * n_ink + hi), in ascending key order; a
  // table for the usual palettes, a map for very many inks.
  const bool dense = n_ink <= 256;
  std::vector<int64_t> soft_table(dense ? static_cast<std::size_t>(n_ink) * n_ink : 0, 0);
  std::map<int64_t, int64_t> soft_len;
  for_each_neighbour_pair(H, W, [&](std::size_t p, std::size_t q) {
    const int a = lbl[p], b = lbl[q];
    if (a == b || a < 0 || b < 0 || a >= n_ink || b >= n_ink) return;
    const int lo = std::min(a, b), hi = std::max(a, b);
    const double r = std::max(local[p], local[q]);
    if (r < EVEN_SOFT * std::max(colour_step(st.mean[lo], st.mean[hi]), 1.0)) {
      const int64_t key = static_cast<int64_t>(lo) * n_ink + hi;
      if (dense) ++soft_table[key];
      else ++soft_len[key];
    }
  });
  for (std::size_t key = 0; key < soft_table.size(); ++key)
    if (soft_table[key] > 0) soft_len.emplace(static_cast<int64_t>(key), soft_table[key]);

  std::map<int, double> widths;
  std::optional<core::Labels> out;
  for (const auto& [key, n] : soft_len) {
    if (static_cast<double>(n) < min_border) continue;
    const int i = static_cast<int>(key / n_ink), j = static_cast<int>(key % n_ink);
    const int d = lum[i] < lum[j] ? i : j;
    const int f = d == i ? j : i;
    auto it = widths.find(d);
    if (it == widths.end()) it = widths.emplace(d, outline_width(lbl, d, st.box[d], max_width)).first;
    const double w = it->second;
    if (!(w > 0.0)) continue;

    // The soft border: f pixels touching d (diagonals included) on low contrast. They lie in
    // f's box and in d's box grown by one; outside that window there is none.
    const double thr = EVEN_SOFT * std::max(colour_step(st.mean[d], st.mean[f]), 1.0);
    const Box near = grown(st.box[d], 1, H, W);
    const Box sc{std::max(near.y0, st.box[f].y0), std::max(near.x0, st.box[f].x0),
                 std::min(near.y1, st.box[f].y1), std::min(near.x1, st.box[f].x1)};
    if (sc.empty()) continue;
    Box bb{H, W, 0, 0};
    core::Mask border(sc.height(), sc.width(), 1, 0);
    for (int y = sc.y0; y < sc.y1; ++y) {
      const int32_t* row = lbl.row(y);
      const int32_t* up = y > 0 ? lbl.row(y - 1) : nullptr;
      const int32_t* down = y + 1 < H ? lbl.row(y + 1) : nullptr;
      const float* lr = local.row(y);
      uint8_t* br = border.row(y - sc.y0);
      for (int x = sc.x0; x < sc.x1; ++x) {
        if (row[x] != f || !(lr[x] < thr)) continue;
        const int xa = std::max(x - 1, 0), xb = std::min(x + 1, W - 1);
        bool touch = false;
        for (int u = xa; u <= xb && !touch; ++u)
          touch = row[u] == d || (up && up[u] == d) || (down && down[u] == d);
        if (!touch) continue;
        br[x - sc.x0] = 1;
        bb = Box{std::min(bb.y0, y), std::min(bb.x0, x), std::max(bb.y1, y + 1),
                 std::max(bb.x1, x + 1)};
      }
    }
    if (bb.empty()) continue;

    const int pad = static_cast<int>(std::ceil(4.0 * w)) + 2;
    const Box box = grown(bb, pad, H, W);
    // Border pixels all lie in bb, inside both the box and the scanned window. The outside is
    // every box pixel of neither ink; without one there is no outside and nothing moves.
    outline_detail::NearRows to_border(box, static_cast<int>(std::floor(2.5 * w)),
                       [&](int y, uint8_t* site) {
                         if (y < bb.y0 || y >= bb.y1) return false;
                         const uint8_t* br = border.row(y - sc.y0);
                         bool any = false;
                         for (int x = bb.x0; x < bb.x1; ++x) {
                           site[x - box.x0] = br[x - sc.x0];
                           any = any || br[x - sc.x0];
                         }
                         return any;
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
    for (int py = box.y0; py < box.y1; ++py) {
      const int32_t* row = lbl.row(py);
      const float* lr = local.row(py);
      for (int px = box.x0; px < box.x1; ++px) {
        if (row[px] != d || !(lr[px] < thr)) continue;
        if (!(to_border.distance(py, px) <= 2.5 * w)) continue;
        const double fo = from_outside.distance(py, px);
        if (!(w < fo && fo <= 3.0 * w)) continue;
        if (!out) out = lbl;
        (*out)(py, px) = f;
      }
    }
  }
  if (!out) return lbl;
  return std::move(*out);
}

}  // namespace vexel_svg::tracer
