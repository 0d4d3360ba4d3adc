#pragma once
// Helpers of the phone link that its other files and its tests use; not for other modules.
#include <filesystem>
#include <memory>
#include <string>

#include "core/json.hpp"

namespace nimbal_common::phone {

// True for a client address of the local network: private and not link-local (loopback counts).
bool _private(const std::string& ip);

// The SVG text of a QR code (level M, quiet zone of 4 modules, smallest version) for `url`:
// one svg element, one path "qr-path"; "" when no code can hold the text.
std::string _qr(const std::string& url);

// SHA-256 of the secret's bytes as 64 lower-case hexadecimal digits. Only this digest of a
// pairing secret is ever kept; the phone holds the secret itself.
std::string _hash(const std::string& secret);

namespace detail {

// The text at `key` of a record, or "" when it is missing or not text.
std::string text_of(const core::Json& rec, const char* key);

// The host name for a product on a computer with this machine id (see NAME).
std::string host_name_for(const std::string& product, const std::string& machine_id);

// The store's device record, or null when the file is missing, unreadable, not UTF-8, begins
// with a byte-order mark, is not a JSON object, or its "device" is not an object whose "hash"
// is text. Nothing is reported.
std::shared_ptr<const core::Json> load_store(const std::filesystem::path& store);

// The store's bytes: {"device": record-or-null} at indent 1, non-ASCII as \u escapes, no final
// line end.
std::string store_text(const core::Json* device);

// The entry with white space (as Unicode defines it) removed at both ends. Bytes that are not
// UTF-8 are kept as they are.
std::string strip_unicode(const std::string& s);

// 32 random bytes in URL-safe Base64 without padding: 43 characters.
std::string new_secret();
// A uniformly drawn number below 1000000 as six digits.
std::string new_pin();

}  // namespace detail
}  // namespace nimbal_common::phone
