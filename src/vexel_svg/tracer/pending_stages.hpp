#pragma once
// Stages of the trace that are not built yet. Each entry has the signature its real stage will
// have and, until that stage exists, behaves as "nothing found". The pipeline calls them
// through this one header so that a conversion runs end to end; every entry goes away as soon
// as its stage lands.
//
// They live in their own namespace so that the real stages, when they arrive in
// vexel_svg::tracer, never collide with them.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/geometry.hpp"
#include "core/grid.hpp"
#include "core/json.hpp"

namespace vexel_svg::tracer::pending {

// --- shared-border tracing (finds no border until built) ------------------------------------
// `rid`: region index per work pixel (-1 = none); `p`: the parameter map, keys in insertion
// order; `col`: the work picture or null; `region_rgb`: R x 3 region colours or null.
// Result: (region index, its closed Subpaths in whole-picture work pixels, pixel corners on
// whole numbers), in the order the border chains first meet the regions.
using AbutRings = std::vector<std::pair<int64_t, std::vector<core::Subpath>>>;
AbutRings abut_regions(const core::Grid<int64_t>& rid, const core::Json& p,
                       double straight_tol = 0.0, const core::Image* col = nullptr,
                       const core::Grid<double>* region_rgb = nullptr);

}  // namespace vexel_svg::tracer::pending
