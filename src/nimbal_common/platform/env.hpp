#pragma once
// The process environment and the user's folders, as the rest of the program reads them.
#include <filesystem>
#include <optional>
#include <string>

namespace nimbal_common::platform {

// The value of environment variable `name`; absent when it is not set. A variable that is set
// to the empty text gives an empty text, not absent.
std::optional<std::string> env(const char* name);

// The user's home folder: $HOME when set and not empty, else the password database's entry.
std::filesystem::path home_dir();

// The XDG base folders: the variable when it holds an absolute path, else ~/.config, ~/.cache.
std::filesystem::path xdg_config_home();
std::filesystem::path xdg_cache_home();

}  // namespace nimbal_common::platform
