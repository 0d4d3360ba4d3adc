/*
 * Decides whether a small detail is really drawn in the picture, by comparing the mean colour of
 * its core with that of a ring a few pixels away. One entry point answers this for a single island
 * about to join a target ink. The other two run after a vote between a pair of inks and give back
 * components that lost too many pixels, through one shared body that differs only in its window
 * and in where the other ink's former pixels come from. The colour distance needed grows with that
 * between the two inks but has a fixed floor.
 */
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
  // Masks are indexed from the window's corner, which is passed on to place them in the picture.
  // Callers make sure that neither mask is empty, as a mean needs pixels.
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
  // Leaving out the first `inner` steps keeps the pixels right beside the shape, where an edge may
  // mix both colours, out of the ring. The window must have room for `outer` steps, or the band is
  // cut short.
  const core::Mask e8 = eight();
  const core::Mask a = dilate(shape, e8, outer);
  const core::Mask b = dilate(shape, e8, inner);
  core::Mask out(shape.height(), shape.width(), 1, 0);
  for (std::size_t p = 0; p < out.size(); ++p) out[p] = (a[p] && !b[p]) ? 1 : 0;
  return out;
}

}  // namespace

// Tells whether island `own` of ink k lies mostly within `target` and differs enough from it in
// the picture. It changes no labels; the caller acts on the answer.
bool _drawn_in_face(const core::Mask& own, const Box& box, const core::Labels& lbl,
                    const core::Image& rgb, int k, int target, const InkLabFn& ink_lab, double r) {
  if (own.height() != box.height() || own.width() != box.width() || box.y0 < 0 || box.x0 < 0 ||
      box.y1 > lbl.height() || box.x1 > lbl.width())
    throw core::ValueError("_drawn_in_face: island window lies outside the label image");
  check_picture(lbl, rgb, "_drawn_in_face");
  // With r = 6, near is 3, the ring covers steps 4 to 9 from the island, and the pad of 13 leaves
  // room for them except where the picture ends.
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
  // Nothing lies around an empty island or one that fills its window, and the share below would
  // divide by zero.
  if (around == 0) return false;
  // Pixels of other inks and untraced ones count in `around` too, so they lower the share: 30
  // target pixels out of 40 give 0.75.
  if (static_cast<double>(on_target) / static_cast<double>(around) < DRAWN_FACE) return false;

  // Only pixels of the target ink stay in the ring, so a third ink nearby cannot shift the colour
  // compared.
  core::Mask ring = band(shape, near, 3 * near);
  for (int y = 0; y < big.height(); ++y)
    for (int x = 0; x < big.width(); ++x)
      if (ring(y, x) && lbl(big.y0 + y, big.x0 + x) != target) ring(y, x) = 0;
  if (!any(ring)) return false;

  // Dropping the outermost pixels leaves the purer colour of the middle. A 3 x 3 island would keep
  // a single pixel, too few for a mean, so the whole island is used instead.
  core::Mask inner = erode(shape, e8, 1);
  if (count(inner) < 2) inner = shape;

  const auto lk = ink_lab(k);
  const auto lt = ink_lab(target);
  const double de = lab_distance(lk, lt);
  return stands_apart(rgb, big, inner, ring, std::max(DRAWN_MIN_DE, DRAWN_DE * de));
}

