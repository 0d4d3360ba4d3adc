// Erosion and dilation by runs: every row of the structuring element is split into runs of
// members, and a run is tested against the source row with a prefix count of set pixels, so
// one pass costs O(pixels x rows of the element) whatever the element's width.
#include "core/morphology.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/labeling.hpp"
#include "core/numbers.hpp"

namespace core {

namespace {

struct Run {
  int dy;      // row offset from the element's centre
  int a, b;    // column offsets from the centre, a <= b, inclusive
};

std::vector<Run> runs_of(const Mask& s) {
  std::vector<Run> runs;
  const int cy = s.height() / 2, cx = s.width() / 2;
  for (int y = 0; y < s.height(); ++y) {
    int x = 0;
    while (x < s.width()) {
      if (!s(y, x)) {
        ++x;
        continue;
      }
      int x1 = x;
      while (x1 + 1 < s.width() && s(y, x1 + 1)) ++x1;
      runs.push_back(Run{y - cy, x - cx, x1 - cx});
      x = x1 + 1;
    }
  }
  return runs;
}

// One erosion (dilate = false) or dilation pass.
Mask pass(const Mask& in, const std::vector<Run>& runs, bool dilate, bool border) {
  const int h = in.height(), w = in.width(), ch = in.channels();
  Mask out(h, w, 1, dilate ? 0 : 1);
  if (h == 0 || w == 0) return out;
  // prefix[y * (w + 1) + x] = set pixels in row y among columns 0 .. x-1
  std::vector<int> prefix(static_cast<std::size_t>(h) * (w + 1), 0);
  // first[y] .. last[y]: the set columns of row y (first > last for an empty row).
  std::vector<int> first(h, w), last(h, -1);
  for (int y = 0; y < h; ++y) {
    const uint8_t* r = in.row(y);
    int* p = prefix.data() + static_cast<std::size_t>(y) * (w + 1);
    for (int x = 0; x < w; ++x) p[x + 1] = p[x] + (r[static_cast<std::size_t>(x) * ch] ? 1 : 0);
    if (p[w] == 0) continue;
    int a = 0, b = w - 1;
    while (!r[static_cast<std::size_t>(a) * ch]) ++a;
    while (!r[static_cast<std::size_t>(b) * ch]) --b;
    first[y] = a, last[y] = b;
  }
  for (int y = 0; y < h; ++y) {
    uint8_t* o = out.row(y);
    for (const Run& run : runs) {
      // Source row and source column range [lo, hi] relative to x.
      const int sy = dilate ? y - run.dy : y + run.dy;
      const int lo = dilate ? -run.b : run.a;
      const int hi = dilate ? -run.a : run.b;
      const int len = hi - lo + 1;
      if (sy < 0 || sy >= h) {
        // The whole run reads the outside value.
        if (dilate && border) std::fill(o, o + w, uint8_t{1});
        if (!dilate && !border) std::fill(o, o + w, uint8_t{0});
        continue;
      }
      const int* p = prefix.data() + static_cast<std::size_t>(sy) * (w + 1);
      // With a background border only the columns whose window can meet the row's set span
      // change (dilation), or can lie wholly inside it (erosion); the rest is decided at once.
      int xa = 0, xb = w - 1;
      if (!border) {
        if (dilate) {
          xa = std::max(0, first[sy] - hi), xb = std::min(w - 1, last[sy] - lo);
        } else {
          xa = std::max(0, first[sy] - lo), xb = std::min(w - 1, last[sy] - hi);
          if (xa > xb) {
            std::fill(o, o + w, uint8_t{0});
            continue;
          }
          std::fill(o, o + xa, uint8_t{0});
          std::fill(o + xb + 1, o + w, uint8_t{0});
        }
      }
      // Columns whose window lies inside the row need no clipping: a straight, branch-free
      // loop (erosion only clears and dilation only sets, so testing decided pixels again
      // changes nothing).
      const int ia = std::max(xa, -lo), ib = std::min(xb, w - 1 - hi);
      if (ia <= ib) {
        if (dilate)
          for (int x = ia; x <= ib; ++x) o[x] |= static_cast<uint8_t>(p[x + hi + 1] - p[x + lo] > 0);
        else
          for (int x = ia; x <= ib; ++x) o[x] &= static_cast<uint8_t>(p[x + hi + 1] - p[x + lo] == len);
      }
      for (int x = xa; x <= xb; ++x) {
        if (ia <= ib && x == ia) x = ib + 1;  // done above
        if (x > xb) break;
        if (dilate ? o[x] != 0 : o[x] == 0) continue;  // already decided
        const int x0 = x + lo, x1 = x + hi;
        const int c0 = std::max(x0, 0), c1 = std::min(x1, w - 1);
        const int inside = c1 >= c0 ? c1 - c0 + 1 : 0;
        const int set = inside > 0 ? p[c1 + 1] - p[c0] : 0;
        const int outside = len - inside;
        if (dilate) {
          if (set > 0 || (border && outside > 0)) o[x] = 1;
        } else {
          if (set + (border ? outside : 0) < len) o[x] = 0;
        }
      }
    }
  }
  return out;
}

Mask repeat(const Mask& in, const Mask& structure, int iterations, bool dilate,
            uint8_t border_value) {
  if (iterations <= 0 && !structure.empty() &&
      !structure(structure.height() / 2, structure.width() / 2))
    // Without its centre an element need not shrink or grow the mask monotonically, and the
    // result may alternate for ever instead of settling.
    throw ValueError("repeating until stable needs an element that contains its centre");
  const std::vector<Run> runs = runs_of(structure);
  const bool border = border_value != 0;
  Mask cur = pass(in, runs, dilate, border);
  if (iterations >= 1) {
    for (int i = 1; i < iterations; ++i) cur = pass(cur, runs, dilate, border);
    return cur;
  }
  for (;;) {
    Mask next = pass(cur, runs, dilate, border);
    if (next == cur) return cur;
    cur = std::move(next);
  }
}

}  // namespace

Mask disk(double r) {
  if (!(r >= 0)) throw ValueError("disk radius must be >= 0, not " + std::to_string(r));
  const int span = to_int(std::ceil(r));
  Mask m(2 * span + 1, 2 * span + 1, 1, 0);
  const double lim = r * r + 0.5;
  for (int dy = -span; dy <= span; ++dy)
    for (int dx = -span; dx <= span; ++dx)
      if (static_cast<double>(dy * dy + dx * dx) <= lim) m(dy + span, dx + span) = 1;
  return m;
}

Mask cross() {
  Mask m(3, 3, 1, 0);
  m(0, 1) = m(1, 0) = m(1, 1) = m(1, 2) = m(2, 1) = 1;
  return m;
}

Mask square(int n) {
  if (n < 1) throw ValueError("square size must be >= 1, not " + std::to_string(n));
  return Mask(n, n, 1, 1);
}

Mask binary_erosion(const Mask& in, const Mask& structure, int iterations,
                    uint8_t border_value) {
  return repeat(in, structure, iterations, false, border_value);
}

Mask binary_dilation(const Mask& in, const Mask& structure, int iterations,
                     uint8_t border_value) {
  return repeat(in, structure, iterations, true, border_value);
}

Mask binary_opening(const Mask& in, const Mask& structure, int iterations,
                    uint8_t border_value) {
  return binary_dilation(binary_erosion(in, structure, iterations, border_value), structure,
                         iterations, border_value);
}

Mask fill_holes(const Mask& in, int connectivity) {
  if (connectivity != 4 && connectivity != 8)
    throw ValueError("connectivity must be 4 or 8, not " + std::to_string(connectivity));
  const int h = in.height(), w = in.width();
  Mask out(h, w, 1, 1);
  if (h == 0 || w == 0) return out;
  // The unset pixels reachable from outside are the parts of the unset pixels that touch the
  // grid's edge; every other pixel ends up set.
  const RunParts rp = mask_runs(in, false, connectivity);
  std::vector<uint8_t> open(static_cast<std::size_t>(rp.n) + 1, 0);
  for (int y = 0; y < h; ++y)
    for (int32_t i = rp.row_start[y]; i < rp.row_start[y + 1]; ++i) {
      const RunParts::Run& r = rp.runs[i];
      if (y == 0 || y == h - 1 || r.x0 == 0 || r.x1 == w) open[rp.part[i]] = 1;
    }
  for (int y = 0; y < h; ++y) {
    uint8_t* o = out.row(y);
    for (int32_t i = rp.row_start[y]; i < rp.row_start[y + 1]; ++i) {
      const RunParts::Run& r = rp.runs[i];
      if (open[rp.part[i]]) std::fill(o + r.x0, o + r.x1, uint8_t{0});
    }
  }
  return out;
}

}  // namespace core
