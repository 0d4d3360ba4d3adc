#pragma once
// Outline evening: a dark outline that meets a lighter area through a mere gradient in the
// picture is trimmed back to its usual width along that soft border; it is never widened.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/grid.hpp"
#include "core/labeling.hpp"

namespace vexel_svg::tracer {

// A border sample is soft when the local contrast is below this share of the colour step
// between the two inks.
inline constexpr double EVEN_SOFT = 0.5;

// Local contrast: the largest per-channel (max - min) over the odd window of side
// max(3, rhe(window) | 1), clipped at the edges. A 4-neighbour pixel pair of two different inks
// is a soft sample when the larger contrast of its two pixels is below EVEN_SOFT * max(1, the
// largest channel difference of the two inks' mean colours). For each pair of inks (ascending
// lower, then higher index) with at least `min_border` soft samples, the ink of lower luminance
// (0.299 R + 0.587 G + 0.114 B of its mean colour; equal: the higher index) is the dark ink d,
// the other the light ink f. d's usual width w is twice the median distance-to-outside of its
// ridge pixels (local maxima over 3 x 3 of the distance transform, no farther than
// max_width / 2; at least 50 of them, else d is not treated). Around the pair's soft border
// (f pixels next to d, diagonals included, where the contrast is below the pair's threshold),
// d's pixels within 2.5 w of it, on low contrast, whose distance to the nearest third ink or
// untraced pixel (within the border's box grown by ceil(4 w) + 2) lies in (w, 3 w], become f.
// A box without any third ink or untraced pixel has no outside: nothing there moves.
// Every test reads the input labels; where two pairs move one pixel, the later pair decides.
//   lbl  label image (values >= n_ink untraced, never changed); rgb  h x w x 3 sRGB 0..255
// Relabels `lbl` and returns it (untouched when `max_width` <= 0, n_ink < 2 or nothing moves).
// Past the gate, a picture of another size raises ValueError.
// The usual width of ink d as measured above: twice the median distance to the nearest other
// pixel over d's ridge pixels (as deep as any 8-neighbour inside the picture, no deeper than
// max_width / 2); 0 below 50 of them. `box` is the bounding box of d's pixels.
double outline_width(const core::Labels& lbl, int d, const core::Box& box, double max_width);

core::Labels even_outlines(core::Labels lbl, const core::Image& rgb, int n_ink, double max_width,
                           double window, double min_border);

namespace outline_detail {

// detail::local_range in bands of rows side by side. A band is computed from the picture's rows
// its windows reach (cut only at the picture's edge, where the picture's own reflection
// applies), so each of its values is the whole picture's. A picture holding NaN or an
// infinity is done whole: there the filters' values need not depend on the window alone.
// The values (h x w, row-major) are held in a block the bands fill, left uninitialised before
// them so that its pages are first touched by the bands rather than zero-filled on one thread
// (or in the whole form's grid).
class RangeRows {
 public:
  RangeRows(int h, int w) : h_(h), w_(w), block_(new float[static_cast<std::size_t>(h) * w]), base_(block_.get()) {}
  explicit RangeRows(core::Grid<float> whole)
      : h_(whole.height()), w_(whole.width()), whole_(std::move(whole)), base_(whole_.data()) {}
  int height() const { return h_; }
  int width() const { return w_; }
  float* row(int y) { return base_ + static_cast<std::size_t>(y) * w_; }
  const float* row(int y) const { return base_ + static_cast<std::size_t>(y) * w_; }
  const float* data() const { return base_; }
  float operator[](std::size_t p) const { return base_[p]; }

