#pragma once
// Module-private steps of speck removal, shared by the cleanup passes that refill listed pixels
// and open to the tests that drive them one at a time; callers use specks.hpp.
#include "vexel_svg/tracer/cleanup/specks.hpp"

namespace vexel_svg::tracer {

struct SpeckTargets {
  std::vector<int32_t> pick;  // the label each pixel takes
  std::vector<uint8_t> blend; // 1 where the pixel lies on the blend of a broadly touching pair
};

// Chooses, for every pixel of one speck, the label it joins. All colours are sRGB on 0..255 and
// all distances sRGB Euclidean distances in single precision.
//   x        the speck's pixel colours, one row per pixel (at least one)
//   ref      the mean colour of every label, indexed by label
//   inks     the candidate labels, ascending, at least one
//   solid    the candidates that touch the speck directly (not through other specks), ascending
//   contact  per label, the number of pixels with which it touches the speck directly
// A pixel takes the nearest candidate (candidates outside `solid` carry SPECK_MARGIN; equal
// distances go to the lower label), unless the segment between the colours of two `solid`
// labels lies nearer still: then it takes the end on whose side of the midpoint it projects
// (the midpoint itself goes to the second), and it is a blend when it projects strictly inside
// the segment and both labels hold at least SPECK_SIDES of their joint contact. No candidate, a
// candidate without a row in `ref`, or a `solid` label that is no candidate raises ValueError.
SpeckTargets _speck_targets(const std::vector<std::array<float, 3>>& x,
                            const std::vector<std::array<float, 3>>& ref,
                            const std::vector<int32_t>& inks, const std::vector<int32_t>& solid,
                            const std::vector<int64_t>& contact);

// The same label image as lbl = _refill(lbl, unassigned), with the work confined to windows
// around the 8-connected groups of unassigned pixels: `pixels` lists every set pixel of
// `unassigned` (flat row-major indices, each once), which keeps its pixels set and comes back
// as it was given. A group's nearest assigned pixel lies within the larger side of its box
// (straight out of the group in any direction that stays in the picture), so a window grown by
// that side on every side holds it and every pixel outside the window is strictly farther; the
// distance transform's tie rule (smallest column, then smallest row) orders the pixels of a
// window as it orders them in the picture. When the windows would cover much of the picture
// (or a group spans it) the whole picture is refilled at once.
void _refill_listed(core::Labels& lbl, core::Mask& unassigned,
                    const std::vector<std::size_t>& pixels);

// Sets in `m` (of the picture's size) the pixels of the window mask `own` whose corner is at
// (b.y0, b.x0), and lists them in `list`: the refill's mask and list, built together.
void _stamp_listed(core::Mask& m, std::vector<std::size_t>& list, const core::Mask& own,
                   const core::Box& b);
// The same into the list's stretch from `out` on, which holds room for every set pixel of
// `own`; returns one past the last written.
std::size_t* _stamp_listed(core::Mask& m, std::size_t* out, const core::Mask& own,
                           const core::Box& b);

// One small component of a label: its label, its pixels (flat row-major indices, the first
// one in raster order first) and its half-open bounding box.
struct SmallPart {
  int32_t label = 0;
  std::vector<std::size_t> pixels;
  int y0 = 0, x0 = 0, y1 = 0, x1 = 0;
};

// The 8-connected components of labels 0..n_labels-1 with fewer than `noise_px` pixels that hold
// one of the `seeds` (flat indices), label by label in raster order of their first pixel: the
// order in which labelling every label on its own lists them. Each component is walked from its
// seed, and a walk stops as soon as it has met noise_px pixels (or a pixel of a walk that did),
// so the cost follows the seeds, not the picture. `mark` is an all-zero scratch mask of the
// picture's size and comes back so.
std::vector<SmallPart> _small_parts_near(const core::Labels& lbl, int n_labels, double noise_px,
                                         const std::vector<std::size_t>& seeds, core::Mask& mark);

}  // namespace vexel_svg::tracer
