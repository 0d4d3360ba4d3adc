#pragma once
// Self-repair of a traced shape: the shape is drawn back into the raster of the region it was
// traced from, the largest blob where drawing and region disagree is measured, and when it is
// too large the caller's alternative traces are measured the same way; the best one replaces
// the first trace only when it is clearly better.
//
// Frame: subpaths are in the pixel frame of the region mask (x along columns, y along rows, the
// pixel of row r, column c covering (c, r) - (c + 1, r + 1)). Pure functions, no state.
#include <functional>
#include <utility>
#include <vector>

#include "core/geometry.hpp"
#include "core/grid.hpp"

namespace vexel_svg::repair {

// Largest missed blob, in work pixels at scale 1, that needs no repair (callers scale it by
// scale squared).
inline constexpr double REPAIR_AREA = 12.0;
// A candidate is accepted only when its largest miss is at most this share of the first's.
inline constexpr double BETTER = 0.7;

// The raster (h x w, 0/1) that the subpaths cover an odd number of times. Each loop is moved by
// half a pixel up and left (so pixel centres fall on whole coordinates), filled as a polygon
// into its own clipped box and combined by exclusive or. Loops of fewer than 3 points or with
// an empty box draw nothing.
core::Mask drawn(const std::vector<core::Subpath>& sub, int h, int w);

// The pixel count of the largest 4-connected blob of disagreement between the drawing of `sub`
// and `filled`, after an opening with the cross repeated max(1, thin) times; 0 when nothing
// survives the opening; the count of `filled` when `sub` is empty.
long long biggest_miss(const std::vector<core::Subpath>& sub, const core::Mask& filled,
                       int thin = 1);

// For every pixel the number of city-block steps (4-neighbour moves) to the nearest pixel
// that is set in `m` (`to_set`) or unset in it (otherwise), capped at `cap` (1 .. 255); with
// `outside_counts` every pixel beyond the grid counts as such a pixel. On a rectangle the cross
// repeated n times erodes (dilates) exactly the pixels within n steps of an unset (set) one.
core::Mask city_steps(const core::Mask& m, bool to_set, bool outside_counts, int cap);

// True when the erosion of `m` (outside unset) by a centred element made of one span per row
// is not empty: some pixel (y, x) has m set on x - half[k] .. x + half[k] of row y + k - R for
// every k (R = half.size() / 2, an odd count, half[R] the widest span), all inside the grid.
// Rows of long enough runs settle it mostly at once. The cross repeated n times has
// half = {0, 1, .., n, .., 1, 0}; a disk its row half-widths.
bool _fits_somewhere(const core::Mask& m, const std::vector<int>& half);

// The row half-widths of an element whose rows are spans centred on its middle column (a disk,
// for one); -1 for a row without members.
std::vector<int> row_spans(const core::Mask& element);

// The row half-widths of the cross repeated n times: n - |dy| for dy = -n .. n.
std::vector<int> diamond_rows(int n);

// binary_opening(m, core::cross(), n, 0) for n >= 1, from two capped step counts.
core::Mask cross_opening(const core::Mask& m, int n);

using Retry = std::function<std::vector<core::Subpath>()>;

// Keeps `sub` (flag false) when its largest miss is at most `limit`; otherwise runs every retry
// once (side by side: a retry must be safe to call while the others run), keeps the first
// candidate in order with the strictly smallest miss (empty candidates are skipped) and
// returns it with flag true when that miss is at most BETTER times the first miss. Errors of
// a retry pass through (the first retry's in order when several fail).
std::pair<std::vector<core::Subpath>, bool> repair(const std::vector<core::Subpath>& sub,
                                                   const core::Mask& filled,
                                                   const std::vector<Retry>& retries,
                                                   double limit, int thin = 1);

}  // namespace vexel_svg::repair
