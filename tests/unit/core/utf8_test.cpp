/*
 * Decodes the character at the start of each byte string, checks its code point and length, and
 * encodes the valid ones back to the same bytes.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Utf8, ReadsCharactersAndRefusesMalformedBytes) {
  struct Case {
    std::string bytes;
    int32_t cp;
    std::size_t len;
  };
  // Malformed input gives -1 with length 1, even when several bytes are involved, as in the
  // three-byte surrogate.
  const std::vector<Case> cases = {
      {"a", 'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x80\xA8", 0x2028, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\x80", -1, 1},              // a continuation byte alone
      {"\xC0\xAF", -1, 1},          // overlong '/'
      {"\xE0\x80\xAF", -1, 1},      // overlong, three bytes
      {"\xED\xA0\x80", -1, 1},      // a surrogate
      {"\xF4\x90\x80\x80", -1, 1},  // past U+10FFFF
      {"\xE2\x80", -1, 1},          // cut off
      {"\xC3(", -1, 1},             // no continuation
      {"\xFF", -1, 1},
  };
  for (const Case& c : cases) {
    const core::Utf8Char ch = core::utf8_at(c.bytes, 0);
    EXPECT_EQ(ch.cp, c.cp) << c.bytes;
    EXPECT_EQ(ch.len, c.len) << c.bytes;
    // Only decoded characters make the round trip; -1 is no code point to encode.
    if (c.cp >= 0) {
      std::string back;
      core::put_utf8(back, static_cast<uint32_t>(c.cp));
      EXPECT_EQ(back, c.bytes);
    }
  }
}

}  // namespace
