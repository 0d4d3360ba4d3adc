#pragma once
// The desktop's named user folders (Documents, Downloads, ...), as the desktop itself records
// them in $XDG_CONFIG_HOME/user-dirs.dirs (lines such as XDG_DOWNLOAD_DIR="$HOME/Unduhan").
#include <filesystem>
#include <optional>
#include <string>

namespace nimbal_common::platform {

// The folder recorded for `key` ("DOCUMENTS", "DOWNLOAD", ...): the value of the line
// XDG_<key>_DIR="...", with a leading "$HOME" replaced by the home folder and backslash escapes
// undone. Absent when the file or the line is missing, the value is neither absolute nor
// "$HOME"-relative, or it names the home folder itself (the desktop's way of switching the
// folder off). Whether the folder exists is the caller's question.
std::optional<std::filesystem::path> user_dir(const std::string& key);

}  // namespace nimbal_common::platform
