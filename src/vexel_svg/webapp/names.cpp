// Result names, reservation keys, failure texts and the quiet delete of the web app.
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/files.hpp"
#include "core/utf8.hpp"
#include "vexel_svg/batch/batch.hpp"
#include "vexel_svg/convert/outputs.hpp"
#include "vexel_svg/webapp/webapp_detail.hpp"

namespace vexel_svg::webapp {

namespace {

using Char = core::Utf8Char;
// The loops below step by the len of the result, so they move from character to character, not
// byte to byte; lower_text takes a negative cp to mean there is no character to map.
Char char_at(const std::string& s, std::size_t i) { return core::utf8_at(s, i); }
using core::put_utf8;

// Case mapping from the C library's UTF-8 character tables, whatever locale the process runs in.
locale_t utf8_locale() {
  // Built on the first call and kept for the life of the process, so the returned handle is never
  // freed by callers.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // Without C.UTF-8 the plain C locale still maps A-Z, while letters beyond ASCII keep their
    // case.
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return loc;
}

// A negative cp is not refused, so result_stem copies such bytes unchanged.
bool refused_in_names(int32_t cp) {
  if (cp >= 0 && cp < 0x20) return true;
  switch (cp) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

// Only the ends are trimmed: " .a. b.. " becomes "a. b", and a text of nothing but blanks and dots
// becomes empty.
std::string strip_blanks_and_dots(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" .");
  if (a == std::string::npos) return "";
  const std::size_t b = s.find_last_not_of(" .");
  return s.substr(a, b - a + 1);
}

// Every line break of Unicode text: LF, CR (alone or before LF), VT, FF, FS, GS, RS, NEL, LS, PS.
bool is_line_break(int32_t cp) {
  return cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C || cp == 0x1C || cp == 0x1D ||
         cp == 0x1E || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

// The last line of a text split at line breaks; a final break opens no empty line. Empty for
// an empty text.
std::string last_line(const std::string& m) {
  // prev_start and prev_end bound the line closed by the latest break, for texts that end in one.
  std::size_t start = 0, prev_start = 0, prev_end = 0;
  for (std::size_t i = 0; i < m.size();) {
    const Char c = char_at(m, i);
    std::size_t next = i + c.len;
    // CR LF must count as one break: taken as two, "a\r\n" would end in an empty line and the
    // result would be "" instead of "a".
    if (c.cp == '\r' && next < m.size() && m[next] == '\n') ++next;
    if (is_line_break(c.cp)) {
      prev_start = start;
      prev_end = i;
      start = next;
    }
    i = next;
  }
  // "a\nb" has text after its last break and gives "b" here; "a\nb\n" has none, so the line before
  // the break is returned, again "b".
  if (start < m.size()) return m.substr(start);
  return m.substr(prev_start, prev_end - prev_start);
}

}  // namespace

std::string lower_text(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Char c = char_at(s, i);
    if (c.cp < 0) {
      out += s[i];
    } else {
      put_utf8(out, static_cast<uint32_t>(towlower_l(static_cast<wint_t>(c.cp), utf8_locale())));
    }
    i += c.len;
  }
  return out;
}

// Counts characters, not bytes, so the cut never falls inside one: n = 1 on "éa" keeps both bytes
// of "é". A shorter text comes back whole.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t k = 0;
  for (std::size_t count = 0; k < s.size() && count < n; ++count) k += char_at(s, k).len;
  return s.substr(0, k);
}

// Both slashes separate, whatever the platform, and a drive prefix is dropped first. Empty and "."
// parts are passed over, so "C:\a\b/./" gives "b"; a name with no other part gives "".
std::string last_component(const std::string& name) {
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')))
    rest.remove_prefix(2);
  std::string last;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view part = rest.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  return last;
}

bool truthy_key(const core::Json& m, const char* key) {
  // The order matters: the key is read only once m is known to be an object that holds it.
  return m.is_object() && m.contains(key) && core::truthy(m[key]);
}

bool is_shown_preset(std::string_view name) {
  return std::find(PRESETS_SHOWN.begin(), PRESETS_SHOWN.end(), name) != PRESETS_SHOWN.end();
}

std::string result_stem(const std::string& name) {
  std::string last = name;
  if (last.size() >= 2 && last[1] == ':' &&
      ((last[0] >= 'A' && last[0] <= 'Z') || (last[0] >= 'a' && last[0] <= 'z')))
    last = last.substr(2);
  const std::size_t sep = last.find_last_of("/\\");
  if (sep != std::string::npos) last = last.substr(sep + 1);
  std::string stem = last;
  const std::size_t dot = last.rfind('.');
  // The search starts at 1, so a leading dot opens no suffix, and a dot found only at the very end
  // does not count. "a.b.png" gives "a.b", while ".png" stays whole and is later trimmed to "png".
  const bool has_inner_dot = last.size() > 2 && last.find('.', 1) < last.size() - 1;
  if (has_inner_dot && dot != std::string::npos) stem = last.substr(0, dot);
  // A name that ends in a slash leaves nothing after the separator and lands here.
  if (stem.empty()) stem = "gambar";
  std::string clean;
  for (std::size_t i = 0; i < stem.size();) {
    const Char c = char_at(stem, i);
    if (refused_in_names(c.cp)) clean += '_';
    else clean.append(stem, i, c.len);
    i += c.len;
  }
  clean = strip_blanks_and_dots(clean);
  if (clean.size() > STEM_BYTES) {
    std::size_t cut = 0;
    for (std::size_t i = 0; i < clean.size();) {
      const std::size_t len = char_at(clean, i).len;
      // STEM_BYTES limits bytes, so a character that would cross the limit is dropped whole rather
      // than split.
      if (i + len > STEM_BYTES) break;
      i += len;
      cut = i;
    }
    // The cut can expose a blank or dot at the new end, hence the second trim.
    clean = strip_blanks_and_dots(clean.substr(0, cut));
  }
  // Reached with an empty text by names such as "...", which trimming uses up.
  return clean.empty() ? "gambar" : clean;
}

// Paths that differ only in letter case get the same key.
std::string dst_key(const fs::path& p) { return lower_text(batch::normalized(p).string()); }

std::string _friendly(core::ErrorKind kind, const std::string& message) {
  switch (kind) {
    case core::ErrorKind::out_of_memory:
      return "Memori komputer tidak cukup. Tutup aplikasi lain, lalu coba lagi.";
    case core::ErrorKind::not_a_picture: return "File ini bukan gambar yang bisa dibaca.";
    case core::ErrorKind::other: break;
  }
  // Only the end of a message of several lines is shown, at most 200 characters of it.
  return "Gagal dikonversi: " + first_chars(last_line(message), 200);
}

std::string _friendly(const std::exception& e) {
  return _friendly(core::error_kind(e), error_description(e));
}

std::string error_description(const std::exception& e) {
  const auto* err = dynamic_cast<const core::Error*>(&e);
  const std::string type = err ? err->type_name()
                               : dynamic_cast<const std::bad_alloc*>(&e) ? "MemoryError"
                                                                         : "Exception";
  // The what() of bad_alloc is left out, so it reads "MemoryError()".
  const std::string text = dynamic_cast<const std::bad_alloc*>(&e) ? "" : e.what();
  return type + "(" + (text.empty() ? "" : core::quoted_text(text)) + ")";
}

void _unlink(const fs::path& path) { core::unlink_quietly(path); }

fs::path output_beside(const fs::path& folder) { return folder / convert::OUTPUT_DIRNAME; }

double round_tenth(double seconds) { return core::round_n(seconds, 1); }

}  // namespace vexel_svg::webapp
