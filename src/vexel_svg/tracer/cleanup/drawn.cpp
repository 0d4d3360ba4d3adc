#include "vexel_svg/tracer/cleanup/drawn_detail.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"
#include "vexel_svg/tracer/cleanup/checks.hpp"
#include "vexel_svg/tracer/cleanup/colours.hpp"
#include "vexel_svg/tracer/cleanup/labelling.hpp"
#include "vexel_svg/tracer/cleanup/mask_ops.hpp"
#include "vexel_svg/tracer/cleanup/thickness.hpp"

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
  const core::Mask a = _square_reach(shape, outer);
  const core::Mask b = _square_reach(shape, inner);
  core::Mask out(shape.height(), shape.width(), 1, 0);
  for (std::size_t p = 0; p < out.size(); ++p) out[p] = (a[p] && !b[p]) ? 1 : 0;
  return out;
}

// The (2n + 1)-square test of every pixel of `m` (n >= 1, the outside unset): with `all`, whether
// the whole square is set, otherwise whether any of it is. Counts of set pixels over each row's
// window of columns first, then a running count of those answers over the window of rows.
// Only the box of m's set pixels (grown by n when any pixel will do) can hold an answer that is
// set, and only m's rows with a set pixel a row count above 0: a detail's window is several
// times its size, so the counts are made there alone and the rest of the answer stays unset.
core::Mask square_test(const core::Mask& m, int n, bool all) {
  const int h = m.height(), w = m.width(), full = 2 * n + 1;
  core::Mask out(h, w, 1, 0);
  Box set{h, w, 0, 0};
  for (int y = 0; y < h; ++y) {
    const uint8_t* r = m.row(y);
    int lo = 0, hi = w;
    while (lo < w && !r[lo]) ++lo;
    if (lo == w) continue;
    while (!r[hi - 1]) --hi;
    widen(set, y, lo, hi);
  }
  if (set.empty()) return out;
  // The answers that can be set lie in `at`; the row counts are needed over its columns, on
  // the rows of set pixels.
  const Box at = all ? set : grown(set, n, h, w);
  // The row answers over at's columns, on the rows the running count below reads (those
  // within n + 1 of `at`): fresh memory costs, and the window is mostly empty.
  const int a0 = std::max(0, at.y0 - n - 1), a1 = std::min(h, at.y1 + n), aw = at.width();
  std::vector<uint8_t> across(static_cast<std::size_t>(a1 - a0) * aw, 0);
  auto across_row = [&](int y) { return across.data() + static_cast<std::size_t>(y - a0) * aw; };
  std::vector<int> pre(static_cast<std::size_t>(w) + 1, 0);
  // The row counts read the prefix sums from p0 to p1; their differences do not depend on
  // where the sums start.
  const int p0 = std::max(0, at.x0 - n), p1 = std::min(w, at.x1 + n);
  // The windows that lie wholly inside the row (x - n >= 0, x + n < w) read the counts
  // without clamping, so that loop vectorises; the few at either end clamp.
  const int mid0 = std::clamp(n, at.x0, at.x1), mid1 = std::clamp(w - n - 1, mid0, at.x1);
  for (int y = set.y0; y < set.y1; ++y) {
    const uint8_t* r = m.row(y);
    pre[p0] = 0;
    for (int x = p0; x < p1; ++x) pre[x + 1] = pre[x] + (r[x] ? 1 : 0);
    uint8_t* o = across_row(y);  // o[x - at.x0] answers for column x
    const int* p = pre.data();
    auto edge = [&](int x) {
      const int c = p[std::min(w, x + n + 1)] - p[std::max(0, x - n)];
      o[x - at.x0] = (all ? c == full : c > 0) ? 1 : 0;
    };
    for (int x = at.x0; x < mid0; ++x) edge(x);
    if (all)
      for (int x = mid0; x < mid1; ++x) o[x - at.x0] = p[x + n + 1] - p[x - n] == full ? 1 : 0;
    else
      for (int x = mid0; x < mid1; ++x) o[x - at.x0] = p[x + n + 1] - p[x - n] > 0 ? 1 : 0;
    for (int x = mid1; x < at.x1; ++x) edge(x);
  }
  // The running count over the rows y - n .. y + n (cut at the window's edge), started as the
  // row above `at` leaves it.
  std::vector<int> cnt(static_cast<std::size_t>(aw), 0);
  int* cn = cnt.data();
  for (int y = a0; y < std::min(h, at.y0 + n); ++y) {
    const uint8_t* a = across_row(y);
    for (int x = 0; x < aw; ++x) cn[x] += a[x];
  }
  for (int y = at.y0; y < at.y1; ++y) {
    if (y + n < h) {
      const uint8_t* a = across_row(y + n);
      for (int x = 0; x < aw; ++x) cn[x] += a[x];
    }
    if (y - n - 1 >= 0) {
      const uint8_t* a = across_row(y - n - 1);
      for (int x = 0; x < aw; ++x) cn[x] -= a[x];
    }
    uint8_t* o = out.row(y) + at.x0;
    if (all)
      for (int x = 0; x < aw; ++x) o[x] = cn[x] == full ? 1 : 0;
    else
      for (int x = 0; x < aw; ++x) o[x] = cn[x] > 0 ? 1 : 0;
  }
  return out;
}

}  // namespace

