#pragma once
// The computer's own page for the phone link: how to connect a phone (address, PIN, QR codes),
// the phone waiting for approval, the paired phone and the start error, with every phone action
// as a one-button form. No script: it reloads itself every 3 seconds and its forms post to
// "/demo-act" on its own origin.
#include <string>

#include "core/json.hpp"
#include "nimbal_common/phone/link.hpp"

namespace nimbal_common::phone {

// The page (UTF-8) for `link`'s status taken once, with `token` in its forms and its link back
// to the application. Texts from outside (product, token, address, PIN, error, phone labels,
// backup names) are escaped; QR markup and the page's own labels are inserted as they are.
std::string computer_page(PhoneLink& link, const std::string& token);

namespace detail {
// The page for a status record (as PhoneLink::status gives it) and a product name.
std::string computer_page_for(const core::Json& status, const std::string& product,
                              const std::string& token);
// "&" -> "&amp;", then "<" -> "&lt;", then '"' -> "&quot;"; ">" and "'" stay.
std::string esc(const std::string& s);
}  // namespace detail

}  // namespace nimbal_common::phone
