#pragma once
// UTF-8 text, one character at a time: reading a character (telling bytes that start none
// apart) and writing one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// The character that starts at s[i] (i < s.size()): its code point and byte length. A byte that
// starts no well-formed character (a stray continuation byte, an overlong form, a surrogate, a
// value past U+10FFFF, a cut-off sequence) comes back as code point -1 with length 1.
struct Utf8Char {
  int32_t cp;
  std::size_t len;
};
Utf8Char utf8_at(std::string_view s, std::size_t i);

// Appends the UTF-8 bytes of code point `cp` (0..0x10FFFF) to `out`.
void put_utf8(std::string& out, uint32_t cp);

}  // namespace core
