#pragma once
// Module-private: the hole finding of dot-ink joining, open to the tests; callers use dots.hpp.
#include <cstdint>
#include <vector>

#include "core/grid.hpp"
#include "core/labeling.hpp"
#include "vexel_svg/tracer/cleanup/ink_stats.hpp"

namespace vexel_svg::tracer {

using cleanup_detail::RowRun;

// One hole of an ink: its pixel count, bounding box and row runs (raster order), in picture
// coordinates.
struct InkHole {
  int64_t count = 0;
  core::Box box;
  std::vector<RowRun> runs;
  friend bool operator==(const InkHole&, const InkHole&) = default;
};

// The holes of an ink inside the box `bb` that holds all its pixels: the 8-connected parts of
// the box's pixels outside the ink that no path through 4-neighbours outside the ink links to
// the box's outermost rows or columns, numbered in raster order of their first pixel. `runs`
// are the ink's runs (cleanup_detail::ink_runs). The work follows the runs, not the box's area.
std::vector<InkHole> _ink_holes(const std::vector<RowRun>& runs, const core::Box& bb);

// The same holes from the ink's mask over the box: hole filling and 8-connected labelling, the
// definition as it reads (the reference of _ink_holes).
std::vector<InkHole> _ink_holes_by_mask(const core::Labels& lbl, int s, const core::Box& bb);

}  // namespace vexel_svg::tracer
