#include "core/errors.hpp"

#include <new>

namespace core {

std::string py_quote(const std::string& s) {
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
  return UnidentifiedImageError("cannot identify image file " + py_quote(path));
}

FileNotFoundError file_not_found(const std::string& path) {
  return FileNotFoundError("[Errno 2] No such file or directory: " + py_quote(path));
}

namespace {
std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}
}  // namespace

std::string render_error(const std::exception& e) {
  try {
    std::string name;
    std::string text = e.what();
    if (auto* ce = dynamic_cast<const Error*>(&e)) {
      name = ce->type_name();
    } else if (dynamic_cast<const std::bad_alloc*>(&e)) {
      return "MemoryError";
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
    return "MemoryError";
  }
}

std::string render_current_error() {
  try {
    throw;
  } catch (const std::exception& e) {
    return render_error(e);
  } catch (...) {
    return "Exception";
  }
}

}  // namespace core
