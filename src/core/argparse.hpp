#pragma once
// A small table-driven command-line parser.
//
// It behaves the way users of the program know from its earlier releases:
//  - errors print the usage of the parser concerned and one line "<prog>: error: <text>" on
//    standard error and end with exit code 2; -h / --help prints the help and ends with 0;
//    a version option prints its line on standard output and ends with 0;
//  - on/off pairs (--groups / --no-groups) share one destination and the last one given wins;
//  - long options may be abbreviated to any prefix that names exactly one option of the parser
//    (an exact name always wins); "--name=value" is accepted for options that take a value,
//    and a short option takes its value attached ("-w4") or as the next word;
//  - a word that looks like a negative number ("-3", "-0.5") is a value, not an option;
//  - "--" ends the options: every later word is positional;
//  - the first positional of a parser with commands picks the command, and every later word
//    belongs to that command's own parser;
//  - a lenient parse (parse_known) sets aside every word that the parser does not know.
//
// The parser never ends the process itself: it throws Exit with the exit code and the texts for
// standard output and standard error, and the program's entry prints them and returns the code.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace core::argparse {

// How an option reads its words.
enum class Kind {
  Text,      // one value, kept as typed
  Int,       // one value, a whole number
  Float,     // one value, a finite decimal number
  Choice,    // one value, one of `choices`, kept as text
  Switch,    // no value: sets the destination true
  Pair,      // no value: the option's own name sets true, its "--no-" form sets false
  Help,      // prints the help and exits 0
  Version,   // prints `version_text` on standard output and exits 0
};

struct Option {
  std::vector<std::string> flags;  // "-o", "--output"; empty for a positional argument
  std::string dest;                // member name in the parsed record
  Kind kind = Kind::Text;
  Json default_value;              // null: the member is none when the option is absent
  bool required = false;           // options only; positionals are always required
  std::vector<std::string> choices;
  std::string help;                // "%(default)s" stands for the default in its plain form
  bool one_or_more = false;        // positionals: one or more words (else exactly one)
  std::string version_text;        // Kind::Version
  // Extra check of a parsed value (Int/Float/Text); returns an error text or nothing.
  std::function<std::optional<std::string>(const Json&)> check;
};

// Ends a parse: the code to exit with and what to print where.
struct Exit {
  int code = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

class Parser {
 public:
  explicit Parser(std::string prog, std::string description = "", bool add_help = true);
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Adds an option to the parser's current group (the default groups until add_group).
  Parser& add(Option opt);
  // Starts a titled group; later options go into it.
  Parser& add_group(std::string title);
  // Commands: the first positional picks one, stored under `dest`; one must be given.
  Parser& add_command(const std::string& dest_of_command, const std::string& name,
                      const std::string& help);
  Parser& command(const std::string& name);
  // Fixed members set when this parser is used (a command's handler name, for example).
  void set_default(const std::string& dest, Json value);

  // Parses the words (without the program name). Throws Exit on an error, help or version.
  Json parse(const std::vector<std::string>& args) const;
  // Lenient parse: unknown words go to `extras`, in order; errors of known options still throw.
  Json parse_known(const std::vector<std::string>& args, std::vector<std::string>& extras) const;

  std::string format_usage() const;
  std::string format_help() const;
  const std::string& prog() const { return prog_; }

  // The plain text form of a value as help texts show it: True / False, 6.0, 25, icon, None.
  static std::string plain(const Json& v);

 private:
  struct Group {
    std::string title;
    std::vector<size_t> options;
  };
  struct Command {
    std::string name, help;
    std::unique_ptr<Parser> parser;
  };

  Json parse_impl(const std::vector<std::string>& args, std::vector<std::string>* extras) const;
  [[noreturn]] void fail(const std::string& text) const;
  // Index of the option for a flag word (exact or unique prefix); -1 when unknown.
  long find_flag(const std::string& word, bool* negative) const;
  bool looks_negative_number(const std::string& w) const;
  Json convert(const Option& o, const std::string& flagname, const std::string& text) const;
  std::string option_usage(const Option& o) const;
  std::string invocation(const Option& o) const;

  std::string prog_, description_;
  std::vector<Option> options_;
  std::vector<Group> groups_;  // [0] positional arguments, [1] options, then titled groups
  size_t current_group_ = 1;
  std::string command_dest_;
  std::vector<Command> commands_;
  std::vector<std::pair<std::string, Json>> fixed_;
};

// The "--no-" form of a long option name: "--groups" -> "--no-groups".
std::string negative_form(const std::string& flag);

}  // namespace core::argparse
