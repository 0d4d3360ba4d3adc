#include "vexel_svg/tracer/cleanup/masks_detail.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/edt.hpp"
#include "core/labeling.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/checks.hpp"
#include "vexel_svg/tracer/cleanup/mask_ops.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

namespace {

// Pixels of a band of rows refilled by one task.
constexpr long long kRefillBand = 1 << 16;

// The first and one past the last set column of a one-channel row (first == w when none is
// set), skipping eight unset pixels at a time.
void set_span(const uint8_t* r, int w, int& first, int& end) {
  int a = 0;
  for (uint64_t v; a + 8 <= w; a += 8) {
    std::memcpy(&v, r + a, 8);
    if (v) break;
  }
  while (a < w && !r[a]) ++a;
  first = a;
  if (a == w) {
    end = w;
    return;
  }
  int b = w;
  for (uint64_t v; b - 8 > a; b -= 8) {
    std::memcpy(&v, r + b - 8, 8);
    if (v) break;
  }
  while (!r[b - 1]) --b;
  end = b;
}

// The bounding box of the set pixels of `mask`, the mask cut to it and the cut's opening;
// false when no pixel is set. Outside the box everything is background already, and an opening
// never reaches beyond the pixels it starts from, so cutting to the exact box changes nothing
// but the cost.
bool open_in_box(const core::Mask& mask, const core::Mask& structure, Box& box, core::Mask& cut,
                 core::Mask& opened) {
  box = Box{mask.height(), mask.width(), -1, -1};
  const int ch = mask.channels();
  for (int y = 0; y < mask.height(); ++y) {
    int first = mask.width(), end = 0;
    if (ch == 1) {
      set_span(mask.row(y), mask.width(), first, end);
    } else {
      for (int x = 0; x < mask.width(); ++x)
        if (mask(y, x)) first = std::min(first, x), end = x + 1;
    }
    if (first == mask.width()) continue;
    box.y0 = std::min(box.y0, y);
    box.y1 = y + 1;
    box.x0 = std::min(box.x0, first);
    box.x1 = std::max(box.x1, end);
  }
  if (box.y1 < 0) return false;
  cut = crop(mask, box);
  opened = dilate(erode(cut, structure), structure);
  return true;
}

}  // namespace

core::Mask _open(const core::Mask& mask, const core::Mask& structure) {
  core::Mask out(mask.height(), mask.width(), 1, 0);
  Box box;
  core::Mask cut, opened;
  if (!open_in_box(mask, structure, box, cut, opened)) return out;
  for (int y = 0; y < box.height(); ++y)
    std::copy(opened.row(y), opened.row(y) + box.width(), out.row(box.y0 + y) + box.x0);
  return out;
}

core::Mask _open_rest(const core::Mask& mask, const core::Mask& structure) {
  core::Mask out(mask.height(), mask.width(), 1, 0);
  Box box;
  core::Mask cut, opened;
  if (!open_in_box(mask, structure, box, cut, opened)) return out;
  for (int y = 0; y < box.height(); ++y) {
    const uint8_t* m = cut.row(y);
    const uint8_t* o = opened.row(y);
    uint8_t* r = out.row(box.y0 + y) + box.x0;
    for (int x = 0; x < box.width(); ++x) r[x] = m[x] & (o[x] ^ 1);
  }
  return out;
}

