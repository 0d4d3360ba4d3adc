#pragma once
// Outline smoothing: a Gaussian along the point index, x and y separately, optionally with a
// correction against the inward drift that smoothing causes where the outline bends.
#include <string>

#include "core/geometry.hpp"

namespace vexel_svg::contour {

// A closed outline (first point not repeated) smoothed with standard deviation `sigma_pts`
// counted in points, wrapping round the loop as often as the filter needs. With `unshrink` > 0
// the result is G + unshrink * (G - GG), GG being G smoothed once more. Returned unchanged when
// sigma_pts <= 0.3. Same number of points.
core::Polyline smooth_closed(const core::Polyline& P, double sigma_pts, double unshrink = 0.0);

// An open run smoothed likewise, continued past each end by its point mirror image through that
// end, so that the filter sees no step; the two end points come back exactly. Returned
// unchanged when sigma_pts <= 0.3 or the run has fewer than 5 points.
core::Polyline smooth_open(const core::Polyline& P, double sigma_pts, double unshrink = 0.0);

// The filter of both: each coordinate of `Q` filtered with `sigma_pts` and border `mode`
// ("wrap" periodic, "nearest" edge value repeated; anything else reads as "nearest"), then the
// shrinkage correction when `unshrink` > 0.
core::Polyline _gauss(const core::Polyline& Q, double sigma_pts, const std::string& mode,
                      double unshrink);

}  // namespace vexel_svg::contour
