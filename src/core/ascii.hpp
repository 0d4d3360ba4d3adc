#pragma once
// ASCII letter case: file names and colour texts are compared without regard to the case of
// A-Z only; every other byte (UTF-8 sequences included) stays as it is.
#include <string>

namespace core {

inline std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

inline std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

}  // namespace core
