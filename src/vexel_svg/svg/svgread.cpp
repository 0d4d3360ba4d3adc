#include "vexel_svg/svg/svgread.hpp"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/errors.hpp"

namespace vexel_svg {

namespace {

// ---- Character classes and bounds-checked reads ------------------------------------------

// Reading past either end gives '\0', which belongs to no class below.
char at(std::string_view s, size_t i) { return i < s.size() ? s[i] : '\0'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}
// A word character or a hyphen (bytes of non-ASCII characters count as word characters).
bool word_or_hyphen(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return c == '-' || c == '_' || digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         u >= 0x80;
}
size_t skip(std::string_view s, size_t i, bool (*cls)(char)) {
  while (cls(at(s, i))) ++i;
  return i;
}

// Length of the number at i in the syntax -?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?, or 0.
size_t number_at(std::string_view s, size_t i) {
  size_t j = i;
  if (at(s, j) == '-') ++j;
  if (digit(at(s, j))) {
    j = skip(s, j, digit);
    if (at(s, j) == '.') j = skip(s, j + 1, digit);
  } else if (at(s, j) == '.' && digit(at(s, j + 1))) {
    j = skip(s, j + 1, digit);
  } else {
    return 0;
  }
  if (at(s, j) == 'e' || at(s, j) == 'E') {
    size_t m = j + 1;
    if (at(s, m) == '-' || at(s, m) == '+') ++m;
    if (digit(at(s, m))) j = skip(s, m, digit);
  }
  return j - i;
}

locale_t c_locale() {
  // Built once and only read afterwards: decimal points never depend on the user's locale.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// A decimal number text as a double: [+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)? and nothing else.
// Values beyond the double range become infinity (or zero), as the document's own numbers
// never are; the writer refuses them.
double to_float(std::string_view t) {
  size_t j = 0;
  if (at(t, 0) == '+' || at(t, 0) == '-') j = 1;
  size_t n = number_at(t, at(t, j) == '-' ? t.size() : j);  // a second sign is not allowed
  if (n == 0 || j + n != t.size())
    throw core::ValueError("could not convert string to float: " +
                           core::quoted_text(std::string(t)));
  std::string buf(t);
  return strtod_l(buf.c_str(), nullptr, c_locale());
}

// Caches the position of the next `ch` at or after a position that only grows, so repeated
// searches from left to right stay linear even when `ch` never comes.
class NextChar {
 public:
  NextChar(std::string_view s, char ch) : s_(s), ch_(ch) {}
  size_t from(size_t i) {
    if (!valid_ || (pos_ != std::string_view::npos && pos_ < i)) {
      pos_ = s_.find(ch_, i);
      valid_ = true;
    }
    return pos_;
  }

 private:
  std::string_view s_;
  char ch_;
  size_t pos_ = std::string_view::npos;
  bool valid_ = false;
};

// ---- Document patterns ------------------------------------------------------------------

// viewBox="\s*([-\d.]+)[ ,]+([-\d.]+)[ ,]+([-\d.]+)[ ,]+([-\d.]+)\s*" at i.
std::optional<std::array<std::string_view, 4>> viewbox_at(std::string_view s, size_t i) {
  static constexpr std::string_view kOpen = "viewBox=\"";
  if (s.substr(i, kOpen.size()) != kOpen) return std::nullopt;
  auto numch = [](char c) { return c == '-' || c == '.' || digit(c); };
  auto sep = [](char c) { return c == ' ' || c == ','; };
  size_t j = skip(s, i + kOpen.size(), space);
  std::array<std::string_view, 4> g;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      size_t e = j;
      while (sep(at(s, e))) ++e;
      if (e == j) return std::nullopt;
      j = e;
    }
    size_t e = j;
    while (numch(at(s, e))) ++e;
    if (e == j) return std::nullopt;
    g[k] = s.substr(j, e - j);
    j = e;
  }
  j = skip(s, j, space);
  if (at(s, j) != '"') return std::nullopt;
  return g;
}

// The colour of the first "<word>:\s*#xxxxxx" in a rule body whose word is not preceded by a
// word character or a hyphen.
std::optional<std::string> colour_in(std::string_view body, std::string_view word) {
  for (size_t p = body.find(word); p != std::string_view::npos; p = body.find(word, p + 1)) {
    if (p > 0 && word_or_hyphen(body[p - 1])) continue;
    size_t j = skip(body, p + word.size(), space);
    if (at(body, j) != '#') continue;
    bool ok = true;
    for (size_t k = 1; k <= 6 && ok; ++k) ok = hex(at(body, j + k));
    if (!ok) continue;
    std::string c(body.substr(j, 7));
    for (char& ch : c)
      if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
    return c;
  }
  return std::nullopt;
}

// The text of the first "stroke-width:\s*([\d.]+)" in a rule body.
std::optional<std::string_view> stroke_width_in(std::string_view body) {
  static constexpr std::string_view kWord = "stroke-width:";
  for (size_t p = body.find(kWord); p != std::string_view::npos; p = body.find(kWord, p + 1)) {
    size_t j = skip(body, p + kWord.size(), space);
    size_t e = j;
    while (digit(at(body, e)) || at(body, e) == '.') ++e;
    if (e > j) return body.substr(j, e - j);
  }
  return std::nullopt;
}

// "st" and digits at i; returns the end or npos.
size_t class_name_end(std::string_view s, size_t i) {
  if (s.substr(i, 2) != "st" || !digit(at(s, i + 2))) return std::string_view::npos;
  return skip(s, i + 2, digit);
}

// ---- Path data tokens -------------------------------------------------------------------

struct Tok {
  char letter;   // a command letter, or 0 for a number
  double value;  // the number
};

bool command_letter(char c) {
  switch (c) {
    case 'M': case 'm': case 'C': case 'c': case 'L': case 'l':
    case 'H': case 'h': case 'V': case 'v': case 'Z': case 'z':
      return true;
    default:
      return false;
  }
}

// Length of the word "nan", "inf" or "infinity" (in any case) at i, or 0.
size_t non_finite_at(std::string_view d, size_t i) {
  for (std::string_view word : {"infinity", "inf", "nan"}) {
    if (d.size() - i < word.size()) continue;
    bool same = true;
    for (size_t k = 0; k < word.size() && same; ++k)
      same = (d[i + k] | 0x20) == word[k];
    if (same) return word.size();
  }
  return 0;
}

std::vector<Tok> tokenize(std::string_view d) {
  std::vector<Tok> toks;
  size_t i = 0;
  while (i < d.size()) {
    if (command_letter(d[i])) {
      toks.push_back({d[i], 0.0});
      ++i;
    } else if (size_t n = number_at(d, i)) {
      toks.push_back({0, to_float(d.substr(i, n))});
      i += n;
    } else if (size_t w = non_finite_at(d, i)) {
      // Kept as a number that is not one, so that the coordinate checks refuse the data
      // instead of skipping its letters and reading the path without the coordinate.
      toks.push_back({0, std::numeric_limits<double>::quiet_NaN()});
      i += w;
    } else {
      ++i;  // white space, commas, plus signs, unsupported letters: skipped
    }
  }
  return toks;
}

int arg_count(char cmd) {
  switch (cmd) {
    case 'M': case 'm': case 'L': case 'l': return 2;
    case 'C': case 'c': return 6;
    case 'H': case 'h': case 'V': case 'v': return 1;
    default: return 0;
  }
}

}  // namespace

