/*
 * Turns the raw bytes of a request body into a JSON object, giving an empty object when that
 * fails. The bytes first become UTF-8 text: to_utf8 picks the encoding, and from_utf16 or
 * from_utf32 rebuild the code points and refuse broken ones. The text then goes to core::loads
 * together with the caps. A caller can't tell a refused body from a literal {}.
 */
#include "nimbal_common/localserver/json_body.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "core/utf8.hpp"

namespace nimbal_common::localserver::detail {

namespace {

using core::put_utf8;

uint32_t unit(std::string_view b, size_t i, int width, bool big) {
  uint32_t v = 0;
  for (int k = 0; k < width; ++k) {
    // The cast to unsigned char stops bytes from 0x80 up being sign-extended into the higher bits.
    uint32_t byte = static_cast<unsigned char>(b[i + k]);
    v |= big ? byte << (8 * (width - 1 - k)) : byte << (8 * k);
  }
  return v;
}

std::optional<std::string> from_utf16(std::string_view b, bool big) {
  if (b.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < b.size(); i += 2) {
    uint32_t u = unit(b, i, 2, big);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 4 > b.size()) return std::nullopt;
      uint32_t lo = unit(b, i + 2, 2, big);
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      // Each half of the pair carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    put_utf8(out, u);
  }
  return out;
}

std::optional<std::string> from_utf32(std::string_view b, bool big) {
  if (b.size() % 4) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < b.size(); i += 4) {
    uint32_t u = unit(b, i, 4, big);
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return std::nullopt;
    put_utf8(out, u);
  }
  return out;
}

// The body as UTF-8 text: a byte-order mark decides, else the pattern of zero bytes at the
// start (JSON text begins with an ASCII character).
std::optional<std::string> to_utf8(std::string_view b) {
  auto starts = [&](std::string_view p) { return b.substr(0, p.size()) == p; };
  using namespace std::string_view_literals;
  if (starts("\x00\x00\xFE\xFF"sv)) return from_utf32(b.substr(4), true);
  // Must come before the UTF-16 test, since this mark also begins with FF FE.
  if (starts("\xFF\xFE\x00\x00"sv)) return from_utf32(b.substr(4), false);
  if (starts("\xFE\xFF"sv)) return from_utf16(b.substr(2), true);
  if (starts("\xFF\xFE"sv)) return from_utf16(b.substr(2), false);
  if (starts("\xEF\xBB\xBF"sv)) return std::string(b.substr(3));
  if (b.size() >= 4) {
    if (!b[0]) return b[1] ? from_utf16(b, true) : from_utf32(b, true);
    // 7B 00 22 00 is read as UTF-16, 7B 00 00 00 as UTF-32, both little-endian.
    if (!b[1]) return (b[2] || b[3]) ? from_utf16(b, false) : from_utf32(b, false);
  } else if (b.size() == 2) {
    if (!b[0]) return from_utf16(b, true);
    if (!b[1]) return from_utf16(b, false);
  }
  return std::string(b);
}

}  // namespace

core::Json parse_json_object(std::string_view bytes, std::span<const core::JsonCap> caps) {
  auto text = to_utf8(bytes);
  if (!text) return core::Json::object();
  core::Json j;
  try {
    j = core::loads(*text, caps);
  } catch (const std::exception&) {
    return core::Json::object();
  }
  if (!j.is_object()) return core::Json::object();
  return j;
}

}  // namespace nimbal_common::localserver::detail