core::Mask _square_reach(const core::Mask& m, int n) {
  return n < 1 ? m : square_test(m, n, false);
}

core::Mask _square_core(const core::Mask& m, int n) {
  return n < 1 ? m : square_test(m, n, true);
}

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

  const core::Mask reach = _square_reach(shape, near);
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

  core::Mask inner = _square_core(shape, 1);
  if (count(inner) < 2) inner = shape;

  const auto lk = ink_lab(k);
  const auto lt = ink_lab(target);
  const double de = lab_distance(lk, lt);
  return stands_apart(rgb, big, inner, ring, std::max(DRAWN_MIN_DE, DRAWN_DE * de));
}

namespace {

// A component of one ink's pixels before the vote: its box and pixels (window positions,
// y * w + x) and how many of them the vote left to the ink.
struct Part {
  Box box;
  int64_t kept = 0;
  std::vector<int64_t> px;
};

// The pixels of `m` (in the h x w window) the vote took from ink k, in reading order: bands of
// rows side by side, joined in band order. The ink's pixels are few in most of a pair's window,
// so runs of eight empty mask bytes are passed over a word at a time.
std::vector<int64_t> taken_pixels(const core::Labels& voted, int oy, int ox, int h, int w,
                                  const core::Mask& m, int k) {
  return core::join_row_bands<int64_t>(
      h, core::row_band_count(h, static_cast<long long>(h) * w, 1 << 18),
      [&](std::vector<int64_t>& mine, int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const uint8_t* a = m.row(y);
          const int32_t* v = voted.row(oy + y) + ox;
          const int64_t at = static_cast<int64_t>(y) * w;
          int x = 0;
          // Sixteen pixels at a time: a flag per taken pixel without branches, then the flags that
          // are set, lowest first.
          for (; x + 16 <= w; x += 16) {
            uint64_t w0, w1;
            std::memcpy(&w0, a + x, sizeof w0);
            std::memcpy(&w1, a + x + 8, sizeof w1);
            if ((w0 | w1) == 0) continue;
            unsigned flags = 0;
            for (int e = 0; e < 16; ++e)
              flags |= static_cast<unsigned>((a[x + e] != 0) & (v[x + e] != k)) << e;
            for (; flags != 0; flags &= flags - 1) mine.push_back(at + x + std::countr_zero(flags));
          }
          for (; x < w; ++x)
            if (a[x] && v[x] != k) mine.push_back(at + x);
        }
      });
}

