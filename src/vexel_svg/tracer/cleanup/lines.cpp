#include "vexel_svg/tracer/cleanup/lines.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "core/bytes.hpp"
#include "core/morphology.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/checks.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/ink_stats.hpp"
#include "vexel_svg/tracer/cleanup/masks_detail.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

namespace {

// Grow `b` to hold the set pixels of row[0..n), the pixels (y, x0 + c).
void add_set(Box& b, const uint8_t* row, int n, int y, int x0) {
  const int first = core::first_set(row, n);
  if (first == n) return;
  int last = n - 1;
  while (!row[last]) --last;
  b = joined(b, Box{y, x0 + first, y + 1, x0 + last + 1});
}

}  // namespace

std::vector<Box> edge_runs(const core::Mask& mask, int reach) {
  const int h = mask.height(), w = mask.width();
  constexpr int T = 64;
  const int th = (h + T - 1) / T, tw = (w + T - 1) / T;
  std::vector<int> set(static_cast<std::size_t>(th) * tw, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = mask.row(y);
    int* n = set.data() + static_cast<std::size_t>(y / T) * tw;
    for (int tx = 0; tx < tw; ++tx) {
      int c = 0;
      for (int x = tx * T, x1 = std::min(w, x + T); x < x1; ++x) c += row[x] != 0;
      n[tx] += c;
    }
  }
  auto full = [&](int ty, int tx) {
    if (ty < 0 || tx < 0 || ty >= th || tx >= tw) return false;
    const int area = (std::min(h, (ty + 1) * T) - ty * T) * (std::min(w, (tx + 1) * T) - tx * T);
    return set[static_cast<std::size_t>(ty) * tw + tx] == area;
  };
  // Every pixel within `reach` of a tile lies in the tiles up to rt steps away.
  const int rt = (std::max(reach, 0) + T - 1) / T;
  auto edge = [&](int ty, int tx) {
    if (set[static_cast<std::size_t>(ty) * tw + tx] == 0) return false;
    for (int dy = -rt; dy <= rt; ++dy)
      for (int dx = -rt; dx <= rt; ++dx)
        if (!full(ty + dy, tx + dx)) return true;
    return false;
  };
  std::vector<Box> runs;
  for (int ty = 0; ty < th; ++ty)
    for (int tx = 0; tx < tw;) {
      if (!edge(ty, tx)) {
        ++tx;
        continue;
      }
      int tx1 = tx + 1;
      while (tx1 < tw && edge(ty, tx1)) ++tx1;
      runs.push_back(Box{ty * T, tx * T, std::min(h, (ty + 1) * T), std::min(w, tx1 * T)});
      tx = tx1;
    }
  return runs;
}

core::Mask thin_part(const core::Mask& mask, const core::Mask& structure) {
  const int h = mask.height(), w = mask.width();
  core::Mask out(h, w, 1, 0);
  if (h == 0 || w == 0) return out;
  // An opening at a pixel reads the mask no farther than two element reaches away.
  const int reach = std::max(structure.height(), structure.width()) / 2;
  const bool centre = !structure.empty() && structure(structure.height() / 2, structure.width() / 2);
  // A pixel whose element around it lies wholly on set pixels survives the erosion, and so the
  // opening when the element holds its centre: only tiles near unset pixels need the opening.
  // Without the centre every tile with set pixels does (the mask's edge is always in reach).
  for (const Box& run : edge_runs(mask, centre ? reach : std::max(h, w))) {
    const Box win = grown(run, 2 * reach, h, w);
    const core::Mask opened = _open(crop(mask, win), structure);
    for (int y = run.y0; y < run.y1; ++y) {
      const uint8_t* m = mask.row(y);
      const uint8_t* o = opened.row(y - win.y0);
      uint8_t* t = out.row(y);
      for (int x = run.x0; x < run.x1; ++x) t[x] = (m[x] && !o[x - win.x0]) ? 1 : 0;
    }
  }
  return out;
}

