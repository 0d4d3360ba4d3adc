#pragma once
// The phone's own small pages (PIN entry, waiting for approval) and the pieces of a phone
// request that the gate reads: they need no script and post only to their own origin.
#include <string>
#include <string_view>

namespace nimbal_common::phone {

// The security policy of the phone pages: no script, inline style, forms to the same origin.
inline constexpr const char* PHONE_CSP =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'";

inline constexpr const char* NOTE_TAKEN =
    "HP lain sudah dipakai untuk komputer ini. Masukkan PIN, lalu terima di komputer.";
inline constexpr const char* NOTE_LAPSED =
    "Permintaan ditolak atau sudah lewat 2 menit. Masukkan PIN lagi.";

// The attributes written after the device cookie's value: one year, never sent cross-site.
inline constexpr const char* COOKIE_ATTRS = "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict";

namespace detail {

// The page frame around `body`, titled with `product`; a refresh element after the viewport
// when `refresh` is not 0. Ends without a line break.
std::string small_page(const std::string& product, std::string_view body, int refresh = 0);
// The PIN page's body with `note` ("&" then "<" escaped) in its paragraph of class "bad".
std::string pin_body(const std::string& note);
// The waiting page's body.
std::string wait_body();

// The value of cookie `name` in a Cookie header, read leniently (pairs split at ";", blanks
// around them ignored, a quoted value without its quotes). A header that cannot be taken apart
// (a pair without "=", an empty name, a stray quote, control characters) gives "".
std::string cookie_value(std::string_view header, std::string_view name);

}  // namespace detail
}  // namespace nimbal_common::phone