core::Labels _refill(core::Labels lbl, const core::Mask& unassigned) {
  check_mask(lbl, unassigned, "_refill");
  const int h = unassigned.height(), w = unassigned.width();
  const core::RunParts rp = core::mask_runs(unassigned, true, 8);
  // Boxes of the 8-connected parts of the unassigned pixels and of all of them.
  std::vector<Box> part_box(static_cast<std::size_t>(rp.n) + 1, Box{h, w, -1, -1});
  Box box{h, w, -1, -1};
  int64_t n = 0;
  for (int y = 0; y < h; ++y)
    for (int32_t i = rp.row_start[y]; i < rp.row_start[y + 1]; ++i) {
      const core::RunParts::Run& r = rp.runs[i];
      n += r.x1 - r.x0;
      for (Box* b : {&part_box[rp.part[i]], &box}) {
        b->y0 = std::min(b->y0, y), b->y1 = y + 1;
        b->x0 = std::min(b->x0, static_cast<int>(r.x0)), b->x1 = std::max(b->x1, static_cast<int>(r.x1));
      }
    }
  if (n == 0 || n == static_cast<int64_t>(unassigned.size())) return lbl;
  // Refills runs from..to-1 (in row order, the first on row y or below) from `near`, the
  // distance transform of the window `win` of the mask. Only unassigned pixels change and they
  // read assigned ones, so the refill works in place, and runs may be refilled side by side.
  auto refill_from = [&](const core::Grid<int32_t>& near, const Box& win, int32_t from, int32_t to,
                         int y) {
    const int ww = win.width();
    for (int32_t i = from; i < to; ++i) {
      while (rp.row_start[y + 1] <= i) ++y;
      const core::RunParts::Run& r = rp.runs[i];
      const int32_t* at = near.row(y - win.y0);
      int32_t* o = lbl.row(y);
      for (int x = r.x0; x < r.x1; ++x)
        o[x] = lbl(win.y0 + at[x - win.x0] / ww, win.x0 + at[x - win.x0] % ww);
    }
  };
  // The same for the runs order[from..to-1] of one part, from the transform of its window.
  auto refill = [&](const Box& win, const std::vector<int32_t>& runs, std::size_t from,
                    std::size_t to) {
    const core::Grid<int32_t> near = core::edt_nearest(crop(unassigned, win));
    for (std::size_t k = from; k < to; ++k) {
      const int32_t i = runs[k];
      const int y = static_cast<int>(std::upper_bound(rp.row_start.begin(), rp.row_start.end(), i) -
                                     rp.row_start.begin()) - 1;
      refill_from(near, win, i, i + 1, y);
    }
  };
  // The nearest assigned pixels of an unassigned pixel p lie next to p's part, by an edge: every
  // lattice point strictly inside the circle through them around p is unassigned and joined to
  // p within the circle, and a step from a nearest pixel towards p lands strictly inside. So the
  // part's box grown by one holds every candidate, and the transform's tie rule (smallest
  // column, then row) picks the same pixel after the shift; the same holds for the box of all
  // unassigned pixels grown by one. Small scattered parts are cheaper one window at a time.
  int64_t parts_cost = 0;
  for (int32_t c = 1; c <= rp.n; ++c) {
    const Box gc = grown(part_box[c], 1, h, w);
    parts_cost += static_cast<int64_t>(gc.height()) * gc.width() + 256;  // + a call's overhead
  }
  // Runs and parts are refilled side by side: each writes only its own pixels.
  const Box g = grown(box, 1, h, w);
  if (2 * parts_cost >= static_cast<int64_t>(g.height()) * g.width()) {
    const int bands = core::row_band_count(g.height(), static_cast<long long>(g.height()) * g.width(),
                                           kRefillBand);
    // The transform once, for every band (its own loops run side by side).
    const core::Grid<int32_t> near = core::edt_nearest(
        g.height() == h && g.width() == w ? unassigned : crop(unassigned, g));
    core::parallel_for(bands, [&](int b) {
      const int y0 = g.y0 + core::row_band_start(g.height(), bands, b);
      const int y1 = g.y0 + core::row_band_start(g.height(), bands, b + 1);
      refill_from(near, g, rp.row_start[y0], rp.row_start[y1], y0);
    });
    return lbl;
  }
  // The runs grouped by part, in run order within each.
  std::vector<int32_t> order(rp.runs.size());
  std::vector<std::size_t> start(static_cast<std::size_t>(rp.n) + 2, 0);
  for (int32_t p : rp.part) ++start[p + 1];
  for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
  std::vector<std::size_t> at(start.begin(), start.end() - 1);
  for (std::size_t i = 0; i < rp.runs.size(); ++i) order[at[rp.part[i]]++] = static_cast<int32_t>(i);
  core::parallel_for(rp.n, [&](int c) {
    refill(grown(part_box[c + 1], 1, h, w), order, start[c + 1], start[c + 2]);
  });
  return lbl;
}

}  // namespace vexel_svg::tracer
