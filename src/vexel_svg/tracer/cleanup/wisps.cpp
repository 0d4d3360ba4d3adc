#include "vexel_svg/tracer/cleanup/wisps.hpp"
#include "vexel_svg/tracer/cleanup/wisps_detail.hpp"

#include <algorithm>
#include <memory>

#include "core/morphology.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/cleanup/drawn_detail.hpp"
#include "vexel_svg/tracer/cleanup/kit.hpp"
#include "vexel_svg/tracer/cleanup/masks_detail.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

namespace {

// An ink's opened pixels on the ink's bounding box (an opening never leaves the pixels it
// starts from, so the rest of the picture holds none).
struct Solid {
  Box box;
  core::Mask m;
  bool thin = false;  // whether the opening removed any pixel of the ink
  bool at(int y, int x) const {
    return y >= box.y0 && y < box.y1 && x >= box.x0 && x < box.x1 && m(y - box.y0, x - box.x0);
  }
  // Whether any opened pixel lies in the window b.
  bool any_in(const Box& b) const {
    const int y0 = std::max(b.y0, box.y0), y1 = std::min(b.y1, box.y1);
    const int x0 = std::max(b.x0, box.x0), x1 = std::min(b.x1, box.x1);
    for (int y = y0; y < y1; ++y) {
      const uint8_t* row = m.row(y - box.y0);
      for (int x = x0; x < x1; ++x)
        if (row[x - box.x0]) return true;
    }
    return false;
  }
};

// Side of the tiles of _open_tiled.
constexpr int kTile = 64;

// A fragment of an ink that may move, with what its choice of a new ink reads: its box (the
// component's box grown by one) and its pixels there (offsets in raster order, which hold less
// than the box's mask while many fragments wait), whether it is all dirt islands, its
// thickness, the labels along its ring (raster order), the candidate inks and its mean colour.
struct Fragment {
  Box box;
  std::vector<uint32_t> pixels;
  bool whole = true;
  double thick = 0.0;
  std::vector<int32_t> along;
  std::vector<int> seen;
  std::array<float, 3> mine{};
};

// The fragments of ink k in `before` that pass the tests that read only the labels: not a
// short tail of the ink's own body, thin (or all dirt), with a candidate ink on the ring. In
// the order the components are numbered.
std::vector<Fragment> fragments_of(const core::Labels& before, const core::Image& rgb, int k,
                                   const Box& ink_box,
                                   const Solid& sk,
                                   const std::vector<std::shared_ptr<const Solid>>& body,
                                   double dirt_px, double min_thick, double tail_area) {
  std::vector<Fragment> out;
  const int H = before.height(), W = before.width();
  const int n_labels = static_cast<int>(body.size());
  // The ink's pixels on the box around them (grown by the one pixel every component box
  // below grows by): its components there are the whole picture's, in the same order.
  const Box eb = grown(ink_box, 1, H, W);
  const int eh = eb.height(), ew = eb.width();
  core::Mask mk(eh, ew, 1, 0), loose(eh, ew, 1, 0), islands(eh, ew, 1, 0);
  // The ink's thin pixels: those its opening removes.
  const int sx0 = std::max(eb.x0, sk.box.x0), sx1 = std::min(eb.x1, sk.box.x1);
  for (int y = 0; y < eh; ++y) {
    const int gy = eb.y0 + y;
    const int32_t* src = before.row(gy) + eb.x0;
    uint8_t* m = mk.row(y);
    uint8_t* l = loose.row(y);
    for (int x = 0; x < ew; ++x) m[x] = src[x] == k ? 1 : 0;
    std::copy(m, m + ew, l);
    if (gy < sk.box.y0 || gy >= sk.box.y1) continue;
    const uint8_t* so = sk.m.row(gy - sk.box.y0);
    for (int x = sx0; x < sx1; ++x) l[x - eb.x0] &= static_cast<uint8_t>(so[x - sk.box.x0] ^ 1);
  }
  if (dirt_px > 0.0) {
    const Components ck = label8(mk);
    std::vector<uint8_t> dirt(static_cast<std::size_t>(ck.n) + 1, 0);
    bool any_dirt = false;
    for (int c = 1; c <= ck.n; ++c)
      if (static_cast<double>(ck.counts[c]) <= dirt_px) dirt[c] = 1, any_dirt = true;
    if (any_dirt)
      for (std::size_t p = 0; p < mk.size(); ++p)
        if (dirt[ck.labels[p]]) islands[p] = loose[p] = 1;
  }
  if (!any(loose)) return out;
  const Components cc = label8(loose);
  for (int i = 1; i <= cc.n; ++i) {
    const Box& cb = cc.boxes[i];
    Fragment fr;
    fr.box = grown(Box{cb.y0 + eb.y0, cb.x0 + eb.x0, cb.y1 + eb.y0, cb.x1 + eb.x0}, 1, H, W);
    const Box& box = fr.box;
    core::Mask own(box.height(), box.width(), 1, 0);
    const bool body_k = sk.any_in(box);
    int64_t n_own = 0;
    for (int y = 0; y < box.height(); ++y)
      for (int x = 0; x < box.width(); ++x) {
        const int gy = box.y0 + y, gx = box.x0 + x;
        if (cc.labels(gy - eb.y0, gx - eb.x0) != i) continue;
        own(y, x) = 1;
        ++n_own;
        if (!islands(gy - eb.y0, gx - eb.x0)) fr.whole = false;
      }
    // A short tail of the ink's own body is part of its outline.
    if (!fr.whole && body_k && static_cast<double>(n_own) < tail_area) continue;
    fr.thick = thickness(own);
    if (fr.thick > min_thick && !fr.whole) continue;

    const core::Mask ring = ring_of(own);
    for (int y = 0; y < box.height(); ++y)
      for (int x = 0; x < box.width(); ++x)
        if (ring(y, x)) fr.along.push_back(before(box.y0 + y, box.x0 + x));
    std::vector<int32_t> labels = fr.along;
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    for (int32_t v : labels) {
      if (v == k || v < 0 || v >= n_labels) continue;
      if (body[v] && body[v]->any_in(box)) fr.seen.push_back(v);
    }
    if (fr.seen.empty()) continue;
    fr.mine = mean_lab(rgb, own, box.y0, box.x0);
    for (std::size_t p = 0; p < own.size(); ++p)
      if (own[p]) fr.pixels.push_back(static_cast<uint32_t>(p));
    out.push_back(std::move(fr));
  }
  return out;
}

}  // namespace

