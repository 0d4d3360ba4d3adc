#pragma once
// Circular fillets between two neighbouring straight runs.
#include <optional>

#include "core/geometry.hpp"
#include "vexel_svg/contour/lines.hpp"

namespace vexel_svg::contour {

struct Fillet {
  core::Point T1;  // tangent point on the first line
  core::Point T2;  // tangent point on the second line
  core::Point c;   // centre
  double r = 0.0;  // radius, > 0
};

// Tests the model "first run up to T1, arc tangent to both lines, second run from T2" against
// `pts`, the outline points of the gap (from the first run's last outline point to the second
// run's first, both included). A corner or bend takes the fitted circle's radius and a centre at
// that distance from both lines; a U-turn between opposite, nearly parallel lines (|sine| <=
// 0.05) takes half their distance and the fitted centre's position along them. Absent when there
// are fewer than 4 gap points, the circle degenerates, two near-parallel runs go the same way,
// either run would keep less than a fifth of its length, or some gap point lies farther than
// `arc_tol` from all of circle, shortened first run and shortened second run.
std::optional<Fillet> fillet(const LineTriple& line1, const LineTriple& line2, const core::Polyline& pts,
                             double arc_tol);

}  // namespace vexel_svg::contour