 private:
  int h_ = 0, w_ = 0;
  std::unique_ptr<float[]> block_;
  core::Grid<float> whole_;
  float* base_ = nullptr;
};
RangeRows local_range_banded(const core::Image& rgb, int s);

// The distance from pixels of a box to the nearest "site" pixel of that box (no site pixel
// outside the box counts), exact wherever it is at most `reach` and above `reach` elsewhere:
// so every test against a threshold t with floor(t) == reach comes out as with the distance
// transform of the whole box. The nearest site lies within `reach` rows; per row only the
// horizontal distance to the row's nearest site is kept (capped at reach + 1), for a band of
// rows around the one asked for, filled as the requests go down the box (rows asked for must
// not decrease). The value is sqrt(double(dy^2 + dx^2)) of the least squared distance, as the
// transform computes it.
class NearRows {
 public:
  using Fill = std::function<bool(int, uint8_t*)>;
  // `fill(y, site)` sets site[x - box.x0] for the pixels of box row y (all start at 0) and says
  // whether the row holds any site.
  NearRows(const core::Box& box, int reach, Fill fill)
      : box_(box), reach_(std::max(reach, 0)), fill_(std::move(fill)) {
    slots_ = static_cast<int>(std::min<int64_t>(2 * static_cast<int64_t>(reach_) + 1, box.height()));
    gaps_.assign(static_cast<std::size_t>(slots_) * box.width(), 0);
    any_.assign(slots_, 0);
    site_.assign(box.width(), 0);
    next_ = box.y0;
  }

  double distance(int y, int x) {
    const int lo = std::max(y - reach_, box_.y0), hi = std::min(y + reach_, box_.y1 - 1);
    for (int r = std::max(lo, next_); r <= hi; ++r) load(r);
    next_ = std::max(next_, hi + 1);
    // Rows outward from y, both sides at once: once dy^2 reaches the best so far, no row
    // farther away can come nearer.
    const int bw = box_.width(), c = x - box_.x0, s0 = (y - box_.y0) % slots_;
    int64_t best = -1;
    for (int dy = 0; dy <= reach_; ++dy) {
      const int64_t dy2 = static_cast<int64_t>(dy) * dy;
      if (best >= 0 && dy2 >= best) break;
      for (int side = 0; side < (dy ? 2 : 1); ++side) {
        const int r = side ? y - dy : y + dy;
        if (r < lo || r > hi) continue;
        int s = side ? s0 - dy : s0 + dy;  // |dy| < slots_: one wrap at most
        if (s < 0) s += slots_;
        else if (s >= slots_) s -= slots_;
        if (!any_[s]) continue;
        const int64_t dx = gaps_[static_cast<std::size_t>(s) * bw + c];
        const int64_t d2 = dy2 + dx * dx;
        if (best < 0 || d2 < best) best = d2;
      }
    }
    return best < 0 ? INFINITY : std::sqrt(static_cast<double>(best));
  }

 private:
  void load(int r) {
    const int s = (r - box_.y0) % slots_, bw = box_.width();
    std::fill(site_.begin(), site_.end(), 0);
    any_[s] = fill_(r, site_.data());
    if (!any_[s]) return;
    int32_t* g = gaps_.data() + static_cast<std::size_t>(s) * bw;
    const int32_t cap = reach_ + 1;
    // Stretch by stretch between sites (skipping eight bytes at a time): each column's gap is
    // the nearer of the stretch's two ends, as one pass each way would give.
    const uint8_t* st = site_.data();
    int prev = -1;  // the last site so far, -1 before the first
    for (int x = 0;;) {
      int next = x;
      for (uint64_t v; next + 8 <= bw; next += 8) {
        std::memcpy(&v, st + next, sizeof v);
        if (v) break;
      }
      while (next < bw && !st[next]) ++next;
      const bool left = prev >= 0, right = next < bw;
      for (int c = x; c < next; ++c) {
        const int32_t l = left ? c - prev : cap, r = right ? next - c : cap;
        g[c] = std::min(std::min(l, r), cap);
      }
      if (!right) break;
      g[next] = 0;
      prev = next;
      x = next + 1;
    }
  }

  core::Box box_;
  int reach_, slots_ = 1, next_ = 0;
  Fill fill_;
  std::vector<int32_t> gaps_;
  std::vector<uint8_t> any_, site_;
};

}  // namespace outline_detail

}  // namespace vexel_svg::tracer
