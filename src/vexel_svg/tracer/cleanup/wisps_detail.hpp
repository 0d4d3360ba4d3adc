#pragma once
// Module-private: the tiled opening and the fragment finding of wisp removal, open to the tests
// that compare them with their plain forms; callers use wisps.hpp.
#include <array>
#include <cstdint>
#include <vector>

#include "core/labeling.hpp"
#include "vexel_svg/tracer/cleanup/wisps.hpp"

namespace vexel_svg::tracer {

// Ink k's pixels of `lbl` opened by `structure` on `box` (which holds all of them), the way wisp
// removal keeps them: the opening itself (the same as _open of the ink's mask cut to the box),
// whether it removed any of the ink's pixels, and its pixels per 16 x 16 square of the box (row
// by row). With `earlier`, the opening is first made for those labels and then brought up to
// date for `lbl` on the tiles within its reach of `changed` (boxes of the picture that hold
// every pixel that joined or left the ink in between), the rest kept as it was.
struct InkOpening {
  core::Mask opened;
  bool thin = false;
  std::vector<int32_t> in_square;
};
InkOpening _ink_opening(const core::Labels& lbl, int k, const core::Box& box,
                        const core::Mask& structure, const core::Labels* earlier = nullptr,
                        const std::vector<core::Box>& changed = {});

// A fragment of an ink that may move, with what its choice of a new ink reads: its box (the
// component's box grown by one) and its pixels there (offsets in raster order, which hold less
// than the box's mask while many fragments wait), whether it is all dirt islands, its
// thickness, the labels along its ring (raster order), the candidate inks and its mean colour.
struct WispFragment {
  core::Box box;
  std::vector<uint32_t> pixels;
  bool whole = true;
  double thick = 0.0;
  std::vector<int32_t> along;
  std::vector<int> seen;
  std::array<float, 3> mine{};
  friend bool operator==(const WispFragment&, const WispFragment&) = default;
};

// The fragments a pass starting from `before` would weigh, per ink 0..n_labels-1 in the order
// of the ink's components: the parts of the ink's thin pixels (those the opening with a disk of
// radius max(1, min_thick / 2) removes) and dirt islands (components of at most dirt_px pixels)
// that are not a tail of fewer than `tail_area` pixels touching the ink's body, are thin (at most
// min_thick) or all dirt, and have a candidate ink on their ring.
std::vector<std::vector<WispFragment>> _wisp_fragments(const core::Labels& before,
                                                       const core::Image& rgb, int n_labels,
                                                       double min_thick, double dirt_px,
                                                       double tail_area);
// The same fragments of `before`, found the way a pass after the first finds them: the search
// on `earlier` leaves what it found behind, and the search on `before` takes from that the
// outcome of every component it meets unchanged away from the boxes `changed` (which hold every
// pixel where the two label images differ). The places a move came near are kept in cells of
// `cell` pixels a side (the pass's own choice by default).
inline constexpr int kWispMemoCell = 32;
std::vector<std::vector<WispFragment>> _wisp_fragments_again(
    const core::Labels& earlier, const core::Labels& before, const std::vector<core::Box>& changed,
    const core::Image& rgb, int n_labels, double min_thick, double dirt_px, double tail_area,
    int cell = kWispMemoCell);

}  // namespace vexel_svg::tracer
