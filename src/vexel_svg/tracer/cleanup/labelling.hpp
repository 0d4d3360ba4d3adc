#pragma once
// The label image taken apart (module-private to the cleanup passes and their tests): the
// components of masks and of every ink, the inks' boxes and masks, inks ranked by size.
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "core/grid.hpp"
#include "core/labeling.hpp"
#include "vexel_svg/tracer/cleanup/boxes.hpp"

namespace vexel_svg::tracer::cleanup_detail {

using Components = core::Components;

// 8-connected components of a mask, numbered 1..n in raster order of each component's first
// pixel, with their counts and half-open bounding boxes.
inline Components label8(const core::Mask& m) { return core::label(m, 8); }

// The 8-connected components of every label 0 .. n_labels-1 at once (the components of every
// ink): `labels` numbers them 1..n (0 for pixels of other values), value[c] is the label part c
// belongs to. The parts are numbered in raster order of each part's first pixel, or, by_label,
// label by label (all parts of label 0 first, each label's parts in raster order). The parts of
// one label, taken in number order, are exactly label8(equal_mask(lbl, k)) with its numbering,
// counts and boxes, for one scan of the image instead of one per label. counts[0] counts the
// pixels of other values; boxes[0] is empty.
struct LabelParts {
  Components comp;             // labels, n, counts, boxes of the parts
  std::vector<int32_t> value;  // n + 1 entries; value[0] = -1
};
LabelParts label_parts(const core::Labels& lbl, int n_labels, bool by_label = false);

// Bounding box of the pixels of each label 0 .. n_labels-1 (empty for an absent label), from
// one scan; other values are ignored.
std::vector<Box> label_boxes(const core::Labels& lbl, int n_labels);

// Mask of the pixels of `lbl` equal to k.
core::Mask equal_mask(const core::Labels& lbl, int k);
// The same full-size mask, but only the pixels inside `within` (clipped to the image) are
// looked at and the rest stay unset: equal to equal_mask(lbl, k) when `within` holds every
// pixel of k (its box from label_boxes, say), for the cost of the window.
core::Mask equal_mask(const core::Labels& lbl, int k, const Box& within);

// The pixels of component c of `comp` inside the window `b`.
core::Mask component_in(const Components& comp, int c, const Box& b);

// Labels ranked by count, largest first; equal counts keep the lower label first.
std::vector<int> rank_by_count(const std::vector<int64_t>& cnt);
// The first two of rank_by_count(cnt) (cnt.size() >= 2), without ranking the rest.
std::array<int, 2> top_two_by_count(const std::vector<int64_t>& cnt);

// ring_of(own) (the unset pixels with a set 8-neighbour) into `ring`, row-major on own's
// window, 0 / 1; `ring` is resized to own's size, so a caller's scratch serves many masks.
void ring_into(const core::Mask& own, std::vector<uint8_t>& ring);

// Calls f(y, x) in raster order on every pixel of the ring of an h x w mask (its unset pixels
// with a set 8-neighbour) at most 64 pixels wide, whose row y bits(y) gives as the bits of one
// word (bit x for column x): the ring's row is the bits next to the mask in rows y-1 .. y+1
// that are not the mask's own.
template <class Bits, class F>
void for_ring_bits(int h, int w, Bits&& bits, F&& f) {
  const uint64_t width = w == 64 ? ~uint64_t{0} : (uint64_t{1} << w) - 1;
  uint64_t above = 0, here = h > 0 ? bits(0) : 0;
  for (int y = 0; y < h; ++y) {
    const uint64_t below = y + 1 < h ? bits(y + 1) : 0;
    uint64_t near = above | here | below;
    near |= (near << 1) | (near >> 1);
    for (uint64_t ring = near & ~here & width; ring; ring &= ring - 1)
      f(y, std::countr_zero(ring));
    above = here, here = below;
  }
}

// Calls f(y, x) on every pixel of ring_of(own) in raster order, the pixels ring_into sets. A
// mask at most 64 pixels wide (as nearly every small part's is) is read a row at a time as the
// bits of one word, with no ring buffer to fill and scan.
template <class F>
void for_ring_pixels(const core::Mask& own, F&& f) {
  const int h = own.height(), w = own.width();
  if (h == 0 || w == 0) return;
  if (w > 64 || own.channels() != 1) {
    thread_local std::vector<uint8_t> ring;
    ring_into(own, ring);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (ring[static_cast<std::size_t>(y) * w + x]) f(y, x);
    return;
  }
  auto bits = [&](int y) {
    const uint8_t* r = own.row(y);
    uint64_t b = 0;
    for (int x = 0; x < w; ++x) b |= static_cast<uint64_t>(r[x] != 0) << x;
    return b;
  };
  for_ring_bits(h, w, bits, f);
}

}  // namespace vexel_svg::tracer::cleanup_detail
