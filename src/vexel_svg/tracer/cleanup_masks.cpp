#include "vexel_svg/tracer/cleanup_masks.hpp"

#include <algorithm>
#include <cstring>

#include "core/edt.hpp"
#include "vexel_svg/tracer/cleanup_kit.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

namespace {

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

}  // namespace

core::Mask _open(const core::Mask& mask, const core::Mask& structure) {
  core::Mask out(mask.height(), mask.width(), 1, 0);
  Box box{mask.height(), mask.width(), -1, -1};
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
  if (box.y1 < 0) return out;
  // Outside the box everything is background already, and an opening never reaches beyond the
  // pixels it starts from, so cutting to the exact box changes nothing but the cost.
  const core::Mask cut = crop(mask, box);
  const core::Mask opened = dilate(erode(cut, structure), structure);
  for (int y = 0; y < box.height(); ++y)
    std::copy(opened.row(y), opened.row(y) + box.width(), out.row(box.y0 + y) + box.x0);
  return out;
}

core::Labels _refill(core::Labels lbl, const core::Mask& unassigned) {
  check_mask(lbl, unassigned, "_refill");
  const int h = unassigned.height(), w = unassigned.width();
  int64_t n = 0;
  Box box{h, w, -1, -1};
  for (int y = 0; y < h; ++y) {
    const uint8_t* u = unassigned.row(y);
    int first = -1, last = -1, k = 0;
    for (int x = 0; x < w; ++x)
      if (u[x]) {
        if (first < 0) first = x;
        last = x;
        ++k;
      }
    if (k == 0) continue;
    n += k;
    box.y0 = std::min(box.y0, y), box.y1 = y + 1;
    box.x0 = std::min(box.x0, first), box.x1 = std::max(box.x1, last + 1);
  }
  if (n == 0 || n == static_cast<int64_t>(unassigned.size())) return lbl;
  // The nearest assigned pixel of an unassigned one lies in the box of the unassigned pixels
  // grown by one: clamping any pixel beyond that frame onto it gives an assigned pixel (outside
  // the box) that is strictly nearer. So the distance transform of the framed box sees every
  // candidate, and its tie rule (smallest column, then row) is the same after the shift.
  const Box g = grown(box, 1, h, w);
  const bool whole = g.height() == h && g.width() == w;
  const core::DistanceField e = core::edt(whole ? unassigned : crop(unassigned, g));
  // Only unassigned pixels change and they read assigned ones, so the refill can work in place.
  for (int y = box.y0; y < box.y1; ++y) {
    const uint8_t* u = unassigned.row(y);
    const int32_t* iy = e.iy.row(y - g.y0);
    const int32_t* ix = e.ix.row(y - g.y0);
    int32_t* o = lbl.row(y);
    for (int x = box.x0; x < box.x1; ++x)
      if (u[x]) o[x] = lbl(g.y0 + iy[x - g.x0], g.x0 + ix[x - g.x0]);
  }
  return lbl;
}

}  // namespace vexel_svg::tracer
