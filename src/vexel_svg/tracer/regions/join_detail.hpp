#pragma once
// Module-private: the pair step of `join_hidden`, open to the tests so that they can drive it
// in the plain order (every pair of an ink, from the first again after each join) and compare
// that with the faster driver. Also the hull mask through which try_join bridges a pair.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/geometry.hpp"
#include "core/labeling.hpp"
#include "vexel_svg/tracer/regions/regions.hpp"

namespace vexel_svg::tracer::detail {

// The set pixels of a mask row by row: row y0 + i holds spans[start[i]] .. spans[start[i+1]]-1,
// each the picture columns x0 .. x1-1, left to right and never touching.
struct RowRuns {
  int y0 = 0;
  std::vector<int32_t> start{0};
  std::vector<std::array<int32_t, 2>> spans;
  int rows() const { return static_cast<int>(start.size()) - 1; }
};
RowRuns row_runs(const Region& r);
// The pixels that core::fill_polygon(m, poly, true) sets on a clear h x w mask m, as runs.
RowRuns drawn_polygon(const std::vector<core::Point>& poly, int h, int w);

// A join that the rules allow, worked out against the state without changing it: the kept
// region (`place`), the removed one and the joined mask inside the join box.
struct JoinPlan {
  int a = -1, b = -1, place = -1;
  Box box;            // the join box of (a, b)
  core::Mask merged;  // the joined mask, cut to its own bounding box
  Box at;             // where `merged` lies in the picture
  RowRuns runs;       // the runs of `merged` (row_runs of the joined region)
};

struct PairWork;

// Why plan(a, b) refused a pair, and so what a later join would have to change for the answer
// to change (may_change); `top` is read only as whether a pixel lies above a or above b.
struct Refusal {
  enum class Kind {
    Masks,   // out of reach, overlapping or without a hull: the masks alone decide
    Bridge,  // no bridge, or b apart from a: until a pixel of the pair's boxes comes above a
    Hole,    // a pixel of `hole`, (y, x) among them, under no region above a is enclosed by
             // the pixels of `ring`: until one of those leaves the regions above a, or one in
             // `hole` comes above a
    Thick,   // the bridge is too thick at (y, x): until a pixel nearer than sqrt(least)
             // leaves the regions above a
    Other,   // until any of it may have changed
  } kind = Kind::Masks;
  Box hole;
  std::vector<std::array<int32_t, 3>> ring;  // y, x0, x1 (picture), sorted
  int y = 0, x = 0;
  int64_t least = 0;
};

// The regions of one join pass, the removals so far, the own pixel counts and the picture of
// the topmost region at every pixel (-1: none).
struct JoinState {
  JoinState(std::vector<Region> regions, int height, int width,
            const std::vector<int64_t>& own_px);

  // Joins regions a < b when the rules allow it: the one kept takes the joined mask and the
  // other is removed. Returns the removed index, or -1 (and changes nothing) when the pair
  // stays apart. Reads and changes nothing outside join_box(a, b); a pair that fails
  // within_reach is always refused.
  int try_join(int a, int b);
  // try_join in two steps: the first only reads the state (several may run side by side) and
  // tells why it refuses, the second makes the join and returns the removed index.
  std::optional<JoinPlan> plan(int a, int b, Refusal* why = nullptr) const;
  int apply(JoinPlan&& p);
  Box join_box(int a, int b) const;
  bool within_reach(int a, int b) const;
  // True when the filled masks of a and b share a pixel (try_join refuses such a pair).
  bool overlap(int a, int b) const;
  // The regions not removed, in stacking order (moved out of the state).
  std::vector<Region> survivors();
  // Whether plan(m, o), refused before the last join for `why`, can answer otherwise now; m < o,
  // neither of them kept nor removed by that join (which removed `gone`; -1 for none).
  bool may_change(int m, int o, const Refusal& why, int gone) const;
  // Whether a refusal of plan(m, o) still holds in the state as it is now, also after m or o
  // grew: so far only a hole's, when its pixel and ring are still what they were.
  bool still_refused(int m, int o, const Refusal& why) const;

  // The corners of region r's filled mask: the convex hull's vertices (picture x, y), or its
  // row ends when they lie on one line. Kept up to date by each join.
  std::vector<std::vector<core::Point>> corners;
  // The runs of every region's filled mask, kept up to date like the corners.
  std::vector<RowRuns> runs;
  std::vector<Region> regs;
  std::vector<char> removed;
  std::vector<int64_t> own;
  core::Labels top;
  int H, W;

  // What the last join changed in `top`: runs of pixels of one old and one new value, their
  // box and the values v for which (top > v) changed at one of them (lo <= v < hi).
  struct Change {
    int32_t y, x0, x1, was, now;
  };
  std::vector<Change> changes;
  struct TopChange {
    Box box;
    int lo = 0, hi = 0;
  } changed;

 private:
  // Whether a region between a and b overlaps `moving` (one of them).
  bool clash(int a, int b, int moving) const;

  // The live regions by where their boxes lie, so that clash looks only at those whose boxes
  // meet the moving one's: per cell of kCell x kCell pixels, in raster order, the regions whose
  // boxes meet it, in stacking order. A join files the kept region under its new box and takes
  // the removed one out.
  static constexpr int kCell = 32;
  int cells_x = 0, cells_y = 0;
  std::vector<std::vector<int32_t>> cells;
  std::array<int, 4> cell_span(const Box& b) const;  // cy0, cx0, cy1, cx1 (closed); cy0 > cy1 for none
  void file(int r, const Box& b, bool in);
};

// Whether regions with these boxes are near enough to be tried as a pair (within_reach).
bool reach(const Box& ba, const Box& bb);
// The pairs of `alive` (regions of one ink, ascending) whose boxes are within reach, in
// lexicographic order: the pairs the driver starts from. Another ink's joins never change a
// region's box, so these hold until the ink's own turn.
std::vector<std::pair<int, int>> near_pairs(const std::vector<Region>& regs, const std::vector<int>& alive);

// Whether the largest value of core::edt_distance(m) exceeds t (0 for a mask without a set
// pixel, +inf for one without a zero pixel), worked out on the runs of set pixels: row by row,
// the pixels whose whole disc of radius t is set are narrowed down over the rows the disc
// reaches, so that most rows are settled after a few of them and no distance is computed.
// `rows` holds the runs of an h x w grid (h = rows.row_start.size() - 1; part numbers unused).
// With `deep`, a set pixel (y, x) farther than t is written there when one is found (not for
// a t of 4e6 or more).
bool thicker(const core::RunParts& rows, int w, double t, std::array<int, 2>* deep = nullptr);
bool thicker(const core::Mask& m, double t, std::array<int, 2>* deep = nullptr);
// Whether core::fill_polygon(m, poly less box's corner, true) on a mask of box's size sets
// pixel (y, x) of the picture, for the convex polygon `poly` (picture coordinates) of a hull.
bool in_drawn_hull(const std::vector<core::Point>& poly, const Box& box, int y, int x);

// The least whole D with sqrt(D) > t: a pixel lies farther than t from every zero pixel when
// none lies at a squared distance below it.
int64_t least_above(double t);

}  // namespace vexel_svg::tracer::detail

namespace vexel_svg::tracer {

// The mask OR its filled convex hull (pixel centres at integer coordinates). Fewer than three
// boundary pixels or collinear ones give a copy of the mask.
core::Mask _hull_mask(const core::Mask& mask);

}  // namespace vexel_svg::tracer
