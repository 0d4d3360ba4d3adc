#pragma once
// Module-private steps of path data writing, open to the tests that check them one at a time;
// callers use svgwriter.hpp.
#include "vexel_svg/svg/svgwriter.hpp"

namespace vexel_svg {

// Joins number texts with "," except before a "-", which is its own separator.
// `nums` must not be empty.
std::string _join(const std::vector<std::string>& nums);
// Whether two integer steps point the same way within a sine of 0.002 (about 0.115 degrees).
bool _collinear(std::array<int64_t, 2> a, std::array<int64_t, 2> b);

}  // namespace vexel_svg
