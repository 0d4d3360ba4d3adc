#pragma once
// Start hooks that give the operating system a say in a start. On Linux they do nothing and
// answer at once; which body they have is fixed when the program is built.
#include <filesystem>
#include <optional>

namespace nimbal_common::localserver {

// The environment variable that, set to non-empty text, ends mac_start right after its probe.
inline constexpr const char* DETACHED = "NIMBAL_DETACHED";

// The application bundle the program runs from; absent on every system but macOS.
std::optional<std::filesystem::path> _mac_app();
// True when this process is to end now because an installed copy took over; false here.
bool mac_start(const std::filesystem::path& instance_file);
// True when serve() is to return without serving; false here.
bool _detach_on_mac(bool open_browser);

}  // namespace nimbal_common::localserver