core::Labels unify_lines(core::Labels lbl, const core::Image& rgb, int n_ink, double max_thick,
                         double max_de) {
  // A threshold that is not a number switches the pass off like 0.
  if (!(max_de > 0.0) || !(max_thick > 0.0) || n_ink < 2) return lbl;
  check_picture(lbl, rgb, "unify_lines");

  // One scan gives every ink's count, mean colour (summed in raster order, as a mask of the ink
  // would) and box.
  const InkStats st = ink_stats(lbl, rgb, n_ink);
  std::vector<std::array<double, 3>> lab(n_ink, {0.0, 0.0, 0.0});
  std::vector<uint8_t> present(n_ink, 0);
  for (int k = 0; k < n_ink; ++k) {
    if (st.cnt[k] == 0) continue;
    present[k] = 1;
    const auto l = lab_of(st.mean[k]);
    lab[k] = {l[0], l[1], l[2]};
  }
  std::vector<std::tuple<double, int, int>> pairs;
  for (int i = 0; i < n_ink; ++i)
    for (int j = i + 1; j < n_ink; ++j) {
      if (!present[i] || !present[j]) continue;
      const double d = lab_distance(lab[i], lab[j]);
      if (d < max_de) pairs.emplace_back(d, i, j);
    }
  if (pairs.empty()) return lbl;
  std::sort(pairs.begin(), pairs.end());

  const core::Mask dk = core::disk(std::max(1.0, max_thick / 2.0));
  const int W = lbl.width();
  // Pixels and a box holding all pixels of every ink, kept up to date as pairs relabel, so that
  // a vanished ink is noticed and an ink's mask is cut without a picture scan.
  std::vector<int64_t> cnt = st.cnt;
  std::vector<Box> inks = st.box;
  // Thin masks per ink, valid until a pair relabels that ink. The mask covers the ink's box:
  // outside it the ink has no pixel, and an opening never reaches beyond the pixels it starts
  // from.
  struct Thin {
    core::Mask mask;  // over `frame`
    Box frame;
    Box box;  // bounding box of the thin pixels (empty when there are none)
  };
  std::map<int, Thin> thin;
  // Ink k's pixels over the box `b`.
  auto ink_mask = [&](int k, const Box& b) {
    core::Mask m(b.height(), b.width(), 1, 0);
    for (int y = 0; y < b.height(); ++y) {
      const int32_t* src = lbl.row(b.y0 + y) + b.x0;
      uint8_t* dst = m.row(y);
      for (int x = 0; x < b.width(); ++x) dst[x] = src[x] == k ? 1 : 0;
    }
    return m;
  };
  // The bounding box of the set pixels of a mask over `fr`.
  auto set_box = [](const core::Mask& t, const Box& fr) {
    Box b;
    for (int y = 0; y < t.height(); ++y) add_set(b, t.row(y), t.width(), fr.y0 + y, fr.x0);
    return b;
  };
  auto make_thin = [&](int k) {
    const Box fr = inks[k];
    core::Mask t = thin_part(ink_mask(k, fr), dk);
    const Box b = set_box(t, fr);
    return Thin{std::move(t), fr, b};
  };
  auto thin_of = [&](int k) -> Thin& {
    auto it = thin.find(k);
    if (it == thin.end()) it = thin.emplace(k, make_thin(k)).first;
    return it->second;
  };
  {
    // A pair changes pixels of its own two inks only, so until the first pair of an ink the
    // ink's pixels and box are those of the start: the first masks of all inks of the pairs
    // are made side by side from the start's labels.
    std::vector<int> first;
    for (const auto& [d, i, j] : pairs) first.push_back(i), first.push_back(j);
    std::sort(first.begin(), first.end());
    first.erase(std::unique(first.begin(), first.end()), first.end());
    std::vector<Thin> made(first.size());
    core::parallel_for(static_cast<int>(first.size()),
                       [&](int n) { made[n] = make_thin(first[n]); });
    for (std::size_t n = 0; n < first.size(); ++n) thin.emplace(first[n], std::move(made[n]));
  }
  // After pixels `px` changed ink: an opening reads no farther than twice the element's reach,
  // so only the tiles within that distance of a changed pixel can change their thin pixels;
  // they are opened again, the walk's marks elsewhere go back to 1. A mask whose ink box grew
  // is dropped and built anew when next needed.
  const int span = 2 * (std::max(dk.height(), dk.width()) / 2);
  // The thin box then only grows by the thin pixels of the opened tiles: a box holding all thin
  // pixels does as well as the least one (it only bounds the scan for touches).
  auto refresh = [&](int k, int side, const std::vector<std::array<int, 2>>& px,
                     const std::vector<std::array<int, 3>>& walked) {
    auto it = thin.find(k);
    if (it == thin.end()) return;
    Thin& t = it->second;
    const Box fr = t.frame;
    if (!(inks[k] == fr)) {
      thin.erase(it);
      return;
    }
    for (const auto& q : walked)
      if (q[2] == side) t.mask(q[0] - fr.y0, q[1] - fr.x0) = 1;
    constexpr int T = 64;
    const int fh = fr.height(), fw = fr.width();
    const int th = (fh + T - 1) / T, tw = (fw + T - 1) / T, rt = (span + T - 1) / T;
    std::vector<uint8_t> hit(static_cast<std::size_t>(th) * tw, 0), redo(hit.size(), 0);
    for (const auto& q : px)
      hit[static_cast<std::size_t>((q[0] - fr.y0) / T) * tw + (q[1] - fr.x0) / T] = 1;
    for (int ty = 0; ty < th; ++ty)
      for (int tx = 0; tx < tw; ++tx) {
        if (!hit[static_cast<std::size_t>(ty) * tw + tx]) continue;
        for (int y = std::max(0, ty - rt); y <= std::min(th - 1, ty + rt); ++y)
          for (int x = std::max(0, tx - rt); x <= std::min(tw - 1, tx + rt); ++x)
            redo[static_cast<std::size_t>(y) * tw + x] = 1;
      }
    for (int ty = 0; ty < th; ++ty)
      for (int tx = 0; tx < tw;) {
        if (!redo[static_cast<std::size_t>(ty) * tw + tx]) {
          ++tx;
          continue;
        }
        int tx1 = tx + 1;
        while (tx1 < tw && redo[static_cast<std::size_t>(ty) * tw + tx1]) ++tx1;
        const Box run{ty * T, tx * T, std::min(fh, (ty + 1) * T), std::min(fw, tx1 * T)};
        const Box win = grown(run, span, fh, fw);
        const core::Mask part_thin = thin_part(
            ink_mask(k, Box{fr.y0 + win.y0, fr.x0 + win.x0, fr.y0 + win.y1, fr.x0 + win.x1}), dk);
        for (int y = run.y0; y < run.y1; ++y) {
          const uint8_t* src = part_thin.row(y - win.y0) + (run.x0 - win.x0);
          std::copy(src, src + run.width(), t.mask.row(y) + run.x0);
          add_set(t.box, src, run.width(), fr.y0 + y, fr.x0 + run.x0);
        }
        tx = tx1;
      }
  };
  // Thin pixel (y, x) of a mask, or null outside its frame.
  auto at = [](Thin& t, int y, int x) -> uint8_t* {
    if (y < t.frame.y0 || y >= t.frame.y1 || x < t.frame.x0 || x >= t.frame.x1) return nullptr;
    return &t.mask(y - t.frame.y0, x - t.frame.x0);
  };
  const int H = lbl.height();
  std::vector<std::array<int, 3>> stack, part;  // row, column, 0 for ink i / 1 for ink j
  std::vector<std::array<int, 2>> changed;      // the pixels a pair moves
  std::vector<std::array<int, 3>> walked;       // the pixels its walks marked 2

  // The last pair of every ink: after it the ink's thin mask is never read again, so it is
  // dropped instead of brought up to date (the pairs between change none of its pixels).
  std::vector<std::size_t> last(n_ink, 0);
  for (std::size_t p = 0; p < pairs.size(); ++p)
    last[std::get<1>(pairs[p])] = last[std::get<2>(pairs[p])] = p;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const auto& [d, i, j] = pairs[p];
    (void)d;
    if (cnt[i] == 0 || cnt[j] == 0) continue;
    Thin& thi = thin_of(i);
    Thin& thj = thin_of(j);
    // A component of both inks' thin pixels that holds both has a thin pixel of j touching one
    // of i somewhere, and every such touch lies in a component of both. So the components are
    // walked from those touches only. The walk marks its pixels 2 in the thin masks (1 = not yet
    // walked); a walked component always moves pixels, and then both masks are dropped.
    Thin* th[2] = {&thi, &thj};
    const int ink[2] = {i, j};
    const Box near = grown(thi.box, 1, H, W);
    const Box cz{std::max(near.y0, thj.box.y0), std::max(near.x0, thj.box.x0),
                 std::min(near.y1, thj.box.y1), std::min(near.x1, thj.box.x1)};
    if (thi.box.empty() || cz.empty()) continue;
    bool moved = false;
    Box to_box[2];
    changed.clear();
    walked.clear();  // the pixels that change ink, to i and to j
    const Box& fi = thi.frame;
    const int n_cz = cz.width();
    for (int y = cz.y0; y < cz.y1; ++y) {
      // cz lies inside j's thin box, so inside its frame; jr[c] is column cz.x0 + c.
      uint8_t* jr = thj.mask.row(y - thj.frame.y0) + (cz.x0 - thj.frame.x0);
      const int ya = std::max(y - 1, fi.y0), yb = std::min(y + 1, fi.y1 - 1);
      for (int c = core::first_set(jr, n_cz); c < n_cz;
           c += 1 + core::first_set(jr + c + 1, n_cz - c - 1)) {
        uint8_t* s0 = jr + c;
        if (*s0 != 1) continue;
        const int x = cz.x0 + c;
        const int xa = std::max(x - 1, fi.x0), xb = std::min(x + 1, fi.x1 - 1);
        bool touch = false;
        for (int yy = ya; yy <= yb && !touch; ++yy) {
          const uint8_t* ir = thi.mask.row(yy - fi.y0);
          for (int xx = xa; xx <= xb && !touch; ++xx) touch = ir[xx - fi.x0] != 0;
        }
        if (!touch) continue;
        int64_t n[2] = {0, 0};
        part.clear();
        *s0 = 2;
        stack.push_back({y, x, 1});
        while (!stack.empty()) {
          const auto px = stack.back();
          stack.pop_back();
          part.push_back(px);
          walked.push_back(px);
          ++n[px[2]];
          for (int yy = px[0] - 1; yy <= px[0] + 1; ++yy)
            for (int xx = px[1] - 1; xx <= px[1] + 1; ++xx)
              for (int s = 0; s < 2; ++s) {
                uint8_t* q = at(*th[s], yy, xx);
                if (q && *q == 1) {
                  *q = 2;
                  stack.push_back({yy, xx, s});
                }
              }
        }
        // The ink holding more of the component takes it; equal counts go to the lower index.
        const int keep = n[0] >= n[1] ? 0 : 1;
        for (const auto& q : part) {
          if (q[2] == keep) continue;
          int32_t& v = lbl[static_cast<std::size_t>(q[0]) * W + q[1]];
          if (v != ink[keep]) {
            --cnt[v], ++cnt[ink[keep]];
            to_box[keep] = joined(to_box[keep], Box{q[0], q[1], q[0] + 1, q[1] + 1});
            changed.push_back({q[0], q[1]});
          }
          v = ink[keep];
        }
        moved = true;
      }
    }
    if (!moved) continue;
    inks[i] = joined(inks[i], to_box[0]);
    inks[j] = joined(inks[j], to_box[1]);
    for (int s = 0; s < 2; ++s) {
      if (last[ink[s]] > p) refresh(ink[s], s, changed, walked);
      else thin.erase(ink[s]);
    }
  }
  return lbl;
}

}  // namespace vexel_svg::tracer
