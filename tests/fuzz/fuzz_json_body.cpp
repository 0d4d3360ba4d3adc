// Request bodies read as JSON on hostile bytes: the local server's body reading always gives an
// object (an empty one for anything that is not the text of a JSON object within the nesting
// limit) and never throws; the object it gives can be copied and written out again (both
// recurse once per level, so the nesting limit is what keeps them off the end of the stack).
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "core/json.hpp"
#include "nimbal_common/localserver/json_body.hpp"

namespace {

int depth(const core::Json& j) {
  int d = 0;
  if (j.is_structured())
    for (const auto& v : j) d = std::max(d, depth(v));
  return d + (j.is_structured() ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ls = nimbal_common::localserver::detail;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  core::Json j;
  try {
    j = ls::parse_json_object(bytes);
  } catch (...) {
    fuzzing::fail("the body reading threw");
  }
  FUZZ_CHECK(j.is_object(), "the body reading gave something other than an object");
  FUZZ_CHECK(depth(j) <= ls::MAX_JSON_DEPTH, "the body reading kept nesting beyond the limit");
  const core::Json copy = j;
  FUZZ_CHECK(copy == j, "a copy of the body differs");
  try {
    (void)core::dumps(j);
  } catch (const std::exception& e) {
    fuzzing::fail(std::string("the body read cannot be written out: ") + e.what());
  }
  return 0;
}
