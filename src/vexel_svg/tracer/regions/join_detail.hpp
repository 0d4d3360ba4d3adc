#pragma once
// Module-private: the pair step of `join_hidden`, open to the tests so that they can drive it
// in the plain order (every pair of an ink, from the first again after each join) and compare
// that with the faster driver. Also the hull mask through which try_join bridges a pair.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/geometry.hpp"
#include "vexel_svg/tracer/regions/regions.hpp"

namespace vexel_svg::tracer::detail {

// A join that the rules allow, worked out against the state without changing it: the kept
// region (`place`), the removed one and the joined mask inside the join box.
struct JoinPlan {
  int a = -1, b = -1, place = -1;
  Box box;            // the join box of (a, b)
  core::Mask merged;  // the joined mask, cut to its own bounding box
  Box at;             // where `merged` lies in the picture
};

// The regions of one join pass, the removals so far, the own pixel counts and the picture of
// the topmost region at every pixel (-1: none).
struct JoinState {
  JoinState(std::vector<Region> regions, int height, int width,
            const std::vector<int64_t>& own_px);

  // The part of region i's filled mask that lies inside `box`, at its picture position.
  core::Mask full(int i, const Box& box) const;
  // Joins regions a < b when the rules allow it: the one kept takes the joined mask and the
  // other is removed. Returns the removed index, or -1 (and changes nothing) when the pair
  // stays apart. Reads and changes nothing outside join_box(a, b); a pair that fails
  // within_reach is always refused.
  int try_join(int a, int b);
  // try_join in two steps: the first only reads the state (several may run side by side), the
  // second makes the join and returns the removed index.
  std::optional<JoinPlan> plan(int a, int b) const;
  int apply(JoinPlan&& p);
  Box join_box(int a, int b) const;
  bool within_reach(int a, int b) const;
  // True when the filled masks of a and b share a pixel (try_join refuses such a pair).
  bool overlap(int a, int b) const;
  // The regions not removed, in stacking order (moved out of the state).
  std::vector<Region> survivors();

  // The corners of region r's filled mask: the convex hull's vertices (picture x, y), or its
  // row ends when they lie on one line. Kept up to date by each join.
  std::vector<std::vector<core::Point>> corners;
  std::vector<Region> regs;
  std::vector<char> removed;
  std::vector<int64_t> own;
  core::Labels top;
  int H, W;
};

// Whether regions with these boxes are near enough to be tried as a pair (within_reach).
bool reach(const Box& ba, const Box& bb);

// Whether the largest value of core::edt_distance(m) exceeds t (0 for a mask without a set
// pixel, +inf for one without a zero pixel), worked out only around m's set pixels and, where
// the nearest zeros along rows and columns already rule it out, without exact distances.
bool thicker(const core::Mask& m, double t);

}  // namespace vexel_svg::tracer::detail

namespace vexel_svg::tracer {

// The mask OR its filled convex hull (pixel centres at integer coordinates). Fewer than three
// boundary pixels or collinear ones give a copy of the mask.
core::Mask _hull_mask(const core::Mask& mask);

}  // namespace vexel_svg::tracer
