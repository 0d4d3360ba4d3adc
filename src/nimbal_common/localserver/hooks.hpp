#pragma once
// Start hooks that give the operating system a say in a start. On Linux they do nothing and
// answer at once; which body they have is fixed when the program is built.
#include <filesystem>

namespace nimbal_common::localserver {

// The environment variable that, set to non-empty text, ends mac_start right after its probe.
inline constexpr const char* DETACHED = "NIMBAL_DETACHED";

// True when this process is to end now because an installed copy took over; false here.
bool mac_start(const std::filesystem::path& instance_file);

}  // namespace nimbal_common::localserver
