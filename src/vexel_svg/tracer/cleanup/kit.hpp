#pragma once
// Small raster and colour tools shared by the label cleanup passes (module-private).
//
// The passes work on whole label images only for labelling and masks, and on a component's box
// (its bounding box grown by a margin) for everything else; these helpers are written for that:
// every window is a half-open row/column range into the full image, and every morphological step
// treats positions outside the array it is given as background.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/grid.hpp"
#include "core/labeling.hpp"

namespace vexel_svg::tracer::cleanup_detail {

// Windows are the raster kit's half-open boxes: rows y0 .. y1-1, columns x0 .. x1-1.
using Box = core::Box;
using Components = core::Components;

// The box `b` grown by `m` on every side and clipped to an h x w image.
Box grown(const Box& b, int m, int h, int w);

// The smallest box holding both boxes; an empty box adds nothing.
inline Box joined(const Box& a, const Box& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return Box{std::min(a.y0, b.y0), std::min(a.x0, b.x0), std::max(a.y1, b.y1),
             std::max(a.x1, b.x1)};
}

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

// The 3 x 3 all-true structure (8-connectivity, one step to all eight neighbours).
core::Mask eight();

// Binary dilation / erosion by a centre-symmetric structure with odd sides, applied `iterations`
// (at least 1) times; positions outside the mask count as background in every step.
core::Mask dilate(const core::Mask& m, const core::Mask& structure, int iterations = 1);
core::Mask erode(const core::Mask& m, const core::Mask& structure, int iterations = 1);

// Twice the largest distance from a pixel of `own` to the nearest pixel outside it, measured on
// `own` framed by one background pixel on every side: the shape's thickness (2.0 for a one- or
// two-pixel line, 2*sqrt(2) for a plus, 4.0 from a full 3 x 3 block). 0 for an empty mask.
double thickness(const core::Mask& own);
// The same value from the whole framed distance transform, as the definition reads: the
// reference of thickness(), which skips the rows that cannot raise the largest distance, and its
// form for masks too tall for its 16-bit column distances.
double thickness_by_transform(const core::Mask& own);

// The pixels of a window that touch `own` by an edge or a corner and are not in `own`.
core::Mask ring_of(const core::Mask& own);

// Cut a window out of a one- or multi-channel grid.
template <class T>
core::Grid<T> crop(const core::Grid<T>& g, const Box& b) {
  core::Grid<T> out(b.height(), b.width(), g.channels());
  const int c = g.channels();
  for (int y = 0; y < b.height(); ++y) {
    const T* src = g.row(b.y0 + y) + static_cast<std::size_t>(b.x0) * c;
    std::copy(src, src + static_cast<std::size_t>(b.width()) * c, out.row(y));
  }
  return out;
}

// The pixels of component c of `comp` inside the window `b`.
core::Mask component_in(const Components& comp, int c, const Box& b);

// Set g to v at the pixels of the window mask `own` that starts at the corner of `b`.
template <class T>
void stamp(core::Grid<T>& g, const core::Mask& own, const Box& b, T v) {
  for (int y = 0; y < own.height(); ++y)
    for (int x = 0; x < own.width(); ++x)
      if (own(y, x)) g(b.y0 + y, b.x0 + x) = v;
}

// Labels ranked by count, largest first; equal counts keep the lower label first.
std::vector<int> rank_by_count(const std::vector<int64_t>& cnt);

// A stretch of one row: row y, columns x0 .. x1-1.
struct RowRun {
  int32_t y = 0, x0 = 0, x1 = 0;
  friend bool operator==(const RowRun&, const RowRun&) = default;
};

// The runs of equal labels of every ink 0 .. n-1 (other values left out), each ink's in raster
// order, from one scan of the label image in bands of rows side by side.
std::vector<std::vector<RowRun>> ink_runs(const core::Labels& lbl, int n);

// Per-ink statistics of a label image in one pass: pixel count, mean picture colour (double,
// (0, 0, 0) without pixels) and bounding box (empty: y1 <= y0) of every ink 0..n-1; other label
// values are not counted.
struct InkStats {
  std::vector<int64_t> cnt;
  std::vector<std::array<double, 3>> mean;
  std::vector<Box> box;
};
InkStats ink_stats(const core::Labels& lbl, const core::Image& rgb, int n);
// The same from the inks' runs (ink_runs of `lbl`, n = runs.size()), for a caller that needs
// the runs too. Every ink's sums run over its own pixels in raster order, so the inks are
// summed side by side.
InkStats ink_stats(const std::vector<std::vector<RowRun>>& runs, const core::Labels& lbl,
                   const core::Image& rgb);
// Per-ink pixel counts, channel sums (channels 0..2) and boxes of labels 0 .. n-1, found band by
// band side by side. Only when the channels 0..2 of every pixel of these inks are whole numbers
// in -2^24 .. 2^24 and there are fewer than 2^28 pixels: then every partial sum is a whole number
// below 2^53, exact in double, so these sums equal a raster-order double scan's. Pixels of other
// labels are not read. Otherwise (or for very many inks) returns nothing, and the caller scans.
struct InkSums {
  std::vector<int64_t> cnt;
  std::vector<std::array<int64_t, 3>> sum;
  std::vector<Box> box;
};
std::optional<InkSums> exact_ink_sums(const core::Labels& lbl, const core::Image& rgb, int n);
// srgb_to_lab of a double mean colour narrowed to single precision: how every colour test of
// the cleanup and the regions measures a mean.
std::array<float, 3> lab_of(const std::array<double, 3>& mean);

// Every pass reads the picture and its masks at the label image's pixels; a picture or mask of
// another size raises ValueError naming the pass instead of reading outside its storage.
void check_picture(const core::Labels& lbl, const core::Image& rgb, const char* pass);
void check_mask(const core::Labels& lbl, const core::Mask& m, const char* pass);

bool any(const core::Mask& m);
int64_t count(const core::Mask& m);

// Mask of the pixels of `lbl` equal to k (optionally within a window).
core::Mask equal_mask(const core::Labels& lbl, int k);
// The same full-size mask, but only the pixels inside `within` (clipped to the image) are
// looked at and the rest stay unset: equal to equal_mask(lbl, k) when `within` holds every
// pixel of k (its box from label_boxes, say), for the cost of the window.
core::Mask equal_mask(const core::Labels& lbl, int k, const Box& within);

// Mean sRGB colour (double precision) of the pixels of `rgb` where the window mask `m` is set;
// `m` covers the window of `rgb` that starts at (y0, x0). (0, 0, 0) for an empty mask.
std::array<double, 3> mean_rgb(const core::Image& rgb, const core::Mask& m, int y0 = 0, int x0 = 0);
// The colour of a set of pixels as the cleanup tests compare it: the double mean narrowed to
// single precision and converted to CIELAB.
std::array<float, 3> mean_lab(const core::Image& rgb, const core::Mask& m, int y0 = 0, int x0 = 0);

template <class A, class B>
double lab_distance(const A& a, const B& b) {
  double s = 0.0;
  for (int c = 0; c < 3; ++c) {
    const double d = static_cast<double>(a[c]) - static_cast<double>(b[c]);
    s += d * d;
  }
  return std::sqrt(s);
}

// The CIELAB colour of the mean picture colour of the pixels labelled j inside the box `b`
// (summed in raster order); (0, 0, 0) when there are none.
std::array<double, 3> label_lab(const core::Labels& lbl, const core::Image& rgb, int j,
                                const Box& b);

// The cached one-ink colour of the passes that ask for ink colours on demand: the CIELAB colour
// of the mean picture colour of an ink's pixels in the label image as it stands at the first
// request; later requests answer from the cache even after pixels have moved, until the pass
// calls `forget(j)`: the next request then measures the label image as it stands at that
// moment. An ink without pixels, or out of range, is (0, 0, 0).
// Where the pixels are looked for is the caller's policy: the whole picture, or a box per ink
// (`boxes[j]` must hold all of ink j's pixels whenever its colour is asked for; the same pixels
// are then summed in the same raster order, for the cost of the box).
class InkLab {
 public:
  InkLab(const core::Labels& lbl, const core::Image& rgb, int n);
  InkLab(const core::Labels& lbl, const core::Image& rgb, const std::vector<Box>& boxes);
  std::array<double, 3> operator()(int j);
  void forget(int j);

 private:
  const core::Labels& lbl_;
  const core::Image& rgb_;
  const std::vector<Box>* boxes_ = nullptr;                 // null: the whole picture
  std::vector<std::optional<std::array<double, 3>>> rows_;  // empty: not known (yet or again)
};

}  // namespace vexel_svg::tracer::cleanup_detail
