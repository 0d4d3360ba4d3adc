#pragma once
// JSON values are nlohmann::ordered_json: key order is part of every reply and file.
// dumps() writes them in the one text form every stored file and reply uses: ", " and ": "
// separators (or "," and ": " with an indent), floats as float_text writes them ("6.0", "1e-05"),
// non-ASCII characters as \u escapes, NaN / Infinity as bare words.
#include <nlohmann/json.hpp>
#include <string>

namespace core {

using Json = nlohmann::ordered_json;

// indent < 0: one line. indent >= 0: pretty form with that many spaces per level.
std::string dumps(const Json& j, int indent = -1, bool ensure_ascii = true);

// Truth of a value as requests and settings mean it: false for null, false, the number 0, an
// empty text, an empty array and an empty object; true for everything else.
bool truthy(const Json& v);

// Parses JSON text; throws ValueError on malformed input.
Json loads(const std::string& text);

// A request value as a floating-point number, the way the page's numbers have always been read:
// numbers as they are, true and false as 1.0 and 0.0, texts in decimal form (blanks around
// them, "_" between digits, "inf", "infinity" and "nan" in any case allowed). Other texts
// raise ValueError "could not convert string to float: '<text>'"; null, lists and maps raise
// TypeError "float() argument must be a string or a real number, not 'NoneType'" ('list',
// 'dict'). The result may be infinite or NaN: callers that need a finite value check it.
double as_double(const Json& v);

}  // namespace core
