#pragma once
// A start step of the web user interface that its tests call on their own; callers use
// handler.hpp.
#include "vexel_svg/webapp/handler.hpp"

namespace vexel_svg::webapp {

// Deletes the inbox's entries that are more than one day old; any error ends it silently.
void _clean_inbox();

}  // namespace vexel_svg::webapp
