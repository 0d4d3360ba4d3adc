#pragma once
// Segment cleaning: segments of an assembled subpath whose chord is shorter than a minimum
// length are removed and their neighbours absorb them, so they do not show as notches.
#include <vector>

#include "core/geometry.hpp"

namespace vexel_svg::contour {

// Removes segments whose chord is shorter than the effective minimum, min(min_len, polygon
// length / 24), after short-run merging (tol = effective minimum / 3). A short segment between two
// lines that meet within 4 * minimum + its length is replaced by extending both to their
// intersection; after a line it is dropped and the next segment starts at the line's end (a cubic
// keeps its shape by moving its first handle along); otherwise the segment before it is stretched
// to its end while that end's total movement stays within the minimum. At least two segments are
// always left. `closed`: the segment before segment 0 is the last one, so a ring that ends on its
// start still does afterwards; on an open chain (`closed` false) segment 0 has no predecessor and
// both end points of the chain stay where they are. `min_len` <= 0 or fewer than two segments:
// the input comes back unchanged.
core::Subpath clean_segments(core::Point start, const std::vector<core::Segment>& segs, double min_len,
                             bool closed);

}  // namespace vexel_svg::contour
