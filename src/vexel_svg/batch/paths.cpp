// Path names as the batch keeps them: normalized as written, compared as places.
#include "vexel_svg/batch/batch.hpp"
#include "vexel_svg/batch/batch_detail.hpp"

namespace vexel_svg::batch {

namespace {

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

}  // namespace

// Splits on slashes and drops empty and "." components, so "/a//b/./c/" gives "/", "a", "b", "c".
// A ".." stays as written, since removing it could change the place when a link precedes it.
std::vector<std::string> parts_of(const fs::path& p) {
  std::vector<std::string> out;
  const std::string s = p.string();
  if (!s.empty() && s[0] == '/') out.push_back("/");
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string c = s.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

// Joins the components from index `from` on; when none are left the result is ".", never an empty
// path.
fs::path from_parts(const std::vector<std::string>& parts, size_t from) {
  std::string s;
  for (size_t i = from; i < parts.size(); ++i) {
    if (parts[i] == "/") {
      s = "/";
      continue;
    }
    if (!s.empty() && s.back() != '/') s += '/';
    s += parts[i];
  }
  return s.empty() ? fs::path(".") : fs::path(s);
}

fs::path parent_of(const fs::path& p) {
  auto parts = parts_of(p);
  if (parts.empty() || (parts.size() == 1 && parts[0] == "/")) return from_parts(parts);
  parts.pop_back();
  return from_parts(parts);
}

std::string name_of(const fs::path& p) {
  auto parts = parts_of(p);
  return parts.empty() || parts.back() == "/" ? "" : parts.back();
}

// Replaces the last suffix only: "a/b.tar.gz" with ".svg" becomes "a/b.tar.svg", and a name
// without a suffix just gains one.
fs::path with_suffix(const fs::path& p, const std::string& suffix) {
  std::string name = name_of(p), suf = suffix_of(name);
  std::string stem = name.substr(0, name.size() - suf.size());
  return parent_of(p) / (stem + suffix);
}

// Compares the written components without touching the disk, so links and ".." are not resolved.
// Equal paths give ".".
std::optional<fs::path> relative_below(const fs::path& child, const fs::path& root) {
  auto c = parts_of(child), r = parts_of(root);
  if (r.size() > c.size()) return std::nullopt;
  for (size_t i = 0; i < r.size(); ++i)
    if (c[i] != r[i]) return std::nullopt;
  return from_parts(c, r.size());
}

std::string suffix_of(const fs::path& p) {
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  // A leading dot or a trailing one starts no suffix: ".png" and "a." both yield an empty text.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  return name.substr(dot);
}

bool is_picture_name(const fs::path& p) {
  std::string s = lower(suffix_of(p));
  for (auto& e : IMAGE_EXTS)
    if (s == e) return true;
  return false;
}

fs::path normalized(const fs::path& p) { return from_parts(parts_of(p)); }

// Resolves links in the part of the path that exists and keeps the rest by name, so a folder not
// yet created has a key too. Errors fall back to a purely textual form instead of throwing.
std::string _key(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path real = fs::weakly_canonical(abs, ec);
  if (ec) real = abs.lexically_normal();
  std::string s = real.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Whole components are compared, so "/a/bc" is not inside "/a/b"; a folder counts as inside
// itself.
bool _inside(const fs::path& child, const fs::path& parent) {
  auto c = parts_of(_key(child)), p = parts_of(_key(parent));
  if (p.size() > c.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (c[i] != p[i]) return false;
  return true;
}

}  // namespace vexel_svg::batch
