#pragma once
// Number helpers with the semantics the conversion relies on: round half to even, floored
// modulo and division, checked casts, and the float text the program writes ("6.0", "1e-05").
#include <cmath>
#include <cstdint>
#include <string>

namespace core {

// Round half to even (banker's rounding), as every "nearest integer" of the pipeline does.
inline double rhe(double v) { return std::nearbyint(v); }

// Floored modulo: the result has the sign of the divisor.
inline double pmod(double a, double b) {
  double r = std::fmod(a, b);
  if (r != 0.0 && ((r < 0.0) != (b < 0.0))) r += b;
  return r;
}
inline long long pmod(long long a, long long b) {
  long long r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}
inline long long floordiv(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
inline double floordiv(double a, double b) { return std::floor(a / b); }

// Truncating double -> integer casts that raise ValueError (NaN) or OverflowError (out of range)
// instead of undefined behaviour.
int64_t to_int64(double v);
int to_int(double v);
// Half-to-even rounding to an int, checked.
inline int rhe_int(double v) { return to_int(rhe(v)); }

// The float text of stored files and messages: the shortest decimal that reads back as the
// same double, ".0" on integral values ("6.0", "-0.0"), exponent form with at least two
// exponent digits below 1e-4 and from 1e16 ("1e-05", "1e+16"), "inf", "-inf", "nan".
std::string float_text(double v);

// v rounded to `n` decimals (n >= 0): the n-decimal number nearest to the exact binary value
// of v, an exact tie going to the even digit, read back as the nearest double (2.675 -> 2.67,
// because its double lies below the tie; 0.125 -> 0.12). Infinities, NaN and values with more
// than 323 decimals come back unchanged.
double round_n(double v, int n);

// Shortest decimal text of v after rounding to hundredths (half to even on v * 100):
// "12", "-0.5", "3.14"; never "-0".
std::string coord(double v);
// Shortest round-trip decimal text of a double with no forced ".0" ("12", "0.125").
std::string shortest(double v);

}  // namespace core
