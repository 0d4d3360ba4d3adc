/*
 * Looks up one key in user-dirs.dirs line by line, unquoting the value, then turns the remaining
 * text into a path. Each call reads the file anew, so later edits are seen.
 */
#include "nimbal_common/platform/user_dirs.hpp"

#include <fstream>

#include "nimbal_common/platform/env.hpp"

namespace nimbal_common::platform {

std::optional<std::filesystem::path> user_dir(const std::string& key) {
  std::ifstream in(xdg_config_home() / "user-dirs.dirs");
  if (!in) return std::nullopt;
  const std::string prefix = "XDG_" + key + "_DIR=";
  std::optional<std::string> value;
  for (std::string line; std::getline(in, line);) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0) continue;
    std::string v = line.substr(start + prefix.size());
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
    // A value without both quotes is skipped, leaving an earlier good one in place.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
    std::string plain;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      // The bound keeps a backslash just before the closing quote from taking that quote as its
      // escaped character.
      if (v[i] == '\\' && i + 2 < v.size()) ++i;
      plain += v[i];
    }
    value = plain;  // the last line for the key counts
  }
  if (!value) return std::nullopt;
  const std::filesystem::path home = home_dir();
  std::filesystem::path p;
  if (value->rfind("$HOME", 0) == 0) {
    const std::string rest = value->substr(5);
    if (!rest.empty() && rest[0] != '/') return std::nullopt;
    // The slash is dropped because joining an absolute path would replace home: "/Docs" has to
    // become "Docs".
    p = rest.empty() ? home : home / rest.substr(1);
  } else if (!value->empty() && (*value)[0] == '/') {
    p = *value;
  } else {
    return std::nullopt;
  }
  if (p.lexically_normal() == home.lexically_normal()) return std::nullopt;
  return p;
}

}  // namespace nimbal_common::platform
