/*
 * Turns a list of command-line words into a JSON record driven by a table of options, and renders
 * the same table as usage and help text. The table has to be filled before parsing, since parsing
 * only reads it. Both public parse calls run one loop that seeds defaults, resolves flag words,
 * converts values and hands the words after a command name to a nested parser, whose record is
 * merged into the outer one. Positionals and required options are settled after that loop. Errors,
 * help and version all leave by throwing Exit, so no partial record is returned.
 */
#include "core/argparse.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "core/errors.hpp"
#include "core/numbers.hpp"

namespace core::argparse {

namespace {

// rfind with position 0 can match only at the start, so the rest of the string is not searched. An
// empty prefix matches.
bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

std::string join(const std::vector<std::string>& v, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
  return out;
}

// Text made only of blanks returns early, because there is no first character to cut from.
std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(b, e - b + 1);
}

// Makes the value placeholder of help texts from a destination: "line-width" becomes "LINE_WIDTH".
// Only ASCII letters change.
std::string upper(std::string s) {
  for (auto& c : s) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c == '-') c = '_';
  }
  return s;
}

// Whole numbers as users type them: optional sign, digits, single underscores between digits.
std::optional<long long> parse_int(const std::string& raw) {
  static const std::regex re("[+-]?[0-9]+(_[0-9]+)*");
  std::string t = trim(raw);
  // After this match the text is a sign and digits with single underscores, so "1_000" passes,
  // while "1__0", "_1" and an empty text do not.
  if (!std::regex_match(t, re)) return std::nullopt;
  std::string digits;
  for (char c : t)
    if (c != '_') digits += c;
  // strtoll signals overflow through errno but never clears it, so an old ERANGE would otherwise
  // refuse a good number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(digits.c_str(), &end, 10);
  if (errno == ERANGE || *end) return std::nullopt;
  return v;
}