// The components of `m` (8-connected, in the h x w window) that may have lost at least a
// share 1 - share of their pixels to the vote: only one holding a pixel the vote took (in
// `taken`, from taken_pixels) can (share <= 1), and one larger than taken / (1 - share) cannot,
// so the search from each taken pixel stops there. Every component is numbered as a whole and
// the order of the answer does not matter to the caller (each is tested and restored on its
// own). It reads only m and the labels at m's pixels.
std::vector<Part> touched_parts(const core::Labels& voted, int oy, int ox, int h, int w,
                                const core::Mask& m, int k, double share,
                                const std::vector<int64_t>& taken) {
  std::vector<Part> out;
  if (taken.empty()) return out;
  const double limit = share < 1.0 ? static_cast<double>(taken.size()) / (1.0 - share) + 2.0
                                   : std::numeric_limits<double>::infinity();
  // 0 not reached, 1 reached, 2 in a component too large to have lost enough.
  core::Mask state(h, w, 1, 0);
  // Pixels to visit by row and column: no division per pixel.
  struct At {
    int y, x;
  };
  std::vector<At> stack;
  auto index = [w](At a) { return static_cast<int64_t>(a.y) * w + a.x; };
  for (const int64_t seed : taken) {
    if (state[seed]) continue;
    Part part;
    part.box = Box{h, w, 0, 0};
    bool large = false;
    state[seed] = 1;
    stack.assign(1, At{static_cast<int>(seed / w), static_cast<int>(seed % w)});
    while (!stack.empty() && !large) {
      const At a = stack.back();
      stack.pop_back();
      part.px.push_back(index(a));
      const int y = a.y, x = a.x;
      part.box = Box{std::min(part.box.y0, y), std::min(part.box.x0, x),
                     std::max(part.box.y1, y + 1), std::max(part.box.x1, x + 1)};
      if (voted(oy + y, ox + x) == k) ++part.kept;
      if (static_cast<double>(part.px.size()) > limit) large = true;
      for (int dy = -1; dy <= 1 && !large; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int yy = y + dy, xx = x + dx;
          if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
          const int64_t n = static_cast<int64_t>(yy) * w + xx;
          if (!m[n]) continue;
          if (state[n] == 2) {
            large = true;
            break;
          }
          if (state[n]) continue;
          state[n] = 1;
          stack.push_back(At{yy, xx});
        }
    }
    if (large) {
      for (const int64_t q : part.px) state[q] = 2;
      for (const At a : stack) state[index(a)] = 2;
      continue;
    }
    out.push_back(std::move(part));
  }
  return out;
}

// Every component of `m`, labelled (the way for a share above 1, where a component the vote
// did not touch may count as lost too).
std::vector<Part> every_part(const core::Labels& voted, int oy, int ox, int h, int w,
                             const core::Mask& m, int k) {
  const Components comp = label8(m);
  std::vector<Part> out(comp.n);
  for (int c = 1; c <= comp.n; ++c) out[c - 1].box = comp.boxes[c];
  for (int y = 0; y < h; ++y) {
    const int32_t* c = comp.labels.row(y);
    const int32_t* v = voted.row(oy + y) + ox;
    for (int x = 0; x < w; ++x)
      if (c[x]) {
        Part& part = out[c[x] - 1];
        part.px.push_back(static_cast<int64_t>(y) * w + x);
        if (v[x] == k) ++part.kept;
      }
  }
  return out;
}

// The pixels of a part inside the window `b`.
core::Mask part_in(const Part& part, int w, const Box& b) {
  core::Mask own(b.height(), b.width(), 1, 0);
  for (const int64_t q : part.px)
    own(static_cast<int>(q / w) - b.y0, static_cast<int>(q % w) - b.x0) = 1;
  return own;
}

