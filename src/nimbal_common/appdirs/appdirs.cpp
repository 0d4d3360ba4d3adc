/*
 * Picks each folder by testing environment variables in a fixed order and appending the name to
 * the first one set, with the XDG folders as the last resort.
 */
#include "nimbal_common/appdirs/appdirs.hpp"

#include "nimbal_common/platform/env.hpp"

namespace nimbal_common::appdirs {

namespace fs = std::filesystem;
using platform::env;

fs::path app_dir(const std::string& name) {
  if (auto a = env("APPDATA")) return fs::path(*a) / name;
  return platform::xdg_config_home() / name;
}

fs::path inbox_dir(const std::string& name) {
  if (auto l = env("LOCALAPPDATA")) return fs::path(*l) / name / "inbox";
  // app_dir takes its APPDATA branch here, as that variable was just found set.
  if (env("APPDATA")) return app_dir(name) / name / "inbox";
  return platform::xdg_cache_home() / name / "inbox";
}

}  // namespace nimbal_common::appdirs
