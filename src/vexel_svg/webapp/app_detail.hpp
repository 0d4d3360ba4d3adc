#pragma once
// The settings reading that App and the settings file share; callers use app.hpp.
#include "core/json.hpp"
#include "vexel_svg/webapp/app.hpp"

namespace vexel_svg::webapp {

// The settings map read from the settings file (an empty object when the file is missing,
// unreadable, not UTF-8, not JSON, starts with a byte-order mark or holds no object).
core::Json _load_settings();

}  // namespace vexel_svg::webapp
