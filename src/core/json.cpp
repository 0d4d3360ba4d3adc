#include "core/json.hpp"

#include <locale.h>

#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <vector>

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

// Builds the value from the parser's events. The ordered object's own insertion compares a new
// key with every earlier one, so members are appended to its vector directly and the keys of
// each open object are looked up in a hash index beside it.
class Builder : public nlohmann::json_sax<Json> {
 public:
  Builder(int max_depth, std::span<const JsonCap> caps) : max_depth_(max_depth), caps_(caps) {}

  Json result;
  bool too_deep = false;
  bool stopped = false;  // a JsonCap::Over::stop cap ended the reading
  std::string error;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v)), true); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    Open& top = open_.back();
    auto& members = static_cast<Members&>(top.value->get_ref<Json::object_t&>());
    auto [it, fresh] = top.keys.try_emplace(k, members.size());
    if (open_.size() == 1) next_cap_ = cap_of(k);
    if (fresh) {
      members.emplace_back(std::move(k), Json());
      slot_ = &members.back().second;
    } else {
      slot_ = &members[it->second].second;
      if (top.cap && slot_->is_string()) --top.texts;
      *slot_ = Json();
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  using Members = std::vector<std::pair<const std::string, Json>>;
  struct Open {
    Json* value;
    std::unordered_map<std::string, std::size_t> keys;
    const JsonCap* cap = nullptr;  // the cap on this container's entries
    std::size_t texts = 0;         // its entries whose value is a text
  };

  const JsonCap* cap_of(const std::string& k) const {
    for (const JsonCap& c : caps_)
      if (c.key == k) return &c;
    return nullptr;
  }
  // Whether an array capped to its first texts has taken them all: later elements are left out.
  bool full() const {
    if (open_.empty()) return false;
    const Open& top = open_.back();
    return top.cap && top.cap->over == JsonCap::Over::keep_first &&
           top.value->is_array() && top.texts >= top.cap->most;
  }

  // Where the next value goes: the top of the text, the member named by the last key, or the
  // end of the open array.
  Json* place(Json&& v) {
    if (open_.empty()) {
      result = std::move(v);
      return &result;
    }
    Json& top = *open_.back().value;
    if (top.is_array()) {
      auto& items = top.get_ref<Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(Json&& v, bool text = false) {
    if (skip_ > 0 || full()) return true;
    place(std::move(v));
    if (!text || open_.empty() || !open_.back().cap) return true;
    Open& top = open_.back();
    ++top.texts;
    if (top.cap->over == JsonCap::Over::stop && top.texts > top.cap->most) {
      stopped = true;
      return false;
    }
    return true;
  }
  bool open(Json&& v) {
    if (static_cast<int>(open_.size()) + skip_ >= max_depth_) {
      too_deep = true;
      return false;
    }
    if (skip_ > 0 || full()) {
      ++skip_;
      return true;
    }
    // A member of the top object takes the cap of its key.
    const JsonCap* cap = open_.size() == 1 && open_.back().value->is_object() ? next_cap_ : nullptr;
    // A container's place stays put while it is open: its parent grows only after it closes.
    Json* at = place(std::move(v));
    open_.push_back(Open{at, {}, cap, 0});
    return true;
  }
  bool close() {
    if (skip_ > 0) --skip_;
    else open_.pop_back();
    return true;
  }

  int max_depth_;
  std::span<const JsonCap> caps_;
  std::vector<Open> open_;
  Json* slot_ = nullptr;
  const JsonCap* next_cap_ = nullptr;  // the cap of the top object's member being read
  int skip_ = 0;                       // depth of the left-out container being read
};

Json parse(std::string_view text, std::span<const JsonCap> caps) {
  Builder b(MAX_JSON_DEPTH, caps);
  if (Json::sax_parse(text, &b, nlohmann::detail::input_format_t::json, true, false) || b.stopped)
    return std::move(b.result);
  if (b.too_deep)
    throw ValueError("invalid JSON: nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
  throw ValueError(std::string("invalid JSON: ") + b.error);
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

Json loads(std::string_view text) { return parse(text, {}); }

Json loads(std::string_view text, std::span<const JsonCap> caps) { return parse(text, caps); }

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
