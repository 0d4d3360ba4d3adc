#include "core/json.hpp"

#include <locale.h>

#include <cstdlib>
#include <limits>

#include "core/ascii.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"

namespace core {
namespace {

void put_string(std::string& out, const std::string& s, bool ascii) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      default: break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
      ++i;
      continue;
    }
    if (c < 0x80 || !ascii) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence; malformed bytes pass as U+FFFD.
    uint32_t cp = 0xFFFD;
    int len = 1;
    if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    else len = 0;
    if (len == 0 || i + len > s.size()) { cp = 0xFFFD; len = 1; }
    else {
      for (int k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) { cp = 0xFFFD; len = 1; break; }
        cp = (cp << 6) | (cc & 0x3F);
      }
    }
    i += len;
    auto esc = [&](uint32_t u) {
      out += "\\u";
      for (int sh = 12; sh >= 0; sh -= 4) out += hex[(u >> sh) & 15];
    };
    if (cp >= 0x10000) {
      cp -= 0x10000;
      esc(0xD800 + (cp >> 10));
      esc(0xDC00 + (cp & 0x3FF));
    } else {
      esc(cp);
    }
  }
  out += '"';
}

void put(std::string& out, const Json& j, int indent, int level, bool ascii) {
  auto newline = [&](int lvl) {
    out += '\n';
    out.append(static_cast<size_t>(indent * lvl), ' ');
  };
  const char* item_sep = indent >= 0 ? "," : ", ";
  switch (j.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += j.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(j.get<int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(j.get<uint64_t>()); break;
    case Json::value_t::number_float: {
      double v = j.get<double>();
      if (std::isnan(v)) out += "NaN";
      else if (std::isinf(v)) out += v > 0 ? "Infinity" : "-Infinity";
      else out += float_text(v);
      break;
    }
    case Json::value_t::string: put_string(out, j.get_ref<const std::string&>(), ascii); break;
    case Json::value_t::array: {
      if (j.empty()) { out += "[]"; break; }
      out += '[';
      bool first = true;
      for (const auto& v : j) {
        if (!first) out += item_sep;
        first = false;
        if (indent >= 0) newline(level + 1);
        put(out, v, indent, level + 1, ascii);
      }
      if (indent >= 0) newline(level);
      out += ']';
      break;
    }
    case Json::value_t::object: {
      if (j.empty()) { out += "{}"; break; }
      out += '{';
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += item_sep;
        first = false;
        if (indent >= 0) newline(level + 1);
        put_string(out, it.key(), ascii);
        out += ": ";
        put(out, it.value(), indent, level + 1, ascii);
      }
      if (indent >= 0) newline(level);
      out += '}';
      break;
    }
    default: out += "null"; break;
  }
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Length of a run of digits with single "_" between them at s[i]; 0 when there is none.
size_t digit_part(const std::string& s, size_t i) {
  size_t j = i;
  if (j >= s.size() || !digit(s[j])) return 0;
  while (j < s.size()) {
    if (digit(s[j])) ++j;
    else if (s[j] == '_' && j + 1 < s.size() && digit(s[j + 1])) ++j;
    else break;
  }
  return j - i;
}

// Whether t (already trimmed, sign removed) is a decimal number: digits with an optional
// fraction, or a fraction alone, then an optional exponent.
bool decimal_form(const std::string& t) {
  size_t i = digit_part(t, 0);
  const bool whole = i > 0;
  bool frac = false;
  if (i < t.size() && t[i] == '.') {
    const size_t f = digit_part(t, i + 1);
    frac = f > 0;
    i += 1 + f;
  }
  if (!whole && !frac) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    const size_t e = digit_part(t, j);
    if (e == 0) return false;
    i = j + e;
  }
  return i == t.size();
}

double text_float(const std::string& text) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t a = 0, b = text.size();
  while (a < b && blank(text[a])) ++a;
  while (b > a && blank(text[b - 1])) --b;
  std::string t = text.substr(a, b - a);
  const bool neg = !t.empty() && t[0] == '-';
  std::string body = !t.empty() && (t[0] == '-' || t[0] == '+') ? t.substr(1) : t;
  const std::string low = ascii_lower(body);
  if (low == "inf" || low == "infinity")
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (low == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (!decimal_form(body)) throw ValueError("could not convert string to float: " + quoted_text(text));
  std::string digits = neg ? "-" : "";
  for (char c : body)
    if (c != '_') digits += c;
  // Decimal points never depend on the user's locale.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(digits.c_str(), nullptr, c_locale);
}

}  // namespace

double as_double(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_float:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return v.get<double>();
    case Json::value_t::boolean: return v.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::string: return text_float(v.get_ref<const std::string&>());
    default: break;
  }
  const char* kind = v.is_array() ? "list" : v.is_object() ? "dict" : "NoneType";
  throw TypeError(std::string("float() argument must be a string or a real number, not '") +
                  kind + "'");
}

std::string dumps(const Json& j, int indent, bool ensure_ascii) {
  std::string out;
  put(out, j, indent, 0, ensure_ascii);
  return out;
}

Json loads(const std::string& text) {
  try {
    return Json::parse(text, nullptr, true, false);
  } catch (const Json::parse_error& e) {
    throw ValueError(std::string("invalid JSON: ") + e.what());
  }
}

bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    // (the library's empty() is false for every text, so a text is asked for its length)
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return true;
  }
}

}  // namespace core
