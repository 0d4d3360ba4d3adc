#include "vexel_svg/tracer/cleanup_drawn.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "core/numbers.hpp"

namespace vexel_svg::tracer {

using namespace cleanup_detail;

namespace {

// The picture's colours of a detail's core and of the ring around it, as CIELAB, and whether
// they stand apart by at least `need`.
bool stands_apart(const core::Image& rgb, const Box& win, const core::Mask& inner,
                  const core::Mask& ring, double need) {
  const auto a = mean_lab(rgb, inner, win.y0, win.x0);
  const auto b = mean_lab(rgb, ring, win.y0, win.x0);
  float s = 0.0f;
  for (int c = 0; c < 3; ++c) {
    const float d = a[c] - b[c];
    s += d * d;
  }
  return static_cast<double>(std::sqrt(s)) >= need;
}

// Pixels reached from `shape` by `outer` steps but not by `inner` steps.
core::Mask band(const core::Mask& shape, int inner, int outer) {
  const core::Mask e8 = eight();
  const core::Mask a = dilate(shape, e8, outer);
  const core::Mask b = dilate(shape, e8, inner);
  core::Mask out(shape.height(), shape.width(), 1, 0);
  for (std::size_t p = 0; p < out.size(); ++p) out[p] = (a[p] && !b[p]) ? 1 : 0;
  return out;
}

}  // namespace

bool _drawn_in_face(const core::Mask& own, const Box& box, const core::Labels& lbl,
                    const core::Image& rgb, int k, int target, const InkLabFn& ink_lab, double r) {
  if (own.height() != box.height() || own.width() != box.width() || box.y0 < 0 || box.x0 < 0 ||
      box.y1 > lbl.height() || box.x1 > lbl.width())
    throw core::ValueError("_drawn_in_face: island window lies outside the label image");
  check_picture(lbl, rgb, "_drawn_in_face");
  const int near = std::max(1, core::rhe_int(r / 2.0));
  const int pad = 4 * near + 1;
  const Box big = grown(box, pad, lbl.height(), lbl.width());
  core::Mask shape(big.height(), big.width(), 1, 0);
  for (int y = 0; y < box.height(); ++y)
    for (int x = 0; x < box.width(); ++x)
      if (own(y, x)) shape(box.y0 - big.y0 + y, box.x0 - big.x0 + x) = 1;

  const core::Mask e8 = eight();
  const core::Mask reach = dilate(shape, e8, near);
  int64_t around = 0, on_target = 0;
  for (int y = 0; y < big.height(); ++y)
    for (int x = 0; x < big.width(); ++x)
      if (reach(y, x) && !shape(y, x)) {
        ++around;
        if (lbl(big.y0 + y, big.x0 + x) == target) ++on_target;
      }
  if (around == 0) return false;
  if (static_cast<double>(on_target) / static_cast<double>(around) < DRAWN_FACE) return false;

  core::Mask ring = band(shape, near, 3 * near);
  for (int y = 0; y < big.height(); ++y)
    for (int x = 0; x < big.width(); ++x)
      if (ring(y, x) && lbl(big.y0 + y, big.x0 + x) != target) ring(y, x) = 0;
  if (!any(ring)) return false;

  core::Mask inner = erode(shape, e8, 1);
  if (count(inner) < 2) inner = shape;

  const auto lk = ink_lab(k);
  const auto lt = ink_lab(target);
  const double de = lab_distance(lk, lt);
  return stands_apart(rgb, big, inner, ring, std::max(DRAWN_MIN_DE, DRAWN_DE * de));
}

void _keep_drawn(core::Labels& voted, const core::Labels& before, const core::Image& rgb,
                 std::array<int, 2> pair, const std::array<core::Mask, 2>& masks, double de,
                 double sigma, double share) {
  check_picture(voted, rgb, "_keep_drawn");
  for (const core::Mask& m : masks) check_mask(voted, m, "_keep_drawn");
  if (!before.same_shape(voted))
    throw core::ValueError("_keep_drawn: labels before and after the vote differ in size");
  const int near = std::max(1, core::rhe_int(sigma / 3.5));
  const int h = voted.height(), w = voted.width();
  const core::Mask e8 = eight();
  for (int p = 0; p < 2; ++p) {
    const int k = pair[p], other = pair[1 - p];
    const Components comp = label8(masks[p]);
    if (comp.n == 0) continue;
    std::vector<int64_t> kept(comp.n + 1, 0);
    for (std::size_t q = 0; q < voted.size(); ++q)
      if (comp.labels[q] && voted[q] == k) ++kept[comp.labels[q]];
    std::vector<int> lost;
    for (int c = 1; c <= comp.n; ++c) {
      const double size = static_cast<double>(comp.counts[c]);
      if (!(static_cast<double>(kept[c]) < share * size)) continue;
      if (share > DRAWN_SHARE && !(static_cast<double>(kept[c]) < DRAWN_SHARE * size)) {
        // The vote took only a little of it: a candidate only when it is thick.
        const Box& bb = comp.boxes[c];
        if (!(thickness(component_in(comp, c, bb)) >= 3.0 * near)) continue;
      }
      lost.push_back(c);
    }
    for (int c : lost) {
      const Box sl = grown(comp.boxes[c], 4 * near, h, w);
      const core::Mask shape = component_in(comp, c, sl);
      core::Mask inner = erode(shape, e8, near);
      if (!any(inner)) inner = shape;
      core::Mask ring = band(shape, near, 3 * near);
      for (int y = 0; y < sl.height(); ++y)
        for (int x = 0; x < sl.width(); ++x)
          if (ring(y, x) && before(sl.y0 + y, sl.x0 + x) != other) ring(y, x) = 0;
      if (!any(ring)) continue;
      if (!stands_apart(rgb, sl, inner, ring, std::max(DRAWN_MIN_DE, DRAWN_DE * de))) continue;
      stamp<int32_t>(voted, shape, sl, k);
    }
  }
}

}  // namespace vexel_svg::tracer
