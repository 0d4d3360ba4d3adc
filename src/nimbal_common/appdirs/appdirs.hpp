#pragma once
// The program's two per-user folders, derived from a folder name the caller passes (the web app
// passes "nimbalSVG" for both). Only paths are computed: nothing is created or read but the
// environment and the home folder.
//
// app_dir(name):   $APPDATA/name when APPDATA is set (also to the empty text: the path is then
//                  relative), else $XDG_CONFIG_HOME/name (~/.config/name).
// inbox_dir(name): $LOCALAPPDATA/name/inbox when LOCALAPPDATA is set; else, when APPDATA is set,
//                  app_dir(name)/name/inbox (the name twice); else $XDG_CACHE_HOME/name/inbox
//                  (~/.cache/name/inbox), where uploads belong on a Linux desktop.
#include <filesystem>
#include <string>

namespace nimbal_common::appdirs {

std::filesystem::path app_dir(const std::string& name);
std::filesystem::path inbox_dir(const std::string& name);

}  // namespace nimbal_common::appdirs
