#pragma once
// Area enclosed by one closed subpath, with every cubic replaced by 8 points along it and the
// ring always closed by a straight edge back to its start. Unsigned: the same for outer rings
// and holes, for either direction of travel. Used to drop specks.
#include <vector>

#include "core/geometry.hpp"

namespace vexel_svg {

double ring_area(const core::Point& start, const std::vector<core::Segment>& segs);

}  // namespace vexel_svg
