#pragma once
// Every tuning value of the reshape operations. Lengths are in work pixels (1/2000 of the
// artboard's longer side) unless a line says otherwise, so the operations act alike on
// pictures of any size. The values never change while the program runs.
#include <array>
#include <string>

#include "core/errors.hpp"

namespace vexel_svg::reshape {

// A per-level table: strength 1 (light), 2 or 3 (strong). Any other level has no row and its
// lookup raises KeyError naming the level, before an operation touches its input.
template <class Row>
struct LevelTable {
  std::array<Row, 3> rows;
  const Row& at(int level) const {
    if (level < 1 || level > 3) throw core::KeyError(std::to_string(level));
    return rows[static_cast<std::size_t>(level - 1)];
  }
  const Row& operator[](int level) const { return at(level); }
};

// Smoothing: refit tolerance, Gaussian width along the outline, largest move of a point.
struct SmoothRow {
  double tol, sigma, limit;
};
inline constexpr LevelTable<SmoothRow> SMOOTH_LEVELS{
    {{{0.3, 1.5, 0.8}, {0.45, 3.0, 1.5}, {0.6, 6.0, 2.5}}}};

// Straightening: a straight stretch may stray from its chord by min(most, share * chord).
struct StraightRow {
  double share, most;
};
inline constexpr LevelTable<StraightRow> STRAIGHT_LEVELS{
    {{{0.006, 1.5}, {0.012, 3.0}, {0.02, 5.0}}}};

// The deepest single dent a long straight run may have.
inline constexpr LevelTable<double> DENT_MAX{{{2.5, 4.5, 7.0}}};

// Fit-a-shape: the largest fit error as a share of half the shape's shorter side.
inline constexpr LevelTable<double> SHAPE_LEVELS{{{0.04, 0.07, 0.11}}};

// The automatic operation accepts a move of the largest smoothing displacement plus the
// refit's tolerance and a margin, summed in this order (level 1 is 1.2000000000000002).
inline constexpr LevelTable<double> AUTO_CAP{{{
    (SMOOTH_LEVELS.rows[0].limit + SMOOTH_LEVELS.rows[0].tol) + 0.1,
    (SMOOTH_LEVELS.rows[1].limit + SMOOTH_LEVELS.rows[1].tol) + 0.1,
    (SMOOTH_LEVELS.rows[2].limit + SMOOTH_LEVELS.rows[2].tol) + 0.1,
}}};

// (LONG_MIN is taken by <climits>.)
inline constexpr double LONG_RUN_MIN = 20.0;   // shortest chord of a long straight run
inline constexpr double LONG_SHARE = 0.85;     // quantile of a run's offsets held to the allowance
inline constexpr double LONG_SIGMA = 4.0;      // smoothing before the long-run corner search
inline constexpr double CORNER_ZONE = 12.0;    // a long run starts and ends this near its corners
inline constexpr double AXIS_DEG = 2.0;        // degrees: lines this near an axis are levelled
inline constexpr int SYM_GRID = 900;           // cells across the symmetrize raster
inline constexpr double SYM_SNAP = 3.0;        // degrees: axes this near level are tried level
inline constexpr double SYM_SNAP_COST = 1.08;  // a level axis wins within this cost ratio
inline constexpr int DENSE = 24;               // samples per segment of `dense`
inline constexpr double FIT_BUDGET = 1200.0;   // longest perimeter refitted unscaled
inline constexpr double MERGE_GAP = 3.0;       // gaps this wide between objects are closed
inline constexpr int MERGE_CELLS = 1600;       // most cells across the merge raster
inline constexpr int MERGE_SS = 3;             // sub-cells per merge cell side
inline constexpr double MERGE_SNAP = 1.5;      // merge cells: traced points this near old ones snap
inline constexpr double PIN_NEAR = 1.0;        // a sample this near a pin is pinned
inline constexpr double PIN_LIMIT = 0.75;      // largest smoothing move of a pinned sample
inline constexpr double PIN_MAX = 0.75;        // largest distance of a changed outline from a pin
inline constexpr double PIN_SIGMA = 1.5;       // smoothing width of pin work
inline constexpr double PIN_REACH = 1.5;       // probe distance on either side of an outline
inline constexpr double THIN = 8.0;            // scene parts narrower than this are pinned

// No loop is ever sampled into more points than this: coordinates far beyond any artboard
// would otherwise ask for more memory than the machine has.
inline constexpr double MAX_POINTS = 4000000.0;
inline constexpr const char* TOO_MANY_POINTS = "terlalu banyak titik";

}  // namespace vexel_svg::reshape
