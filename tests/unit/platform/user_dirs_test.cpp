/*
 * Checks how a user folder is looked up in the desktop's user-dirs.dirs file, using a throwaway
 * home folder. The test points HOME there, asks once before the file exists, then writes it and
 * compares each key with its expected path or nullopt. The environment is shared by the whole
 * process, so the old values are put back at the end.
 */
#include "nimbal_common/platform/user_dirs.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nimbal_common::platform::user_dir;

TEST(UserDirs, TheDesktopsRecordIsReadLineByLine) {
  // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer.
  std::string tmpl = (fs::temp_directory_path() / "nimbal-userdirs-XXXXXX").string();
  const fs::path home = ::mkdtemp(tmpl.data());
  const char* old_home = ::getenv("HOME");
  const char* old_config = ::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate what getenv returned; later the old pointers only tell
  // unset from empty.
  const std::string saved_home = old_home ? old_home : "", saved_config = old_config ? old_config : "";
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(user_dir("DOWNLOAD"), std::nullopt);  // no file at all
  fs::create_directories(home / ".config");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // lookups.
  std::ofstream(home / ".config" / "user-dirs.dirs")
      << "# comment XDG_MUSIC_DIR=\"/no\"\n"
         "XDG_DESKTOP_DIR=\"$HOME\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Unduhan\"\n"
         "XDG_DOCUMENTS_DIR=\"/srv/dok\\\"umen\"\n"
         "XDG_PICTURES_DIR=relative\n"
         "XDG_VIDEOS_DIR=\"$HOMEVIDEO\"\n"
         "XDG_TEMPLATES_DIR=\"/first\"\n"
         "  XDG_TEMPLATES_DIR=\"/second\"\n";
  const std::vector<std::pair<std::string, std::optional<fs::path>>> cases = {
      {"DOWNLOAD", home / "Unduhan"},
      {"DOCUMENTS", "/srv/dok\"umen"},
      {"DESKTOP", std::nullopt},   // the home folder itself: switched off
      {"PICTURES", std::nullopt},  // not quoted
      {"VIDEOS", std::nullopt},    // neither absolute nor below $HOME
      {"TEMPLATES", "/second"},    // the last line for a key counts
      {"MUSIC", std::nullopt},     // only in a comment
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(user_dir(key), want) << key;
  // XDG_CONFIG_HOME moves the file.
  ::setenv("XDG_CONFIG_HOME", (home / "elsewhere").c_str(), 1);
  // Nothing exists under elsewhere, so the record in .config must not be used.
  EXPECT_EQ(user_dir("DOWNLOAD"), std::nullopt);
  old_home ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");
  old_config ? ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  fs::remove_all(home);
}

}  // namespace
