#pragma once
// Straight runs on traced outlines: the run records every line stage exchanges, the best-fit
// line of a set of points, snapping of near-axis directions, the smoothed tangent profile of an
// open polyline, staircase-facet removal and the straight-run detector itself.
// Coordinates are pixels of the traced image, y down; angles are radians from atan2(y, x).
#include <optional>
#include <utility>
#include <vector>

#include "core/geometry.hpp"

namespace vexel_svg::contour {

// Angle (degrees) within which a direction is snapped onto the nearest image axis.
inline constexpr double AXIS_SNAP_DEG = 1.2;

// One straight run on a polyline: points i0..i1 inclusive (i0 < i1), its ends a and b projected
// onto the fitted line, and the line's unit direction u from a toward b. Indices refer to the
// polyline the list travels with. A list of runs is in order along that polyline and disjoint
// (each i0 greater than the previous run's i1). Runs are values that stages pass on unchanged.
struct LineRun {
  int i0 = 0, i1 = 0;
  core::Point a, b, u;
};

// The three values in which fillets take a line: first point, last point, unit direction.
struct LineTriple {
  core::Point a, b, u;
};

// The working copy of a run that flat-spot removal and piece assembly edit: parallel adjustment
// rewrites a, b and u; a fillet moves b of the run before it and a of the run after it. i0 and
// i1 never change. Editing a record never touches the run it was made from.
struct LineRecord {
  int i0 = 0, i1 = 0;
  core::Point a, b, u;
  LineRecord() = default;
  explicit LineRecord(const LineRun& r) : i0(r.i0), i1(r.i1), a(r.a), b(r.b), u(r.u) {}
  LineTriple triple() const { return {a, b, u}; }
};

// One record per run, in order.
std::vector<LineRecord> make_records(const std::vector<LineRun>& runs);

// Drops both runs of every pair of list neighbours that lie within 2 * min_len of each other
// along the outline (through `s_arc`, the cumulative arc length) and differ in direction by
// less than `max_angle_deg`: the facets of a gentle curve. Kept runs stay in order; with fewer
// than two runs the input comes back as it is.
std::vector<LineRun> drop_facets(const std::vector<LineRun>& runs, const std::vector<double>& s_arc,
                                 double min_len, double max_angle_deg = 15.0);

// The straight runs of the open polyline `P`. `spacing`: its point step in pixels (positive);
// `min_len`: shortest run in arc length (0 or less: none); `band`: largest distance of a run's
// points from its line; `max_dev_deg`: tangent spread allowed inside a candidate is twice this;
// `detect_sigma`: smoothing width of the tangent profile in pixels; `min_radius`: a stretch that
// bulges like an arc of smaller radius is no line. Runs never include point 0 or point n - 1,
// are disjoint and in order, span at least min_len, and near-axis runs are exactly on the axis.
// Fewer than 8 points give none.
std::vector<LineRun> find_lines(const core::Polyline& P, double spacing, double min_len, double band,
                                double max_dev_deg, double detect_sigma, double min_radius = 1600.0);

}  // namespace vexel_svg::contour
