#pragma once
// Piece assembly: one piece of a traced outline and its straight runs become a start point and
// segments. Every run is one straight segment; every gap between runs is a circular fillet or a
// chain of fitted cubics that leaves and joins the runs along their directions.
#include <optional>
#include <vector>

#include "core/geometry.hpp"
#include "vexel_svg/contour/lines.hpp"

namespace vexel_svg::contour {

// Assembles `piece` (n >= 2 points) with its runs `lines` (in order, disjoint). With `closed` and
// at least one run the piece is a whole loop whose last point repeats its first: the gap after
// the last run wraps to the first run, the result starts at the first run's (possibly moved)
// start and its last segment ends exactly there. Otherwise the result starts at piece[0] and,
// unless the last run ends on the last point, ends at piece[n - 1]. With `arc_tol` > 0, nearly
// opposite neighbours are first made parallel (within a shift of arc_tol) and each gap is tried
// as a fillet arc within arc_tol; `arc_tol` <= 0 leaves the runs as given. `err`, `max_turn`,
// `tan_span`: the cubic fit's tolerance, turn limit (0 = none) and tangent span; `eps_line`:
// handle distance below which a cubic is written as a line. The caller's runs are not changed.
core::Subpath _assemble(const core::Polyline& piece, const std::vector<LineRun>& lines, bool closed, double err,
                        double max_turn, double tan_span, double eps_line, double arc_tol);

}  // namespace vexel_svg::contour
