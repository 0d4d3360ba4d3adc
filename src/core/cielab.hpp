#pragma once
// sRGB to CIE 1976 L*a*b* (D65): the one colour conversion of the program, in the precision of
// its caller (the tracer measures in 32-bit floats, the preset chooser in 64-bit ones). All
// arithmetic is done in T, with the four-decimal sRGB-to-XYZ matrix, the white point
// (0.95047, 1.0, 1.08883) and the rounded constants 0.008856 and 7.787 (not (6/29)^3 and
// (29/6)^2/3): every colour threshold was tuned against these values. Hence white is
// (100, ~+0.005, ~-0.010), not neutral.
#include <array>
#include <cmath>

namespace core {

// The constants are written once as decimals and converted to T; in 32-bit floats each is the
// float the decimal itself names.
static_assert(float(0.04045) == 0.04045f && float(0.055) == 0.055f && float(1.055) == 1.055f &&
              float(2.4) == 2.4f && float(12.92) == 12.92f);
static_assert(float(0.008856) == 0.008856f && float(7.787) == 7.787f &&
              float(16.0 / 116.0) == 0.13793103448275862f);
static_assert(float(0.4124) == 0.4124f && float(0.3576) == 0.3576f && float(0.1805) == 0.1805f &&
              float(0.2126) == 0.2126f && float(0.7152) == 0.7152f && float(0.0722) == 0.0722f &&
              float(0.0193) == 0.0193f && float(0.1192) == 0.1192f && float(0.9505) == 0.9505f);
static_assert(float(0.95047) == 0.95047f && float(1.08883) == 1.08883f);

// The sRGB transfer curve undone: linear light from a 0..1 channel. Values below 0 stay on the
// linear branch and values above 1 follow the power branch; nothing is clipped.
template <class T>
inline T srgb_to_linear(T c) {
  return c > T(0.04045) ? std::pow((c + T(0.055)) / T(1.055), T(2.4)) : c / T(12.92);
}

// CIELAB companding of one XYZ channel divided by its white.
template <class T>
inline T lab_companding(T t) {
  return t > T(0.008856) ? std::cbrt(t) : T(7.787) * t + T(16.0 / 116.0);
}

// (L*, a*, b*) from the three linear channels.
template <class T>
inline std::array<T, 3> lab_from_linear(T R, T G, T B) {
  const T X = (T(0.4124) * R + T(0.3576) * G + T(0.1805) * B) / T(0.95047);
  const T Y = (T(0.2126) * R + T(0.7152) * G + T(0.0722) * B) / T(1.0);
  const T Z = (T(0.0193) * R + T(0.1192) * G + T(0.9505) * B) / T(1.08883);
  const T fx = lab_companding(X), fy = lab_companding(Y), fz = lab_companding(Z);
  return {T(116.0) * fy - T(16.0), T(500.0) * (fx - fy), T(200.0) * (fy - fz)};
}

// (L*, a*, b*) of one sRGB colour on the 0..255 scale (not clipped).
template <class T>
inline std::array<T, 3> lab_from_srgb(T r, T g, T b) {
  return lab_from_linear(srgb_to_linear(r / T(255.0)), srgb_to_linear(g / T(255.0)),
                         srgb_to_linear(b / T(255.0)));
}

}  // namespace core
