#pragma once
// Module-private: the pair step of `join_hidden`, open to the tests so that they can drive it
// in the plain order (every pair of an ink, from the first again after each join) and compare
// that with the faster driver. Also the hull mask through which try_join bridges a pair.
#include <cstdint>
#include <vector>

#include "vexel_svg/tracer/regions/regions.hpp"

namespace vexel_svg::tracer::detail {

// The regions of one join pass, the removals so far, the own pixel counts and the picture of
// the topmost region at every pixel (-1: none).
struct JoinState {
  JoinState(const std::vector<Region>& regions, int height, int width,
            const std::vector<int64_t>& own_px);

  // The part of region i's filled mask that lies inside `box`, at its picture position.
  core::Mask full(int i, const Box& box) const;
  // Joins regions a < b when the rules allow it: the one kept takes the joined mask and the
  // other is removed. Returns the removed index, or -1 (and changes nothing) when the pair
  // stays apart. Reads and changes nothing outside join_box(a, b); a pair that fails
  // within_reach is always refused.
  int try_join(int a, int b);
  Box join_box(int a, int b) const;
  bool within_reach(int a, int b) const;
  // The regions not removed, in stacking order (moved out of the state).
  std::vector<Region> survivors();

  std::vector<Region> regs;
  std::vector<char> removed;
  std::vector<int64_t> own;
  core::Labels top;
  int H, W;
};

}  // namespace vexel_svg::tracer::detail

namespace vexel_svg::tracer {

// The mask OR its filled convex hull (pixel centres at integer coordinates). Fewer than three
// boundary pixels or collinear ones give a copy of the mask.
core::Mask _hull_mask(const core::Mask& mask);

}  // namespace vexel_svg::tracer
