#pragma once
// Module-private steps of the cubic leaf fit, open to the tests that check them one at a time;
// callers use leaf.hpp.
#include "vexel_svg/strokes/leaf.hpp"

namespace vexel_svg::strokes {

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

}  // namespace vexel_svg::strokes
