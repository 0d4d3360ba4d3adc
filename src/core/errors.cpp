/*
 * Builds the project's exceptions and turns caught ones into a one-line text and an ErrorKind.
 * Errno values enter through throw_os_error, which picks the class to throw; render_error later
 * puts that class's type name before the message. Standard library exceptions get a name from
 * their dynamic type instead. Paths shown in messages pass through quoted_text, and kind_name and
 * kind_named read one shared table in opposite directions.
 */
#include "core/errors.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

namespace core {

std::string quoted_text(const std::string& s) {
  // Double quotes are used only if they spare an escape. A text holding both kinds stays in single
  // quotes: a'b"c becomes 'a\'b"c'.
  char q = (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
  std::string out(1, q);
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == q) { out += '\\'; out += c; }
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  out += q;
  return out;
}

UnidentifiedImageError not_a_picture(const std::string& path) {
  return UnidentifiedImageError("cannot identify image file " + quoted_text(path));
}

FileNotFoundError file_not_found(const std::string& path) {
  return FileNotFoundError("[Errno 2] No such file or directory: " + quoted_text(path));
}

namespace {
std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(ws);
  // A non-blank character exists here, so e is valid and at least b: " ab " gives b = 1, e = 2,
  // length 2.
  return s.substr(b, e - b + 1);
}
}  // namespace

const char* os_error_name(int err) {
  switch (err) {
    case ENOENT: return "FileNotFoundError";
    case EEXIST: return "FileExistsError";
    case EACCES:
    case EPERM: return "PermissionError";
    case EISDIR: return "IsADirectoryError";
    case ENOTDIR: return "NotADirectoryError";
    case ETIMEDOUT: return "TimeoutError";
    default: return "OSError";
  }
}

std::string render_error(const std::exception& e) {
  try {
    std::string name;
    std::string text = e.what();
    // The order of these tests matters: Error and filesystem_error both derive from
    // std::runtime_error, and filesystem_error is also a system_error, so testing system_error
    // first would lose its paths.
    if (auto* ce = dynamic_cast<const Error*>(&e)) {
      name = ce->type_name();
    } else if (dynamic_cast<const std::bad_alloc*>(&e)) {
      return "MemoryError";
    } else if (auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
      // File-system failures read as the operating-system errors they are:
      // "FileNotFoundError: [Errno 2] No such file or directory: 'a'".
      int code = fe->code().value();
      name = os_error_name(code);
      // Replaces what(), so the message has the same form as the one throw_os_error builds.
      text = "[Errno " + std::to_string(code) + "] " + std::strerror(code);
      if (!fe->path1().empty()) text += ": " + quoted_text(fe->path1().string());
      if (!fe->path2().empty()) text += " -> " + quoted_text(fe->path2().string());
    } else if (auto* se = dynamic_cast<const std::system_error*>(&e);
               se && se->code().category() == std::system_category()) {
      name = os_error_name(se->code().value());
      text = "[Errno " + std::to_string(se->code().value()) + "] " + std::strerror(se->code().value());
    } else if (dynamic_cast<const std::invalid_argument*>(&e) ||
               dynamic_cast<const std::domain_error*>(&e)) {
      name = "ValueError";
    } else if (dynamic_cast<const std::out_of_range*>(&e)) {
      name = "IndexError";
    } else {
      name = "RuntimeError";
    }
    text = trim(text);
    return text.empty() ? name : trim(name + ": " + text);
  } catch (...) {
    // Building the strings above can itself run out of memory; this keeps that failure from
    // escaping.
    return "MemoryError";
  }
}

ErrorKind error_kind(const std::exception& e) noexcept {
  // The pointer form of dynamic_cast yields null on a mismatch instead of throwing, as noexcept
  // requires.
  if (auto* ce = dynamic_cast<const Error*>(&e)) return ce->kind();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return ErrorKind::out_of_memory;
  return ErrorKind::other;
}

namespace {
// A new ErrorKind needs a row here, otherwise it crosses a process as "other".
constexpr std::pair<ErrorKind, const char*> kKindNames[] = {
    {ErrorKind::other, "other"},
    {ErrorKind::out_of_memory, "out_of_memory"},
    {ErrorKind::not_a_picture, "not_a_picture"},
};
}  // namespace

const char* kind_name(ErrorKind kind) noexcept {
  for (const auto& [k, name] : kKindNames)
    if (k == kind) return name;
  return "other";
}

ErrorKind kind_named(std::string_view name) noexcept {
  for (const auto& [k, n] : kKindNames)
    if (name == n) return k;
  return ErrorKind::other;
}

std::string render_current_error() {
  try {
    // Rethrows the active exception to recover its type; with none active, this calls
    // std::terminate.
    throw;
  } catch (const std::exception& e) {
    return render_error(e);
  } catch (...) {
    return "Exception";
  }
}

void throw_os_error(int err, const std::string& path, const std::string& path2) {
  // A missing single path takes the fixed wording, so the ENOENT case below serves only calls with
  // two paths.
  if (err == ENOENT && path2.empty()) throw file_not_found(path);
  std::string text = "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " +
                     quoted_text(path);
  if (!path2.empty()) text += " -> " + quoted_text(path2);
  switch (err) {
    case ENOENT: throw FileNotFoundError(text);
    case EACCES:
    case EPERM: throw PermissionError(text);
    case EISDIR: throw IsADirectoryError(text);
    case EEXIST: throw FileExistsError(text);
    default: throw OSError(text);
  }
}

}  // namespace core
