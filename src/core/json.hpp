#pragma once
// JSON values are nlohmann::ordered_json: key order is part of every reply and file.
// dumps() writes them the way the original program's JSON module did: ", " and ": " separators
// (or "," and ": " with an indent), floats in their shortest repr ("6.0", "1e-05"), non-ASCII
// characters as \u escapes, NaN / Infinity as bare words.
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

}  // namespace core
