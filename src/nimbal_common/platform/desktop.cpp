/*
 * Reaches the desktop through its command-line programs: dialogs for picking files and folders,
 * and openers for folders, files and web addresses. Both dialog functions look for a display and a
 * program, prefer zenity over kdialog, build the arguments and leave it to one runner to sort the
 * answer into chosen, cancelled or failed. Dialog problems come back in the result, while
 * open_folder throws and open_url gives false. No state is kept between calls.
 */
#include "nimbal_common/platform/desktop.hpp"

#include <cerrno>

#include "core/errors.hpp"
#include "nimbal_common/platform/env.hpp"
#include "nimbal_common/platform/process.hpp"

namespace nimbal_common::platform {

namespace fs = std::filesystem;

namespace {

// Either variable is enough; one that is set but empty counts as missing.
bool has_display() {
  auto nonempty = [](const char* v) {
    auto e = env(v);
    return e && !e->empty();
  };
  return nonempty("DISPLAY") || nonempty("WAYLAND_DISPLAY");
}

DialogResult failed(std::string why) {
  DialogResult r;
  r.outcome = DialogOutcome::failed;
  r.error = std::move(why);
  return r;
}

// zenity and kdialog both answer 0 with the choice on standard output, one path per line, and
// 1 when the user cancelled; anything else is a failure of the dialog.
DialogResult run_dialog(const std::vector<std::string>& argv) {
  RunResult rr;
  try {
    rr = run_capture(argv);
  } catch (const std::exception& e) {
    // A program that cannot be run becomes a failed result, so the exception does not reach the
    // caller of the dialog.
    return failed(e.what());
  }
  DialogResult r;
  // A toolkit that cannot reach the display also ends with 1; only its complaint tells it from
  // a cancel.
  for (const char* sign : {"cannot open display", "Unable to init server", "could not connect to display"})
    if (rr.err.find(sign) != std::string::npos) return failed(rr.err);
  // Tested after the display complaints, because they share this exit code and would otherwise
  // pass for a cancel.
  if (rr.exit_code == 1) {
    r.outcome = DialogOutcome::cancelled;
    return r;
  }
  if (rr.exit_code != 0) return failed(argv[0] + " exited with " + std::to_string(rr.exit_code));
  size_t start = 0;
  // "/a\n/b\n" gives "/a" and "/b". A last line without a line break is taken too: the end of the
  // text stands in for the break, and `start` then lies past it and ends the loop.
  while (start < rr.out.size()) {
    size_t nl = rr.out.find('\n', start);
    if (nl == std::string::npos) nl = rr.out.size();
    std::string line = rr.out.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) r.paths.push_back(line);
    start = nl + 1;
  }
  // Exit code 0 without a path is treated as a cancel, so a chosen result holds at least one path.
  r.outcome = r.paths.empty() ? DialogOutcome::cancelled : DialogOutcome::chosen;
  return r;
}

// A start folder never reaches a dialog program as something that looks like an option.
std::string as_folder_arg(const std::string& initial) {
  // "" gives the home folder, "-x" gives "./-x/" and "/tmp" gives "/tmp/". The closing slash makes
  // the dialog open inside the folder instead of selecting it in its parent.
  if (initial.empty()) return home_dir().string() + "/";
  std::string p = initial[0] == '-' ? "./" + initial : initial;
  if (p.back() != '/') p += '/';
  return p;
}

// When dialog_programs returns this, at least one of the two is set, so callers may use kdialog
// once zenity is ruled out.
struct Dialogs {
  std::optional<fs::path> zenity, kdialog;
};

// `why` is written only when nothing is returned.
std::optional<Dialogs> dialog_programs(std::string& why) {
  if (!has_display()) {
    why = "no display";
    return std::nullopt;
  }
  Dialogs d{find_program("zenity"), find_program("kdialog")};
  if (!d.zenity && !d.kdialog) {
    why = "no dialog program (zenity, kdialog)";
    return std::nullopt;
  }
  return d;
}

// file:// URI of an absolute path; everything but unreserved characters and "/" escaped, so the
// text can also stand inside a quoted GVariant string.
std::string file_uri(const fs::path& p) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : fs::absolute(p).string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// The newline separator for zenity and --separate-output for kdialog both give one path per line,
// as run_dialog expects. A filter "Images" with "*.png" reads "Images | *.png" for zenity and
// "Images (*.png)" for kdialog, where several are joined by line breaks.
DialogResult open_files_dialog(const std::string& title, const std::string& initial,
                               const std::vector<FileFilter>& filters) {
  std::string why;
  auto d = dialog_programs(why);
  if (!d) return failed(why);
  if (d->zenity) {
    std::vector<std::string> argv = {d->zenity->string(), "--file-selection", "--multiple",
                                     "--separator=\n", "--title=" + title};
    if (!initial.empty()) argv.push_back("--filename=" + as_folder_arg(initial));
    for (const auto& f : filters) argv.push_back("--file-filter=" + f.label + " | " + f.patterns);
    return run_dialog(argv);
  }
  std::string filter;
  for (const auto& f : filters) {
    if (!filter.empty()) filter += "\n";
    filter += f.label + " (" + f.patterns + ")";
  }
  // kdialog takes the start folder by position, before the filter, so it is passed even when
  // `initial` is empty and is then the home folder.
  return run_dialog({d->kdialog->string(), "--title", title, "--multiple", "--separate-output",
                     "--getopenfilename", as_folder_arg(initial), filter});
}

DialogResult directory_dialog(const std::string& title, const std::string& initial) {
  std::string why;
  auto d = dialog_programs(why);
  if (!d) return failed(why);
  if (d->zenity) {
    std::vector<std::string> argv = {d->zenity->string(), "--file-selection", "--directory",
                                     "--title=" + title};
    if (!initial.empty()) argv.push_back("--filename=" + as_folder_arg(initial));
    return run_dialog(argv);
  }
  return run_dialog({d->kdialog->string(), "--title", title, "--getexistingdirectory",
                     as_folder_arg(initial)});
}

// Throws core::OSError when xdg-open is not found. The absolute path begins with "/", so a folder
// named like an option is not read as one.
void open_folder(const fs::path& folder) {
  auto opener = find_program("xdg-open");
  if (!opener) core::throw_os_error(ENOENT, "xdg-open");
  spawn_detached({opener->string(), fs::absolute(folder).string()});
}

// Asks the file manager to select the file. Without gdbus, or when the call fails or ends with
// another exit code than 0, the parent folder is opened instead, and errors of open_folder reach
// the caller.
void show_file(const fs::path& file) {
  if (auto gdbus = find_program("gdbus")) {
    try {
      RunResult r = run_capture({gdbus->string(), "call", "--session", "--timeout", "5", "--dest",
                                 "org.freedesktop.FileManager1", "--object-path",
                                 "/org/freedesktop/FileManager1", "--method",
                                 "org.freedesktop.FileManager1.ShowItems",
                                 "['" + file_uri(file) + "']", ""});
      if (r.exit_code == 0) return;
    } catch (const core::OSError&) {
      // no file-manager service: its folder is opened below
    }
  }
  open_folder(fs::absolute(file).parent_path());
}

// True means only that xdg-open was started, not that a page was shown.
bool open_url(const std::string& url) {
  auto opener = find_program("xdg-open");
  if (!opener) return false;
  try {
    spawn_detached({opener->string(), url});
    return true;
  } catch (const core::OSError&) {
    return false;
  }
}

}  // namespace nimbal_common::platform