core::Mask _open_tiled(const core::Mask& mask, const core::Mask& structure) {
  const int h = mask.height(), w = mask.width();
  const int reach = 2 * (std::max(structure.height(), structure.width()) / 2);
  if (reach > kTile || h == 0 || w == 0) return _open(mask, structure);
  const int ty_n = (h + kTile - 1) / kTile, tx_n = (w + kTile - 1) / kTile;
  // Set pixels per tile, and each tile's pixel count.
  std::vector<int64_t> ones(static_cast<std::size_t>(ty_n) * tx_n, 0), size(ones.size(), 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = mask.row(y);
    int64_t* o = ones.data() + static_cast<std::size_t>(y / kTile) * tx_n;
    for (int tx = 0; tx < tx_n; ++tx) {
      int c = 0;  // a tile's share of the row, counted without a division per pixel
      for (int x = tx * kTile, x1 = std::min(w, x + kTile); x < x1; ++x) c += row[x] != 0;
      o[tx] += c;
    }
  }
  for (int ty = 0; ty < ty_n; ++ty)
    for (int tx = 0; tx < tx_n; ++tx)
      size[static_cast<std::size_t>(ty) * tx_n + tx] =
          static_cast<int64_t>(std::min(h, (ty + 1) * kTile) - ty * kTile) *
          (std::min(w, (tx + 1) * kTile) - tx * kTile);
  core::Mask out = mask;
  for (int ty = 0; ty < ty_n; ++ty)
    for (int tx = 0; tx < tx_n; ++tx) {
      // The opening at a pixel reads the mask within `reach` of it, which the tile and its eight
      // neighbours hold (outside the mask counts as background, like a missing neighbour).
      bool all_set = true, none_set = true;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int ny = ty + dy, nx = tx + dx;
          if (ny < 0 || ny >= ty_n || nx < 0 || nx >= tx_n) {
            all_set = false;
            continue;
          }
          const std::size_t t = static_cast<std::size_t>(ny) * tx_n + nx;
          if (ones[t] != size[t]) all_set = false;
          if (ones[t] != 0) none_set = false;
        }
      // All set around: the opening keeps the tile; nothing set: nothing to open.
      if (all_set || none_set) continue;
      const Box tile{ty * kTile, tx * kTile, std::min(h, (ty + 1) * kTile),
                     std::min(w, (tx + 1) * kTile)};
      const Box cut = grown(tile, reach, h, w);
      const core::Mask opened = _open(crop(mask, cut), structure);
      for (int y = tile.y0; y < tile.y1; ++y)
        for (int x = tile.x0; x < tile.x1; ++x) out(y, x) = opened(y - cut.y0, x - cut.x0);
    }
  return out;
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
  InkLab ink_lab(lbl, rgb, live_box);
  const InkLabFn ink_fn = [&ink_lab](int j) { return ink_lab(j); };
  // Openings of the inks, kept until the ink changes; a pass reads the ones of its start.
  std::vector<std::shared_ptr<const Solid>> solids(n_labels), body(n_labels);

  // The pass-start copy of the labels; after the first pass it is brought up to date on the
  // boxes the previous pass stamped into, the only places where the two differ.
  core::Labels before;
  std::vector<Box> stamped;

  for (int pass = 0; pass < std::max(1, passes); ++pass) {
    const std::vector<Box> ink_box = live_box;  // the boxes at the pass's start
    // Each ink's opening reads only its own pixels, so the stale ones are made side by side.
    std::vector<int> stale;
    for (int k = 0; k < n_labels; ++k)
      if (!ink_box[k].empty() && !solids[k]) stale.push_back(k);
    core::parallel_for(static_cast<int>(stale.size()), [&](int i) {
      const int k = stale[i];
      // Outside the ink's box both the ink and its opening are empty, so both are cut to it.
      const Box& b = ink_box[k];
      core::Mask mk(b.height(), b.width(), 1, 0);
      for (int y = b.y0; y < b.y1; ++y) {
        const int32_t* row = lbl.row(y) + b.x0;
        uint8_t* o = mk.row(y - b.y0);
        for (int x = 0, bw = b.width(); x < bw; ++x) o[x] = row[x] == k ? 1 : 0;
      }
      Solid sk{b, _open_tiled(mk, dk)};
      for (std::size_t p = 0; p < mk.size() && !sk.thin; ++p)
        if (mk[p] && !sk.m[p]) sk.thin = true;
      solids[k] = std::make_shared<const Solid>(std::move(sk));
    });
    bool any_thin = false;
    for (int k = 0; k < n_labels; ++k) {
      body[k].reset();
      if (ink_box[k].empty()) continue;
      body[k] = solids[k];
      any_thin = any_thin || solids[k]->thin;
    }
    if (!any_thin) return lbl;

    if (pass == 0) {
      before = lbl;
    } else {
      for (const Box& b : stamped)
        for (int y = b.y0; y < b.y1; ++y)
          std::copy(lbl.row(y) + b.x0, lbl.row(y) + b.x1, before.row(y) + b.x0);
    }
    stamped.clear();
    // Every fragment and what its test needs that depends only on the pass's start; the inks
    // are independent there and are cut up side by side. The choices that read the live labels
    // (ink colours on first need) follow one ink after the other, in ink order.
    // Inks go in groups, as many as there are threads and together on boxes of no more than
    // half the picture (or one ink alone), which bounds the masks and fragments held at once.
    const int threads = core::thread_budget();
    const int64_t area_cap = static_cast<int64_t>(lbl.height()) * lbl.width() / 2;
    std::vector<std::vector<Fragment>> fragments(n_labels);
    int group_end = 0;
    bool moved = false;
    for (int k = 0; k < n_labels; ++k) {
      if (k == group_end) {
        int64_t area = 0;
        while (group_end < n_labels && group_end - k < threads) {
          const Box& gb = ink_box[group_end];
          const int64_t a = gb.empty() ? 0 : static_cast<int64_t>(gb.height()) * gb.width();
          if (group_end > k && area + a > area_cap) break;
          area += a;
          ++group_end;
        }
        const int first = k;
        core::parallel_for(group_end - first, [&](int i) {
          const int j = first + i;
          if (!ink_box[j].empty())
            fragments[j] = fragments_of(before, rgb, j, ink_box[j], *body[j], body, dirt_px,
                                        min_thick, tail_area);
        });
      }
      for (Fragment& fr : fragments[k]) {
        const Box& box = fr.box;
        core::Mask own(box.height(), box.width(), 1, 0);
        for (uint32_t p : fr.pixels) own[p] = 1;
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

        if (keep_drawn && whole && thick >= std::max(min_thick, DRAWN_ISLAND * unit) &&
            _drawn_in_face(own, box, before, rgb, k, target, ink_fn, r))
          continue;

        stamp<int32_t>(lbl, own, box, target);
        stamped.push_back(box);
        live_box[target] = joined(live_box[target], box);
        solids[k].reset();
        solids[target].reset();
        moved = true;
      }
      fragments[k].clear();
      fragments[k].shrink_to_fit();
    }
    if (!moved) break;
  }
  return lbl;
}

}  // namespace vexel_svg::tracer
