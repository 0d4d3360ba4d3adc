#pragma once
// The desktop facilities of the Linux layer: native file dialogs, showing a file or folder in the
// file manager and opening a web address in the default browser.
//
// Dialogs run zenity, else kdialog (looked up on $PATH as absolute paths). Without a display
// (neither DISPLAY nor WAYLAND_DISPLAY set) or without either program a dialog fails at once
// instead of hanging on a toolkit that cannot start.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nimbal_common::platform {

enum class DialogOutcome { chosen, cancelled, failed };

struct DialogResult {
  DialogOutcome outcome = DialogOutcome::failed;
  std::vector<std::string> paths;  // chosen paths in the dialog's order (chosen only)
  std::string error;               // why it failed (failed only)
};

// A filter of an open-files dialog: its label and its space-separated patterns ("*.png *.jpg").
struct FileFilter {
  std::string label;
  std::string patterns;
};

// Open-files dialog, several files at once; `initial` empty: the dialog's own default folder.
DialogResult open_files_dialog(const std::string& title, const std::string& initial,
                               const std::vector<FileFilter>& filters);
// Choose-folder dialog accepting only an existing folder.
DialogResult directory_dialog(const std::string& title, const std::string& initial);

// Shows the existing file `file` selected in the file manager (the desktop's FileManager1
// service through gdbus), else opens its folder. Throws core::OSError when nothing can be started.
void show_file(const std::filesystem::path& file);
// Opens the folder in the file manager (xdg-open). Throws core::OSError when it cannot start.
void open_folder(const std::filesystem::path& folder);
// Opens `url` in the default browser (xdg-open, detached). False when no opener exists or it
// cannot be started.
bool open_url(const std::string& url);

}  // namespace nimbal_common::platform
