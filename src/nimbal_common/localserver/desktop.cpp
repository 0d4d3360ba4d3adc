/*
 * Puts the platform layer's file dialogs and file manager behind three calls. A dialog that failed
 * comes back as an absent value, so a caller can tell it from one that ended without a choice. The
 * third call shows no dialog: it picks what to open from what exists on disk.
 */
#include "nimbal_common/localserver/desktop.hpp"

#include <system_error>

#include "core/errors.hpp"
#include "nimbal_common/platform/desktop.hpp"

namespace nimbal_common::localserver {

namespace fs = std::filesystem;

// The dialogs are programs of their own here (zenity, kdialog): the request thread that asked
// waits for the program, and no toolkit state is shared between dialogs.

std::optional<std::vector<std::string>> ask_open_files(const std::string& title,
                                                       const std::string& initial,
                                                       const std::vector<std::string>& patterns) {
  std::string joined;
  // The space goes in only once joined has text: "*.png" and "*.jpg" give "*.png *.jpg".
  for (const auto& p : patterns) joined += (joined.empty() ? "" : " ") + p;
  auto r = platform::open_files_dialog(title, initial,
                                       {{"Gambar", joined}, {"Semua file", "*.*"}});
  if (r.outcome == platform::DialogOutcome::failed) return std::nullopt;
  return r.paths;
}

std::optional<std::string> ask_directory(const std::string& title, const std::string& initial) {
  auto r = platform::directory_dialog(title, initial);
  if (r.outcome == platform::DialogOutcome::failed) return std::nullopt;
  if (r.outcome != platform::DialogOutcome::chosen || r.paths.empty()) return "";
  return r.paths.front();
}

void reveal(const fs::path& path, bool create) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    platform::show_file(path);
    return;
  }
  if (fs::is_directory(path, ec)) {
    platform::open_folder(path);
    return;
  }
  if (create) {
    fs::create_directories(path, ec);
    // On success create_directories clears ec, so an error left by the checks above is not thrown
    // here.
    if (ec) core::throw_os_error(ec.value(), path.string());
    platform::open_folder(path);
    return;
  }
  // A bare relative name such as "out.png" has an empty parent until it is made absolute.
  const fs::path parent = fs::absolute(path).parent_path();
  if (fs::is_directory(parent, ec)) platform::open_folder(parent);
}

}  // namespace nimbal_common::localserver
