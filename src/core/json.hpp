#pragma once
// JSON values are nlohmann::ordered_json: key order is part of every reply and file.
// dumps() writes them in the one text form every stored file and reply uses: ", " and ": "
// separators (or "," and ": " with an indent), floats as float_text writes them ("6.0", "1e-05"),
// non-ASCII characters as \u escapes, NaN / Infinity as bare words.
#include <nlohmann/json.hpp>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace core {

using Json = nlohmann::ordered_json;

// indent < 0: one line. indent >= 0: pretty form with that many spaces per level.
std::string dumps(const Json& j, int indent = -1, bool ensure_ascii = true);

// Truth of a value as requests and settings mean it: false for null, false, the number 0, an
// empty text, an empty array and an empty object; true for everything else.
bool truthy(const Json& v);

// Deepest nesting of arrays and objects that JSON text read by the program may have: every
// stored file and request body stays far below it, and deeper text would cost stack in every
// later copy of the value.
inline constexpr int MAX_JSON_DEPTH = 64;

// Parses JSON text in time proportional to its size, however many keys its objects hold; a key
// given twice keeps its first place and takes the last value. Throws ValueError on malformed
// input and on nesting deeper than MAX_JSON_DEPTH.
Json loads(std::string_view text);

// A cap on the entries of one member of the top object, applied while the text is read, so that
// a request far over a count limit costs neither the time nor the memory of building all of it.
// Entries are an object's members or an array's elements; only those whose value is a text are
// counted (an object's key given twice counts once, by its last value). Every value of the key
// is capped, a repeated one afresh; nothing is capped when the top value is no object.
struct JsonCap {
  enum class Over {
    // Reading ends at the text that takes the count past `most`: the value is what was read up
    // to it (the top object's members before, this member with most + 1 texts), whatever the
    // rest of the text holds, so that a caller's own check of the limit refuses it.
    stop,
    // An array keeps every element up to its `most`-th text and leaves all later ones out,
    // nested ones too (still within MAX_JSON_DEPTH); reading goes on. No effect on an object.
    keep_first,
  };
  std::string_view key;
  std::size_t most = 0;
  Over over = Over::stop;
};

// loads with caps on members of the top object (see JsonCap); without caps the same as loads.
Json loads(std::string_view text, std::span<const JsonCap> caps);

// A request value as a floating-point number, the way the page's numbers have always been read:
// numbers as they are, true and false as 1.0 and 0.0, texts in decimal form (blanks around
// them, "_" between digits, "inf", "infinity" and "nan" in any case allowed). Other texts
// raise ValueError "could not convert string to float: '<text>'"; null, lists and maps raise
// TypeError "float() argument must be a string or a real number, not 'NoneType'" ('list',
// 'dict'). The result may be infinite or NaN: callers that need a finite value check it.
double as_double(const Json& v);

}  // namespace core
