#include "nimbal_common/platform/env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace nimbal_common::platform {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::filesystem::path home_dir() {
  if (auto h = env("HOME"); h && !h->empty()) return *h;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/";
}

namespace {
// A base folder variable counts only when it holds an absolute path; relative values are
// ignored, as desktops do.
std::filesystem::path xdg(const char* var, const char* fallback) {
  if (auto v = env(var); v && !v->empty() && (*v)[0] == '/') return *v;
  return home_dir() / fallback;
}
}  // namespace

std::filesystem::path xdg_config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path xdg_cache_home() { return xdg("XDG_CACHE_HOME", ".cache"); }

}  // namespace nimbal_common::platform
