#pragma once
// Names for phones and the form in which pairing secrets are kept.
#include <string>

namespace nimbal_common::phone {

// A short label for people from a request's User-Agent: the first system marker found
// ("iPhone", "iPad", "Android", "Macintosh" -> "Mac", "Windows", "Linux"; else "HP"), " · ",
// the first browser marker found (Samsung Internet, Edge, Opera, Firefox, Chrome, Safari; else
// "browser"). Markers are case-sensitive substrings; no text of `ua` itself reaches the label.
std::string device_label(const std::string& ua);

// SHA-256 of the secret's bytes as 64 lower-case hexadecimal digits. Only this digest of a
// pairing secret is ever kept; the phone holds the secret itself.
std::string _hash(const std::string& secret);

}  // namespace nimbal_common::phone
