/*
 * Turns a User-Agent into a display label and a secret into its hexadecimal digest, keeping no
 * state between calls. The gate passes the label to PhoneLink::try_pin, which stores it beside the
 * digest in the device record or the pending request.
 */
#include "nimbal_common/phone/labels.hpp"

#include <sodium.h>
#include <utility>

#include "nimbal_common/phone/detail.hpp"

namespace nimbal_common::phone {

namespace {


// Order matters: the first marker found wins, so the more specific ones stand first (an
// Android User-Agent also names Linux; Chrome's also names Safari).
constexpr std::pair<const char*, const char*> SYSTEMS[] = {
    {"iPhone", "iPhone"}, {"iPad", "iPad"},       {"Android", "Android"},
    {"Macintosh", "Mac"}, {"Windows", "Windows"}, {"Linux", "Linux"}};
constexpr std::pair<const char*, const char*> BROWSERS[] = {
    {"SamsungBrowser", "Samsung Internet"}, {"EdgA", "Edge"},       {"Edg/", "Edge"},
    {"OPR/", "Opera"},                      {"FxiOS", "Firefox"},   {"Firefox/", "Firefox"},
    {"CriOS", "Chrome"},                    {"Chrome/", "Chrome"},  {"Safari/", "Safari"}};

template <size_t N>
std::string first_marker(const std::string& ua, const std::pair<const char*, const char*> (&t)[N],
                         const char* fallback) {
  // Table order decides, not position in the text: "Chrome/120.0 Safari/537.36 Edg/120.0" gives
  // "Edge", as "Edg/" is tried before the others.
  for (const auto& [marker, label] : t)
    if (ua.find(marker) != std::string::npos) return label;
  return fallback;
}

}  // namespace

std::string device_label(const std::string& ua) {
  // The escapes are the UTF-8 bytes of a middle dot. An empty User-Agent gives the two fallbacks,
  // "HP" and "browser".
  return first_marker(ua, SYSTEMS, "HP") + " \xC2\xB7 " + first_marker(ua, BROWSERS, "browser");
}

std::string _hash(const std::string& secret) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(secret.data()),
                     secret.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (unsigned char b : digest) {
    // High half first: byte 0xAF becomes "af". Stored digests are compared as text, so another
    // order or letter case would unpair the saved phone.
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace nimbal_common::phone
