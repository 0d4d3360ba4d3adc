#pragma once
// How thick a shape is (module-private to the cleanup passes and their tests).
#include "core/grid.hpp"

namespace vexel_svg::tracer::cleanup_detail {

// Twice the largest distance from a pixel of `own` to the nearest pixel outside it, measured on
// `own` framed by one background pixel on every side: the shape's thickness (2.0 for a one- or
// two-pixel line, 2*sqrt(2) for a plus, 4.0 from a full 3 x 3 block). 0 for an empty mask.
double thickness(const core::Mask& own);
// The same value from the whole framed distance transform, as the definition reads: the
// reference of thickness(), which skips the rows that cannot raise the largest distance, and its
// form for masks too tall for its 16-bit column distances.
double thickness_by_transform(const core::Mask& own);

}  // namespace vexel_svg::tracer::cleanup_detail