// The body of both forms: `voted` is read and written at the window starting at (oy, ox), the
// picture too; other[p] marks the window's pixels that held pair[1 - p] before the vote.
// Stamping one component back touches nothing another one's tests read (the masks before the
// vote, the picture, its own pixels), nor what the search for the other ink's components reads
// (the labels at that ink's pixels only): every component of both inks is found first, tested
// side by side, and the ones given back are stamped after.
void keep_drawn(core::Labels& voted, int oy, int ox, int h, int w, const core::Image& rgb,
                std::array<int, 2> pair, const std::array<core::Mask, 2>& masks,
                const std::array<const core::Mask*, 2>& other, double de, double sigma,
                double share, bool every) {
  const int near = std::max(1, core::rhe_int(sigma / 3.5));
  std::array<std::vector<Part>, 2> parts;
  if (every || !(share <= 1.0)) {
    for (int p = 0; p < 2; ++p) parts[p] = every_part(voted, oy, ox, h, w, masks[p], pair[p]);
  } else {
    std::array<std::vector<int64_t>, 2> taken;
    for (int p = 0; p < 2; ++p) taken[p] = taken_pixels(voted, oy, ox, h, w, masks[p], pair[p]);
    // Each search reads only its own ink's pixels and writes only its own answer, and runs on
    // one thread: the two side by side.
    core::parallel_for(2, [&](int p) {
      parts[p] = touched_parts(voted, oy, ox, h, w, masks[p], pair[p], share, taken[p]);
    });
  }
  const std::size_t n0 = parts[0].size(), n = n0 + parts[1].size();
  std::vector<uint8_t> back(n, 0);
  core::parallel_for(static_cast<int>(n), [&](int t) {
    const int p = static_cast<std::size_t>(t) < n0 ? 0 : 1;
    const Part& part = parts[p][p == 0 ? t : t - n0];
    const core::Mask& was_other = *other[p];
    const double size = static_cast<double>(part.px.size());
    const double kept = static_cast<double>(part.kept);
    if (!(kept < share * size)) return;
    if (share > DRAWN_SHARE && !(kept < DRAWN_SHARE * size)) {
      // The vote took only a little of it: a candidate only when it is thick.
      if (!(thickness(part_in(part, w, part.box)) >= 3.0 * near)) return;
    }
    const Box sl = grown(part.box, 4 * near, h, w);
    const core::Mask shape = part_in(part, w, sl);
    core::Mask inner = _square_core(shape, near);
    if (!any(inner)) inner = shape;
    core::Mask ring = band(shape, near, 3 * near);
    for (int y = 0; y < sl.height(); ++y) {
      uint8_t* rr = ring.row(y);
      const uint8_t* was = was_other.row(sl.y0 + y) + sl.x0;
      for (int x = 0; x < sl.width(); ++x) rr[x] = (rr[x] && was[x]) ? 1 : 0;
    }
    if (!any(ring)) return;
    const Box pic{oy + sl.y0, ox + sl.x0, oy + sl.y1, ox + sl.x1};
    if (!stands_apart(rgb, pic, inner, ring, std::max(DRAWN_MIN_DE, DRAWN_DE * de))) return;
    back[t] = 1;
  });
  for (std::size_t t = 0; t < n; ++t) {
    if (!back[t]) continue;
    const int p = t < n0 ? 0 : 1;
    const Part& part = parts[p][p == 0 ? t : t - n0];
    for (const int64_t q : part.px)
      voted(oy + static_cast<int>(q / w), ox + static_cast<int>(q % w)) = pair[p];
  }
}

}  // namespace

void _keep_drawn(core::Labels& voted, const core::Labels& before, const core::Image& rgb,
                 std::array<int, 2> pair, const std::array<core::Mask, 2>& masks, double de,
                 double sigma, double share, bool every) {
  check_picture(voted, rgb, "_keep_drawn");
  for (const core::Mask& m : masks) check_mask(voted, m, "_keep_drawn");
  if (!before.same_shape(voted))
    throw core::ValueError("_keep_drawn: labels before and after the vote differ in size");
  const core::Mask other0 = equal_mask(before, pair[1]), other1 = equal_mask(before, pair[0]);
  keep_drawn(voted, 0, 0, voted.height(), voted.width(), rgb, pair, masks, {&other0, &other1}, de,
             sigma, share, every);
}

void _keep_drawn_at(core::Labels& lbl, const Box& at, const core::Image& rgb,
                    std::array<int, 2> pair, const std::array<core::Mask, 2>& masks, double de,
                    double sigma, double share) {
  check_picture(lbl, rgb, "_keep_drawn_at");
  if (at.y0 < 0 || at.x0 < 0 || at.y1 > lbl.height() || at.x1 > lbl.width())
    throw core::ValueError("_keep_drawn_at: window lies outside the label image");
  for (const core::Mask& m : masks)
    if (m.height() != at.height() || m.width() != at.width())
      throw core::ValueError("_keep_drawn_at: masks differ from the window in size");
  keep_drawn(lbl, at.y0, at.x0, at.height(), at.width(), rgb, pair, masks, {&masks[1], &masks[0]},
             de, sigma, share, false);
}

}  // namespace vexel_svg::tracer
