#pragma once
// Module-private: the JSON reading of request bodies (BaseHandler::json_body), apart so that
// its decoding rules can be tested on their own.
#include <span>
#include <string_view>

#include "core/json.hpp"

namespace nimbal_common::localserver::detail {

// Deepest nesting of arrays and objects a body may have: the same as for every JSON text read.
inline constexpr int MAX_JSON_DEPTH = core::MAX_JSON_DEPTH;

// `bytes` in UTF-8 (optionally with a byte-order mark), UTF-16 or UTF-32 (with or without a
// mark, told apart by the zero bytes of the first characters), parsed as JSON. A duplicate key
// keeps its first place and takes the last value. Anything that is not valid JSON text of an
// object (bad encoding, NaN or Infinity, nesting deeper than MAX_JSON_DEPTH, an array or other
// top value): an empty object. `caps` apply to the members of that object as core::loads
// applies them.
core::Json parse_json_object(std::string_view bytes, std::span<const core::JsonCap> caps = {});

}  // namespace nimbal_common::localserver::detail