std::vector<core::Subpath> read_path_data(std::string_view d) {
  using core::Point;
  using core::Segment;
  std::vector<Tok> toks = tokenize(d);
  std::vector<core::Subpath> subs;
  std::optional<std::vector<Segment>> segs;
  Point start{0.0, 0.0}, cur{0.0, 0.0};
  char cmd = 0;
  size_t i = 0;
  while (i < toks.size()) {
    const Tok& t = toks[i];
    if (t.letter) {
      cmd = t.letter;
      ++i;
      if (cmd == 'Z' || cmd == 'z') {
        if (segs) {
          if (std::abs(cur.x - start.x) > 1e-06 || std::abs(cur.y - start.y) > 1e-06)
            segs->push_back(Segment::line(start));
          subs.push_back({start, std::move(*segs)});
        }
        segs.reset();
        cur = start;
      }
      continue;
    }
    int n = arg_count(cmd);
    if (n == 0)
      throw core::KeyError(cmd ? core::quoted_text(std::string(1, cmd)) : std::string("None"));
    double v[6] = {};
    size_t have = 0;
    for (; have < static_cast<size_t>(n) && i + have < toks.size(); ++have) {
      const Tok& a = toks[i + have];
      if (a.letter)
        throw core::ValueError("could not convert string to float: " +
                               core::quoted_text(std::string(1, a.letter)));
      v[have] = a.value;
    }
    i += have;
    if (have < static_cast<size_t>(n)) throw core::IndexError("list index out of range");
    double x = cur.x, y = cur.y;
    if (cmd == 'M' || cmd == 'm') {
      if (segs) subs.push_back({start, std::move(*segs)});
      cur = cmd == 'M' ? Point{v[0], v[1]} : Point{x + v[0], y + v[1]};
      start = cur;
      segs.emplace();
      cmd = cmd == 'M' ? 'L' : 'l';
      continue;
    }
    if (!segs) {
      start = cur;
      segs.emplace();
    }
    switch (cmd) {
      case 'C':
        segs->push_back(Segment::cubic({v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}));
        cur = {v[4], v[5]};
        break;
      case 'c':
        segs->push_back(Segment::cubic({x + v[0], y + v[1]}, {x + v[2], y + v[3]},
                                       {x + v[4], y + v[5]}));
        cur = {x + v[4], y + v[5]};
        break;
      case 'L': cur = {v[0], v[1]}; break;
      case 'l': cur = {x + v[0], y + v[1]}; break;
      case 'H': cur = {v[0], y}; break;
      case 'h': cur = {x + v[0], y}; break;
      case 'V': cur = {x, v[0]}; break;
      default: cur = {x, y + v[0]}; break;  // 'v'
    }
    if (cmd != 'C' && cmd != 'c') segs->push_back(Segment::line(cur));
  }
  if (segs && !segs->empty()) subs.push_back({start, std::move(*segs)});
  return subs;
}

