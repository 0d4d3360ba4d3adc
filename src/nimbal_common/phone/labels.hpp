#pragma once
// Names for phones.
#include <string>

namespace nimbal_common::phone {

// A short label for people from a request's User-Agent: the first system marker found
// ("iPhone", "iPad", "Android", "Macintosh" -> "Mac", "Windows", "Linux"; else "HP"), " · ",
// the first browser marker found (Samsung Internet, Edge, Opera, Firefox, Chrome, Safari; else
// "browser"). Markers are case-sensitive substrings; no text of `ua` itself reaches the label.
std::string device_label(const std::string& ua);

}  // namespace nimbal_common::phone