namespace {

// The body of both forms: `voted` is read and written at the window starting at (oy, ox), the
// picture too; other[p] marks the window's pixels that held pair[1 - p] before the vote.
void keep_drawn(core::Labels& voted, int oy, int ox, int h, int w, const core::Image& rgb,
                std::array<int, 2> pair, const std::array<core::Mask, 2>& masks,
                const std::array<const core::Mask*, 2>& other, double de, double sigma,
                double share) {
  const int near = std::max(1, core::rhe_int(sigma / 3.5));
  const core::Mask e8 = eight();
  // The second ink's kept pixels are counted after the first ink's components have been restored,
  // so the order of the pair can matter where the masks meet.
  for (int p = 0; p < 2; ++p) {
    const int k = pair[p];
    const Components comp = label8(masks[p]);
    if (comp.n == 0) continue;
    std::vector<int64_t> kept(comp.n + 1, 0);
    for (int y = 0; y < h; ++y) {
      const int32_t* c = comp.labels.row(y);
      const int32_t* v = voted.row(oy + y) + ox;
      for (int x = 0; x < w; ++x)
        if (c[x] && v[x] == k) ++kept[c[x]];
    }
    std::vector<int> lost;
    for (int c = 1; c <= comp.n; ++c) {
      const double size = static_cast<double>(comp.counts[c]);
      // At `share` or more of its pixels kept, a component needs no help. Below that but not below
      // DRAWN_SHARE, it must also be at least 3 * near thick, for example 6 pixels when near is 2.
      if (!(static_cast<double>(kept[c]) < share * size)) continue;
      if (share > DRAWN_SHARE && !(static_cast<double>(kept[c]) < DRAWN_SHARE * size)) {
        // The vote took only a little of it: a candidate only when it is thick.
        const Box& bb = comp.boxes[c];
        if (!(thickness(component_in(comp, c, bb)) >= 3.0 * near)) continue;
      }
      lost.push_back(c);
    }
    const core::Mask& was_other = *other[p];
    for (int c : lost) {
      // Growth stops at the window's edge, so the ring uses only pixels for which `was_other` has
      // an entry.
      const Box sl = grown(comp.boxes[c], 4 * near, h, w);
      const core::Mask shape = component_in(comp, c, sl);
      // A component too thin to survive `near` steps of erosion is judged by its whole shape.
      core::Mask inner = erode(shape, e8, near);
      if (!any(inner)) inner = shape;
      core::Mask ring = band(shape, near, 3 * near);
      for (int y = 0; y < sl.height(); ++y)
        for (int x = 0; x < sl.width(); ++x)
          if (ring(y, x) && !was_other(sl.y0 + y, sl.x0 + x)) ring(y, x) = 0;
      if (!any(ring)) continue;
      // Components and masks count from the window's corner, the picture and `voted` from the
      // picture's, hence the shift by (oy, ox).
      const Box pic{oy + sl.y0, ox + sl.x0, oy + sl.y1, ox + sl.x1};
      if (!stands_apart(rgb, pic, inner, ring, std::max(DRAWN_MIN_DE, DRAWN_DE * de))) continue;
      // Writes k over the whole component, not just up to the share it fell short of.
      stamp<int32_t>(voted, shape, pic, k);
    }
  }
}

}  // namespace

void _keep_drawn(core::Labels& voted, const core::Labels& before, const core::Image& rgb,
                 std::array<int, 2> pair, const std::array<core::Mask, 2>& masks, double de,
                 double sigma, double share) {
  check_picture(voted, rgb, "_keep_drawn");
  for (const core::Mask& m : masks) check_mask(voted, m, "_keep_drawn");
  if (!before.same_shape(voted))
    throw core::ValueError("_keep_drawn: labels before and after the vote differ in size");
  // Crossed on purpose: entry 0 serves pair[0] and so marks the pixels that held pair[1]. `before`
  // is needed because `voted` no longer shows them.
  const core::Mask other0 = equal_mask(before, pair[1]), other1 = equal_mask(before, pair[0]);
  keep_drawn(voted, 0, 0, voted.height(), voted.width(), rgb, pair, masks, {&other0, &other1}, de,
             sigma, share);
}

// Works in place on the window `at` without a copy of the earlier labels: the masks themselves, of
// the window's size, stand for the state before the vote.
void _keep_drawn_at(core::Labels& lbl, const Box& at, const core::Image& rgb,
                    std::array<int, 2> pair, const std::array<core::Mask, 2>& masks, double de,
                    double sigma, double share) {
  check_picture(lbl, rgb, "_keep_drawn_at");
  if (at.y0 < 0 || at.x0 < 0 || at.y1 > lbl.height() || at.x1 > lbl.width())
    throw core::ValueError("_keep_drawn_at: window lies outside the label image");
  for (const core::Mask& m : masks)
    if (m.height() != at.height() || m.width() != at.width())
      throw core::ValueError("_keep_drawn_at: masks differ from the window in size");
  // Each ink gets the other's mask as its surroundings; passing them uncrossed would leave every
  // ring empty and restore nothing, since a ring never overlaps its own shape but would have to
  // lie in the same ink.
  keep_drawn(lbl, at.y0, at.x0, at.height(), at.width(), rgb, pair, masks, {&masks[1], &masks[0]},
             de, sigma, share);
}

}  // namespace vexel_svg::tracer
