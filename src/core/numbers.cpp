#include "core/numbers.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/errors.hpp"

namespace core {

int64_t to_int64(double v) {
  if (std::isnan(v)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(v)) throw OverflowError("cannot convert float infinity to integer");
  double t = std::trunc(v);
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0)
    throw OverflowError("float too large to convert to integer");
  return static_cast<int64_t>(t);
}

int to_int(double v) {
  int64_t i = to_int64(v);
  if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
    throw OverflowError("integer out of range");
  return static_cast<int>(i);
}

std::string shortest(double v) {
  if (v == 0.0) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string float_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
  // The shortest round-trip digits first, then laid out in positional or exponent form.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, r.ptr);  // d[.ddd]e[+-]XX
  bool neg = s[0] == '-';
  if (neg) s.erase(0, 1);
  auto epos = s.find('e');
  std::string mant = s.substr(0, epos);
  int exp = std::stoi(s.substr(epos + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  std::string out;
  if (exp < -4 || exp >= 16) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out.append(".").append(digits, 1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += eb;
  } else if (exp < 0) {
    out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else {
    int intlen = exp + 1;
    if (static_cast<int>(digits.size()) <= intlen) {
      out = digits + std::string(static_cast<size_t>(intlen - digits.size()), '0') + ".0";
    } else {
      out = digits.substr(0, intlen) + "." + digits.substr(intlen);
    }
  }
  return neg ? "-" + out : out;
}

double round_n(double v, int n) {
  if (n < 0) throw ValueError("round_n needs a non-negative number of decimals");
  // Past 323 decimals (below the smallest normal double) v is kept as it is.
  if (!std::isfinite(v) || n > 323) return v;
  // The C library prints the exact binary value correctly rounded (ties to even), which is
  // the decimal rounding wanted; reading it back gives the nearest double.
  const int len = std::snprintf(nullptr, 0, "%.*f", n, v);
  std::string text(static_cast<std::size_t>(len) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%.*f", n, v);
  return std::strtod(text.c_str(), nullptr);
}

std::string coord(double v) {
  double r = rhe(v * 100.0) / 100.0;
  if (r == 0.0) return "0";
  return shortest(r);
}

}  // namespace core
