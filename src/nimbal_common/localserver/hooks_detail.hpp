#pragma once
// Steps of the start hooks that serve() and the hooks' tests call; not for other modules.
#include <filesystem>
#include <optional>

#include "nimbal_common/localserver/hooks.hpp"

namespace nimbal_common::localserver {

// The application bundle the program runs from; absent on every system but macOS.
std::optional<std::filesystem::path> _mac_app();
// True when serve() is to return without serving; false here.
bool _detach_on_mac(bool open_browser);

}  // namespace nimbal_common::localserver
