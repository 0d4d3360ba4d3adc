/*
 * Turns an exception into the text to show for it. A file system error with a known number becomes
 * a short Indonesian sentence led by the bare file name; everything else keeps its own what(). The
 * number and name are read back out of the error's text, so they depend on its "[Errno N] ...:
 * 'path'" form, and a text that does not fit it is passed on unchanged.
 */
#include "vexel_svg/convert/system_text.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "core/errors.hpp"

namespace vexel_svg::convert {

namespace {

// The errno and the first quoted name of a file system error's text ("[Errno 2] ...: 'a'").
bool os_error_parts(const std::string& what, int& err, std::string& name) {
  static constexpr std::string_view head = "[Errno ";
  if (what.compare(0, head.size(), head) != 0) return false;
  char* end = nullptr;
  err = static_cast<int>(std::strtol(what.c_str() + head.size(), &end, 10));
  // strtol leaves end where it started when no digit follows the head.
  if (end == what.c_str() + head.size() || *end != ']') return false;
  const std::size_t colon = what.find(": ", static_cast<std::size_t>(end - what.c_str()));
  if (colon == std::string::npos || colon + 2 >= what.size()) return false;
  const char quote = what[colon + 2];
  if (quote != '\'' && quote != '"') return false;
  std::string path;
  for (std::size_t i = colon + 3; i < what.size() && what[i] != quote; ++i) {
    // A backslash hands over the next character as it is, so an escaped quote does not end the
    // path.
    if (what[i] == '\\' && i + 1 < what.size()) ++i;
    path += what[i];
  }
  name = std::filesystem::path(path).filename().string();
  // A write's temporary file is named after the file it becomes: that name is the one shown.
  static constexpr std::string_view part = ".part";
  if (name.size() > part.size() && name.compare(name.size() - part.size(), part.size(), part) == 0) {
    name.resize(name.size() - part.size());
    // The shortened sibling of a long name also carries "~" and hexadecimal digits:
    // foto~0123456789abcdef.part is shown as foto.
    const std::size_t tilde = name.rfind('~');
    if (tilde != std::string::npos && tilde > 0 && tilde + 1 < name.size() &&
        name.find_first_not_of("0123456789abcdef", tilde + 1) == std::string::npos)
      name.resize(tilde);
  }
  return true;
}

}  // namespace

std::string system_text(const std::exception& e) {
  int err = 0;
  std::string name;
  if (!dynamic_cast<const core::OSError*>(&e) || !os_error_parts(e.what(), err, name))
    return e.what();
  // A path ending in a slash has no file name; the sentence then stands without a prefix.
  const std::string who = name.empty() ? std::string() : name + ": ";
  switch (err) {
    case ENOSPC: case EDQUOT: return who + "disk penuh, tidak ada ruang lagi.";
    case EACCES: case EPERM: return who + "tidak ada izin untuk membuka atau menulis di sini.";
    case EROFS: return who + "disk ini hanya bisa dibaca.";
    case ENAMETOOLONG: return who + "nama file terlalu panjang.";
    case EEXIST: return who + "sudah ada (sebagai file, bukan folder).";
    case ENOTDIR: return who + "bukan folder: ada file dengan nama itu di jalurnya.";
    case ENOENT: return who + "tidak ada (sudah dihapus atau dipindah?).";
    default: return e.what();
  }
}

}  // namespace vexel_svg::convert
