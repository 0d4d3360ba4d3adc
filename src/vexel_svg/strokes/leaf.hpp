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

// Inner control points (c1, c2) of the cubic from p.front() to p.back() whose handles lie along
// t0 from the start and along -t1 from the end, with the two handle lengths chosen by least
// squares against the points at parameters u (one per point). A nearly singular system
// (|det| <= 1e-12) and handle lengths outside [1e-6 chord, 2 chord] give both handles a third
// of the chord. An empty p raises IndexError, a u of another length than p ValueError.
std::pair<core::Point, core::Point> _solve(const std::vector<core::Point>& p,
                                           const std::vector<double>& u, core::Point t0,
                                           core::Point t1);

// One Newton step per point towards the nearest point of the cubic (p0, c1, c2, p3): new
// parameters clamped to [0, 1], the first exactly 0 and the last exactly 1, never decreasing
// along the run. A point whose Newton denominator vanishes (|den| <= 1e-12, or not a number)
// keeps its parameter. An empty p raises IndexError, a u of another length than p ValueError.
std::vector<double> _newton(const std::vector<core::Point>& p, const std::vector<double>& u,
                            core::Point p0, core::Point c1, core::Point c2, core::Point p3);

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
