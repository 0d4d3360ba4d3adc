#pragma once
// Cubic pieces shared by the stroke centre lines and by the refit of hidden outline stretches:
// evaluation of one cubic at many parameters, the fit of an open point run by a chain of cubics
// between two given end tangents, and the moving average that straightens a pixel run before
// it is fitted. Pure functions: no state, no writes to their arguments.
// Points are (x, y) in the caller's length unit; nothing is scaled here.
#include <utility>
#include <vector>

#include "core/bezier.hpp"
#include "core/geometry.hpp"

namespace vexel_svg::strokes {

// One cubic of a fitted chain without its start point: handles c1, c2 and end point. The
// first cubic of a chain starts at the fitted run's first point, each later one at the end of
// the one before.
struct CubicTo {
  core::Point c1, c2, end;
  friend bool operator==(const CubicTo&, const CubicTo&) = default;
};

// A chain of cubics through the open run p (travel order, repeats allowed, at least 1 point)
// that leaves p.front() along the unit tangent t0, arrives at p.back() along the unit tangent
// t1 (both pointing forward; a zero tangent gives a zero handle) and keeps every point within
// err of the curve at its parameter where it can. A run that one cubic does not fit is split at
// its worst point (up to depth 12), both halves sharing that point and one tangent through it.
// The last end is p.back() exactly; every other end is a point of the run. Two points give
// one cubic with handles a third of their distance; a run of zero length gives the single
// degenerate cubic (p.front(), p.back(), p.back()). Only the recursion passes `depth`.
// An empty run raises IndexError.
std::vector<CubicTo> _fit_cubic(const std::vector<core::Point>& p, core::Point t0,
                                core::Point t1, double err, int depth = 0);

// Centred moving average over 2k + 1 points, one pass reading only the unsmoothed input:
// point i for k <= i < n - k becomes the mean of points i - k .. i + k; the first k and the
// last k points stay as they are. A run of fewer than 2k + 3 points comes back unchanged.
// Callers pass k >= 1; k = 0 changes nothing and a negative k raises ValueError.
std::vector<core::Point> _smooth(const std::vector<core::Point>& p, int k);

}  // namespace vexel_svg::strokes
