#pragma once
// Native dialogs and the file manager, for the web API's routes that pick files and folders and
// show results. Each dialog blocks its caller until the user closes it; callers let one dialog
// be open at a time (the application object's dialog lock).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nimbal_common::localserver {

// Open-files dialog with the filters "Gambar" (`patterns` joined by single spaces) and
// "Semua file" ("*.*"). The chosen paths in order; empty when cancelled; absent when the dialog
// could not be shown (no display, no dialog program, any failure).
std::optional<std::vector<std::string>> ask_open_files(const std::string& title,
                                                       const std::string& initial,
                                                       const std::vector<std::string>& patterns);
// Choose-folder dialog; the chosen folder, or "" when cancelled; absent when the dialog could not
// be shown (no display, no dialog program, any failure), which is not a cancel.
std::optional<std::string> ask_directory(const std::string& title, const std::string& initial);

// An existing file: shown selected in the file manager. Otherwise a folder: when `create` is
// true the missing chain of folders is made first; an existing folder is opened; when it is
// missing and `create` is false, its nearest existing parent folder is opened, or nothing when
// even that is gone, and nothing is created (a job's result path must never become a folder).
// Failures to create or start anything throw core::OSError.
void reveal(const std::filesystem::path& path, bool create = true);

}  // namespace nimbal_common::localserver
