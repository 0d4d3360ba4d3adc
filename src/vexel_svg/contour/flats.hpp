#pragma once
// Flat-spot removal: straight runs that are only the flattest stretch of a large round curve.
#include <vector>

#include "core/geometry.hpp"
#include "vexel_svg/contour/lines.hpp"

namespace vexel_svg::contour {

// Ratio of curve radius to run length from which a run counts as a flat spot; 0 or less turns
// flat-spot removal off.
inline constexpr double FLAT_SPOT = 0.5;

// True when `run` is only the flattest part of a round curve: walking `span` of outline away from
// each end (at least 0.6 * span must be walkable), the outline turns by 2 degrees or more on both
// sides, and the smaller radius estimate (walked length / (2 * turn)) is at least FLAT_SPOT times
// the run's projected length. `closed`: `P` is a loop whose last point repeats its first, and the
// walks wrap round it (once at most).
bool flat_spot(const core::Polyline& P, const LineRun& run, double span, bool closed = false);

// The runs of `runs` that are not flat spots, plus the flat spots that circular fillets (within
// `arc_tol`, which must be > 0) join to their neighbours on both sides, in input order. Runs
// whose directions differ by less than 40 degrees never count as joined. In a closed `P` with two
// or more runs the last and the first run are neighbours across the closing point.
std::vector<LineRun> drop_flat_spots(const core::Polyline& P, const std::vector<LineRun>& runs, bool closed,
                                     double span, double arc_tol);

}  // namespace vexel_svg::contour
