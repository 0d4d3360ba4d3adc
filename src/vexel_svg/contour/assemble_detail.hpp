#pragma once
// Module-private: the gap bridge of piece assembly, open to the tests that fit single gaps;
// callers use assemble.hpp.
#include "vexel_svg/contour/assemble.hpp"

namespace vexel_svg::contour {

// Bridges one gap: `pts` (at least one point; its first and last are replaced by `start` and
// `end` in a private copy) fitted by cubics from `start` to exactly `end`. `t_in` / `t_out`: the
// direction of travel at start / end, absent for a free end (then estimated over `tan_span`).
// One straight segment when the copy has 3 points or fewer, is shorter than 1.0, a free tangent
// cannot be estimated, or (both ends free) it is straight within `err`. Never empty.
std::vector<core::Segment> _curve(const core::Polyline& pts, core::Point start, core::Point end,
                                  std::optional<core::Point> t_in, std::optional<core::Point> t_out, double err,
                                  double max_turn, double tan_span, double eps_line);

}  // namespace vexel_svg::contour
