#pragma once
// JSON values are nlohmann::ordered_json: key order is part of every reply and file.
// dumps() writes them in the one text form every stored file and reply uses: ", " and ": "
// separators (or "," and ": " with an indent), floats as float_text writes them ("6.0", "1e-05"),
// non-ASCII characters as \u escapes, NaN / Infinity as bare words.
#include <nlohmann/json.hpp>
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

// A request value as a floating-point number, the way the page's numbers have always been read:
// numbers as they are, true and false as 1.0 and 0.0, texts in decimal form (blanks around
// them, "_" between digits, "inf", "infinity" and "nan" in any case allowed). Other texts
// raise ValueError "could not convert string to float: '<text>'"; null, lists and maps raise
// TypeError "float() argument must be a string or a real number, not 'NoneType'" ('list',
// 'dict'). The result may be infinite or NaN: callers that need a finite value check it.
double as_double(const Json& v);

}  // namespace core