SvgDocument read_svg(std::string_view text) {
  SvgDocument doc;
  // The artboard: the first viewBox attribute that has the four numbers.
  std::optional<std::array<std::string_view, 4>> vb;
  for (size_t p = text.find("viewBox=\""); p != std::string_view::npos && !vb;
       p = text.find("viewBox=\"", p + 1))
    vb = viewbox_at(text, p);
  if (!vb) throw core::ValueError("no viewBox");
  doc.width = to_float((*vb)[2]);
  doc.height = to_float((*vb)[3]);

  // Class rules ".stN { body }", in document order; a later rule overwrites what it sets.
  std::unordered_map<std::string, std::string> fills;
  std::unordered_map<std::string, double> strokes;
  NextChar close_brace(text, '}');
  for (size_t p = text.find(".st"); p != std::string_view::npos; p = text.find(".st", p)) {
    size_t name_end = class_name_end(text, p + 1);
    size_t brace = name_end == std::string_view::npos ? name_end : skip(text, name_end, space);
    size_t close = std::string_view::npos;
    if (brace != std::string_view::npos && at(text, brace) == '{')
      close = close_brace.from(brace + 1);
    if (close == std::string_view::npos) {
      ++p;
      continue;
    }
    std::string name(text.substr(p + 1, name_end - p - 1));
    std::string_view body = text.substr(brace + 1, close - brace - 1);
    if (auto fill = colour_in(body, "fill:")) {
      fills[name] = *fill;
    } else {
      auto stroke = colour_in(body, "stroke:");
      auto width = stroke_width_in(body);
      if (stroke && width) {
        fills[name] = *stroke;
        strokes[name] = to_float(*width);
      }
    }
    p = close + 1;
  }

  // Path elements <path class="stN" d="...", in document order.
  static constexpr std::string_view kPath = "<path class=\"";
  static constexpr std::string_view kData = "\" d=\"";
  NextChar quote(text, '"');
  for (size_t p = text.find(kPath); p != std::string_view::npos; p = text.find(kPath, p)) {
    size_t name_at = p + kPath.size();
    size_t name_end = class_name_end(text, name_at);
    size_t close = std::string_view::npos;
    if (name_end != std::string_view::npos && text.substr(name_end, kData.size()) == kData)
      close = quote.from(name_end + kData.size());
    if (close == std::string_view::npos) {
      ++p;
      continue;
    }
    std::string cls(text.substr(name_at, name_end - name_at));
    size_t d_at = name_end + kData.size();
    std::vector<core::Subpath> sub = read_path_data(text.substr(d_at, close - d_at));
    auto f = fills.find(cls);
    if (!sub.empty() && f != fills.end()) {
      auto s = strokes.find(cls);
      doc.shapes.emplace_back(f->second, std::move(sub), s == strokes.end() ? 0.0 : s->second);
    }
    p = close + 1;
  }
  return doc;
}

}  // namespace vexel_svg