// Decimal numbers: plain or exponent notation. Infinity and NaN are refused, since no setting
// of the program means anything with them.
std::optional<double> parse_float(const std::string& raw) {
  // The first branch takes "15", "1.5" and ".5", the second takes "5." with nothing after the
  // point. Underscores may also separate digits of the exponent.
  static const std::regex re("[+-]?(([0-9]+(_[0-9]+)*)?\\.?[0-9]+(_[0-9]+)*|[0-9]+(_[0-9]+)*\\.)"
                             "([eE][+-]?[0-9]+(_[0-9]+)*)?");
  std::string t = trim(raw);
  if (!std::regex_match(t, re)) return std::nullopt;
  std::string clean;
  for (char c : t)
    if (c != '_') clean += c;
  char* end = nullptr;
  double v = std::strtod(clean.c_str(), &end);
  // The pattern admits no "inf" or "nan", but "1e999" matches it and overflows to infinity, which
  // is refused here.
  if (*end || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Greedy word wrap of `text` to `width` columns.
std::vector<std::string> wrap(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string word, line;
  // Reading by >> collapses runs of blanks and line breaks into single spaces. Blank text yields
  // no lines at all, a case format_help tests for.
  while (in >> word) {
    // The 1 counts the joining space: at width 10, "hello" and "world" need 11 and are split. A
    // word longer than the width is kept whole on its own line.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The usable width is two less than the terminal's and at least 20: COLUMNS=100 gives 98,
// COLUMNS=10 gives 20. An unset, non-numeric or non-positive value falls back to 80, hence 78.
size_t text_width() {
  const char* c = std::getenv("COLUMNS");
  long cols = 80;
  if (c && *c) {
    char* end = nullptr;
    long v = std::strtol(c, &end, 10);
    if (!*end && v > 0) cols = v;
  }
  return size_t(std::max(cols - 2, 20L));
}

std::string quoted_list(const std::vector<std::string>& v) {
  std::vector<std::string> q;
  for (auto& s : v) q.push_back(quoted_text(s));
  return join(q, ", ");
}

}  // namespace

// Expects a long flag: the first two characters are dropped without being looked at.
std::string negative_form(const std::string& flag) { return "--no-" + flag.substr(2); }

// Strings come out without quotes; whatever is not null, boolean, number or string goes through
// dumps.
std::string Parser::plain(const Json& v) {
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_float()) return float_text(v.get<double>());
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_string()) return v.get<std::string>();
  return dumps(v);
}

Parser::Parser(std::string prog, std::string description, bool add_help)
    : prog_(std::move(prog)), description_(std::move(description)) {
  // add and format_help rely on these two groups being at index 0 and 1, so they must be created
  // before the first add.
  groups_.push_back({"positional arguments", {}});
  groups_.push_back({"options", {}});
  if (add_help) {
    Option h;
    h.flags = {"-h", "--help"};
    h.dest = "help";
    h.kind = Kind::Help;
    h.help = "show this help message and exit";
    add(std::move(h));
  }
}

Parser& Parser::add(Option opt) {
  // The index the option is about to get. Groups keep indexes because a growing vector may move
  // its elements.
  size_t idx = options_.size();
  // An absent switch or pair then reads false in the record instead of null.
  if (opt.kind == Kind::Switch || opt.kind == Kind::Pair) {
    if (opt.default_value.is_null()) opt.default_value = false;
  }
  // Must be read before the move below, which leaves opt's flags unspecified.
  bool positional = opt.flags.empty();
  options_.push_back(std::move(opt));
  // A positional goes to group 0 only while the default group is current; after add_group it joins
  // the titled group like any option.
  groups_[positional && current_group_ == 1 ? 0 : current_group_].options.push_back(idx);
  return *this;
}

Parser& Parser::add_group(std::string title) {
  groups_.push_back({std::move(title), {}});
  current_group_ = groups_.size() - 1;
  return *this;
}

Parser& Parser::add_command(const std::string& dest, const std::string& name,
                            const std::string& help) {
  // All commands of a parser share one destination, so the latest call decides its name.
  command_dest_ = dest;
  // The child's program name is extended, as in "prog name", so its usage and errors show the
  // command. It is held by pointer, so the returned reference stays valid when more commands are
  // added.
  commands_.push_back({name, help, std::make_unique<Parser>(prog_ + " " + name)});
  return *commands_.back().parser;
}

Parser& Parser::command(const std::string& name) {
  for (auto& c : commands_)
    if (c.name == name) return *c.parser;
  throw KeyError(quoted_text(name));
}

// Entries are applied in the order they were added, so for a repeated destination the last one
// wins.
void Parser::set_default(const std::string& dest, Json value) {
  fixed_.emplace_back(dest, std::move(value));
}

// Never returns, which lets callers use a value right after their failure test.
void Parser::fail(const std::string& text) const {
  throw Exit{2, "", format_usage() + prog_ + ": error: " + text + "\n"};
}

bool Parser::looks_negative_number(const std::string& w) const {
  // Accepts "-3", "-0.5" and "-.5", but not "-3." or "-1e5", which are treated as option words.
  static const std::regex re("^-[0-9]+$|^-[0-9]*\\.[0-9]+$");
  if (!std::regex_match(w, re)) return false;
  // Only when no option of this parser itself looks like a negative number.
  for (auto& o : options_)
    for (auto& f : o.flags)
      if (std::regex_match(f, re)) return false;
  return true;
}

long Parser::find_flag(const std::string& word, bool* negative) const {
  *negative = false;
  // Exact names first.
  for (size_t i = 0; i < options_.size(); ++i) {
    for (auto& f : options_[i].flags) {
      // This pass covers the whole table before any prefix is tried, so "--out" finds its own
      // option even if "--output" is declared earlier.
      if (f == word) return long(i);
      if (options_[i].kind == Kind::Pair && negative_form(f) == word) {
        *negative = true;
        return long(i);
      }
    }
  }
  // Short flags are never abbreviated, and a bare "--" would be a prefix of every long flag.
  if (!starts_with(word, "--") || word.size() < 3) return -1;
  // Then a prefix that names exactly one long option.
  std::vector<std::pair<std::string, std::pair<long, bool>>> hits;
  for (size_t i = 0; i < options_.size(); ++i) {
    for (auto& f : options_[i].flags) {
      if (!starts_with(f, "--")) continue;
      if (starts_with(f, word)) hits.push_back({f, {long(i), false}});
      // The negative form is matched on its own, so "--no-gr" finds the pair "--groups" and
      // reports it as negated.
      if (options_[i].kind == Kind::Pair && starts_with(negative_form(f), word))
        hits.push_back({negative_form(f), {long(i), true}});
    }
  }
  if (hits.size() > 1) {
    std::vector<std::string> names;
    for (auto& h : hits) names.push_back(h.first);
    // fail throws, so past this point there is at most one hit.
    fail("ambiguous option: " + word + " could match " + join(names, ", "));
  }
  if (hits.empty()) return -1;
  *negative = hits[0].second.second;
  return hits[0].second.first;
}

// Builds the left column of a help row. The placeholder is repeated after each flag, as in "-w
// WIDTH, --width WIDTH", while a pair also lists its "--no-" forms.
std::string Parser::invocation(const Option& o) const {
  if (o.flags.empty()) return o.dest;
  std::vector<std::string> forms;
  std::string meta;
  if (o.kind == Kind::Choice) meta = "{" + join(o.choices, ",") + "}";
  else if (o.kind == Kind::Text || o.kind == Kind::Int || o.kind == Kind::Float)
    meta = upper(o.dest);
  for (auto& f : o.flags) forms.push_back(meta.empty() ? f : f + " " + meta);
  if (o.kind == Kind::Pair)
    for (auto& f : o.flags)
      if (starts_with(f, "--")) forms.push_back(negative_form(f));
  return join(forms, ", ");
}

// Only the first flag is shown, in brackets unless required. A pair reads "[--groups |
// --no-groups]" and a repeatable positional "file [file ...]".
std::string Parser::option_usage(const Option& o) const {
  if (o.flags.empty()) return o.one_or_more ? o.dest + " [" + o.dest + " ...]" : o.dest;
  std::string first = o.flags[0], text;
  if (o.kind == Kind::Pair) {
    text = first + " | " + negative_form(first);
  } else if (o.kind == Kind::Choice) {
    text = first + " {" + join(o.choices, ",") + "}";
  } else if (o.kind == Kind::Text || o.kind == Kind::Int || o.kind == Kind::Float) {
    text = first + " " + upper(o.dest);
  } else {
    text = first;
  }
  return o.required ? text : "[" + text + "]";
}

std::string Parser::format_usage() const {
  std::vector<std::string> opt_parts, pos_parts;
  // Options and positionals are split here so that options come first whatever the order of
  // declaration.
  for (auto& o : options_) (o.flags.empty() ? pos_parts : opt_parts).push_back(option_usage(o));
  if (!commands_.empty()) {
    std::vector<std::string> names;
    for (auto& c : commands_) names.push_back(c.name);
    pos_parts.push_back("{" + join(names, ",") + "} ...");
  }
  std::string head = "usage: " + prog_ + " ";
  std::vector<std::string> all = opt_parts;
  all.insert(all.end(), pos_parts.begin(), pos_parts.end());
  std::string one = head + join(all, " ");
  size_t width = text_width();
  if (one.size() <= width) return one + "\n";
  // Too long for one line: options wrapped under the program name, positionals after them.
  std::string indent(head.size(), ' ');
  std::string out;
  auto emit = [&](const std::vector<std::string>& parts, bool first_line) {
    std::string line = first_line ? head : indent;
    bool empty = true;
    for (auto& p : parts) {
      // Testing `empty` lets a part wider than the line stand there alone instead of leaving a
      // blank line before it.
      if (!empty && line.size() + 1 + p.size() > width) {
        out += line + "\n";
        line = indent;
        empty = true;
      }
      line += (empty ? "" : " ") + p;
      empty = false;
    }
    out += line + "\n";
  };
  emit(opt_parts, true);
  // Positionals start on a fresh indented line even if the last option line has room left.
  if (!pos_parts.empty()) emit(pos_parts, false);
  return out;
}

std::string Parser::format_help() const {
  size_t width = text_width();
  // The furthest column where help text may start: 24 at width 78, 4 at width 20. The floor of 4
  // also keeps the unsigned `max_pos - 2` below from wrapping around.
  size_t max_pos = std::min<size_t>(24, std::max<size_t>(width > 20 ? width - 20 : 0, 4));
  // Rows of (invocation, help, extra indent).
  struct Row {
    std::string inv, help;
    size_t indent;
  };
  auto help_of = [](const Option& o) {
    std::string h = o.help;
    const std::string key = "%(default)s";
    for (size_t p; (p = h.find(key)) != std::string::npos;) h.replace(p, key.size(), plain(o.default_value));
    return h;
  };
  std::vector<std::pair<std::string, std::vector<Row>>> sections;
  for (size_t g = 0; g < groups_.size(); ++g) {
    std::vector<Row> rows;
    for (size_t idx : groups_[g].options) rows.push_back({invocation(options_[idx]), help_of(options_[idx]), 2});
    // Commands are listed under the positional heading: one row with all names, then each name
    // indented two further with its help.
    if (g == 0 && !commands_.empty()) {
      std::vector<std::string> names;
      for (auto& c : commands_) names.push_back(c.name);
      rows.push_back({"{" + join(names, ",") + "}", "", 2});
      for (auto& c : commands_) rows.push_back({c.name, c.help, 4});
    }
    if (!rows.empty()) sections.push_back({groups_[g].title, rows});
  }
  size_t longest = 0;
  // Names too long for the limit are not measured, so one long option does not push the help
  // column out for the others.
  for (auto& s : sections)
    for (auto& r : s.second)
      if (r.inv.size() + r.indent <= max_pos - 2) longest = std::max(longest, r.inv.size() + r.indent);
  // If "-h, --help" is the longest row, it takes 10 plus an indent of 2, so help starts at column
  // 14 and has 64 columns at width 78.
  size_t col = std::min(longest + 2, max_pos);
  size_t help_width = std::max<size_t>(width > col ? width - col : 11, 11);

  std::string out = format_usage();
  if (!description_.empty()) out += "\n" + description_ + "\n";
  for (auto& [title, rows] : sections) {
    out += "\n" + title + ":\n";
    for (auto& r : rows) {
      std::string line = std::string(r.indent, ' ') + r.inv;
      auto lines = wrap(r.help, help_width);
      // A row without help prints its name alone; lines[0] below needs at least one line.
      if (lines.empty()) {
        out += line + "\n";
        continue;
      }
      // At least two spaces must separate name and help. With col 14, a 12-character line shares
      // its row with the help, while a 13-character one pushes the help to the next row.
      if (line.size() + 2 <= col) {
        line += std::string(col - line.size(), ' ') + lines[0];
        out += line + "\n";
      } else {
        out += line + "\n" + std::string(col, ' ') + lines[0] + "\n";
      }
      for (size_t i = 1; i < lines.size(); ++i) out += std::string(col, ' ') + lines[i] + "\n";
    }
  }
  return out;
}

// Turns one word into a value of the option's kind. `name` is used only in error texts: the joined
// flags for an option, the destination for a positional.
Json Parser::convert(const Option& o, const std::string& name, const std::string& text) const {
  Json v;
  switch (o.kind) {
    case Kind::Int: {
      auto n = parse_int(text);
      if (!n) fail("argument " + name + ": invalid int value: " + quoted_text(text));
      v = *n;
      break;
    }
    case Kind::Float: {
      auto d = parse_float(text);
      if (!d) fail("argument " + name + ": invalid float value: " + quoted_text(text));
      v = *d;
      break;
    }
    case Kind::Choice: {
      bool ok = false;
      // The comparison is exact, including letter case and blanks.
      for (auto& c : o.choices) ok = ok || c == text;
      if (!ok)
        fail("argument " + name + ": invalid choice: " + quoted_text(text) + " (choose from " +
             quoted_list(o.choices) + ")");
      v = text;
      break;
    }
    default:
      v = text;
  }
  // Runs after conversion, so the check receives a number for Int and Float, not the typed text.
  if (o.check) {
    if (auto err = o.check(v)) fail("argument " + name + ": " + *err);
  }
  return v;
}

// The null pointer makes the parse strict: unknown words are collected and reported together at
// the end.
Json Parser::parse(const std::vector<std::string>& args) const { return parse_impl(args, nullptr); }

Json Parser::parse_known(const std::vector<std::string>& args,
                         std::vector<std::string>& extras) const {
  return parse_impl(args, &extras);
}

Json Parser::parse_impl(const std::vector<std::string>& args,
                        std::vector<std::string>* extras) const {
  Json result = Json::object();
  // Every destination gets a member up front, so callers find it even when the option was not
  // given. Help and version end the parse and need none.
  for (auto& o : options_) {
    if (o.kind == Kind::Help || o.kind == Kind::Version) continue;
    result[o.dest] = o.default_value;
  }
  if (!commands_.empty()) result[command_dest_] = nullptr;
  // Fixed members come after the defaults, which they replace, and before the words, which can
  // still replace them.
  for (auto& [k, v] : fixed_) result[k] = v;

  std::vector<std::string> unknown, positionals;
  // Needed for required options, since the record alone cannot tell a given value from a default.
  std::vector<bool> seen(options_.size(), false);
  bool only_positional = false;
  auto name_of = [&](const Option& o) {
    std::vector<std::string> forms = o.flags;
    if (o.kind == Kind::Pair)
      for (auto& f : o.flags) forms.push_back(negative_form(f));
    return join(forms, "/");
  };
  // Can the word stand as an option's value?
  auto is_value = [&](const std::string& w) {
    // The empty word and a lone "-" count as ordinary values.
    if (w.empty() || w[0] != '-' || w == "-") return true;
    if (looks_negative_number(w)) return true;
    bool neg;
    // A word with a space is taken as a value unless the part before "=" names an option, so
    // "--title=My page" stays an option if "--title" exists.
    if (w.find(' ') != std::string::npos && find_flag(w.substr(0, w.find('=')), &neg) < 0) return true;
    return false;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    bool positional = only_positional || is_value(w);
    // Only the first "--" is swallowed; a second one is an ordinary positional word.
    if (!only_positional && w == "--") {
      only_positional = true;
      continue;
    }
    if (!positional) {
      std::string name = w;
      // Tells "--name=" with an empty value apart from "--name" with none attached.
      std::optional<std::string> explicit_value;
      bool negative = false;
      long idx = -1;
      if (starts_with(w, "--")) {
        // Splits at the first "=", so "--expr=a=b" carries the value "a=b".
        auto eq = w.find('=');
        if (eq != std::string::npos) {
          name = w.substr(0, eq);
          explicit_value = w.substr(eq + 1);
        }
        idx = find_flag(name, &negative);
      } else {
        // The whole word is tried first, so a declared flag wins over reading its tail as an
        // attached value.
        idx = find_flag(w, &negative);
        if (idx < 0 && w.size() > 2) {
          // "-w4": a short option with its value attached.
          long s = find_flag(w.substr(0, 2), &negative);
          if (s >= 0) {
            Kind k = options_[size_t(s)].kind;
            // Flags that take no value are not split, so "-hx" remains unknown rather than asking
            // for help.
            if (k == Kind::Text || k == Kind::Int || k == Kind::Float || k == Kind::Choice) {
              idx = s;
              name = w.substr(0, 2);
              // Both "-w4" and "-w=4" give "4".
              explicit_value = w.substr(w[2] == '=' ? 3 : 2);
            }
          }
        }
      }
      // Only the flag word is set aside. The word after it is judged by itself, since nothing
      // tells whether it was meant as a value.
      if (idx < 0) {
        (extras ? *extras : unknown).push_back(w);
        continue;
      }
      const Option& o = options_[size_t(idx)];
      seen[size_t(idx)] = true;
      switch (o.kind) {
        case Kind::Help:
          // Leaves at once, so missing arguments and unknown words are not reported when help is
          // asked for.
          throw Exit{0, format_help(), ""};
        case Kind::Version:
          throw Exit{0, o.version_text + "\n", ""};
        case Kind::Switch:
        case Kind::Pair:
          if (explicit_value)
            fail("argument " + name_of(o) + ": ignored explicit argument " + quoted_text(*explicit_value));
          // `negative` can be true only for a pair, so a switch always stores true.
          result[o.dest] = !negative;
          break;
        default: {
          std::string text;
          if (explicit_value) {
            text = *explicit_value;
          } else if (i + 1 < args.size() && is_value(args[i + 1]) && args[i + 1] != "--") {
            // Advancing i consumes the value, so the loop does not read it again. A value that
            // looks like an option has to be attached instead, as in "--name=-x".
            text = args[++i];
          } else {
            fail("argument " + name_of(o) + ": expected one argument");
          }
          // A repeated option overwrites its earlier value.
          result[o.dest] = convert(o, name_of(o), text);
        }
      }
      continue;
    }
    if (!commands_.empty()) {
      // The command word: everything after it belongs to the command's parser.
      const Command* cmd = nullptr;
      for (auto& c : commands_)
        if (c.name == w) cmd = &c;
      if (!cmd) {
        std::vector<std::string> names;
        for (auto& c : commands_) names.push_back(c.name);
        fail("argument " + command_dest_ + ": invalid choice: " + quoted_text(w) + " (choose from " +
             quoted_list(names) + ")");
      }
      result[command_dest_] = w;
      std::vector<std::string> rest(args.begin() + long(i) + 1, args.end());
      std::vector<std::string> sub_extras;
      // The child parses leniently so that its unknown words come back here instead of failing
      // under the child's usage. Its other errors, help and version still pass straight through as
      // Exit.
      Json sub = cmd->parser->parse_known(rest, sub_extras);
      // The child's record includes its defaults, so for a shared destination the child's value
      // replaces the one set before the command word.
      for (auto& [k, v] : sub.items()) result[k] = v;
      for (auto& e : sub_extras) (extras ? *extras : unknown).push_back(e);
      // The child has received all the remaining words.
      break;
    }
    positionals.push_back(w);
  }

  // Positionals in declaration order.
  std::vector<std::string> missing;
  size_t next = 0;
  for (auto& o : options_) {
    if (!o.flags.empty()) continue;
    if (next >= positionals.size()) {
      missing.push_back(o.dest);
      continue;
    }
    // Takes every word that is left, so a positional declared after it would be reported missing.
    if (o.one_or_more) {
      Json list = Json::array();
      for (; next < positionals.size(); ++next) list.push_back(convert(o, o.dest, positionals[next]));
      result[o.dest] = list;
    } else {
      result[o.dest] = convert(o, o.dest, positionals[next++]);
    }
  }
  // Words beyond the declared positionals are treated like unknown options.
  for (; next < positionals.size(); ++next) (extras ? *extras : unknown).push_back(positionals[next]);
  // Required options, in declaration order, after the positionals (as the usage lists them).
  std::vector<std::string> missing_all;
  for (size_t i = 0; i < options_.size(); ++i) {
    const Option& o = options_[i];
    if (o.flags.empty()) {
      if (std::find(missing.begin(), missing.end(), o.dest) != missing.end()) missing_all.push_back(o.dest);
    } else if (o.required && !seen[i]) {
      missing_all.push_back(name_of(o));
    }
  }
  // Still null from the seeding above when no command word was met.
  if (!commands_.empty() && result[command_dest_].is_null()) missing_all.push_back(command_dest_);
  // Missing arguments are reported before unknown words, and in a lenient parse too.
  if (!missing_all.empty()) fail("the following arguments are required: " + join(missing_all, ", "));
  // Stays empty in a lenient parse, where such words went to `extras`.
  if (!unknown.empty()) fail("unrecognized arguments: " + join(unknown, " "));
  return result;
}

}  // namespace core::argparse
