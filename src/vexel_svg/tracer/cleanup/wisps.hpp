#pragma once
// Wisp, sliver and dirt removal: small fragments of an ink move, a whole fragment at a time, to
// a neighbouring ink.
#include <optional>

#include "core/grid.hpp"

namespace vexel_svg::tracer {

// Least share of a fragment's ring that must carry the chosen ink for the sliver relaxation.
inline constexpr double SLIVER_ALONG = 0.3;
// Least colour distance between the fragment and some other ink on its ring for that relaxation.
inline constexpr double SLIVER_EDGE_DE = 40.0;
// Greatest distance of a fragment's colour from the blend segment of two inks.
inline constexpr double BLEND_DE = 8.0;
// Times `unit`: least thickness of a dirt island for the drawn-detail test.
inline constexpr double DRAWN_ISLAND = 3.0;

// Moves fragments of inks 0..n_labels-1 to a neighbouring ink, in up to max(1, passes) passes
// (a pass that moves nothing ends the call). A fragment is an 8-connected part of an ink's thin
// pixels (those an opening with a disk of radius max(1, min_thick / 2) removes) together with
// its dirt islands (components of at most `dirt_px` pixels, when dirt_px > 0). It moves to the
// candidate ink (one with a solid part in the fragment's box, on the fragment's ring) nearest in
// CIELAB when that lies within `max_de` (or `sliver_de` for a sliver along an edge), or to the
// nearer end of a blend of two candidates within BLEND_DE when it is at most `blend_thick`
// thick (default max(2, min_thick / 1.5)). Short tails touching the ink's own body, thick parts
// and, with `keep_drawn`, drawn dirt islands stay. Every colour is the picture's mean over the
// pixels in question. Untraced pixels never move, receive or count.
// Relabels `lbl` in place and returns it; `min_thick` <= 0, `max_de` <= 0 or fewer than two inks
// return it unchanged.
// Past the gate, a picture (or mask) of another size than `lbl` raises ValueError.
struct WispOptions {
  double min_thick = 0.0;
  double max_de = 0.0;
  double dirt_px = 0.0;
  int passes = 3;
  double sliver_de = 0.0;
  std::optional<double> blend_thick = std::nullopt;  // none: max(2, min_thick / 1.5)
  bool keep_drawn = false;
  double unit = 1.0;
};
core::Labels remove_wisps(core::Labels lbl, const core::Image& rgb, int n_labels,
                          const WispOptions& opt);

}  // namespace vexel_svg::tracer
