#pragma once
// Label smoothing: every pixel takes the label whose Gaussian-blurred indicator is largest
// there, so borders turn smooth at the scale sigma and parts much thinner than sigma go to
// their neighbours.
#include "core/grid.hpp"

namespace vexel_svg::tracer {

// Labels 0..n_labels-1 take part (the untraced label too, when n_labels counts it); each present
// label's indicator is blurred with a Gaussian of standard deviation `sigma` (pixels, both axes,
// cut off at four deviations, edges continued by repeating the edge pixel, single precision),
// and every pixel takes the label with the largest blurred value, the lowest label on equal
// values. Pixels of other values keep theirs only when no label 0..n_labels-1 is present.
// Returns `lbl` itself when `sigma` <= 0.05 or n_labels < 2, otherwise a new image.
core::Labels smooth_labels(core::Labels lbl, int n_labels, double sigma);

}  // namespace vexel_svg::tracer
