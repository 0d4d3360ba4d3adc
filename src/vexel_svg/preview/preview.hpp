#pragma once
// Raster previews of finished shapes: the JPEG picture written beside an SVG result and the
// TIFF picture inside an EPS file, painted by an anti-aliased scanline rasteriser of our own.
//
// Frame: output pixels, x to the right, y downward, origin at the picture's top-left corner;
// the pixel in row r, column c covers the square (c, r) .. (c + 1, r + 1). Output pixels are
// artboard units times `scale`.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/grid.hpp"
#include "vexel_svg/svg/svgshape.hpp"

namespace vexel_svg::preview {

inline constexpr int BAND = 64;             // picture rows per coverage pass
inline constexpr double PREVIEW_MP = 16.0;  // megapixels of the JPEG preview
inline constexpr int MAX_SIDE = 8000;       // longest side of the JPEG preview
inline constexpr double EPS_PREVIEW_MP = 1.0;   // megapixels of the EPS file's TIFF preview
inline constexpr int EPS_PREVIEW_SIDE = 16384;  // longest side of the TIFF preview
inline constexpr int QUALITY = 95;              // JPEG quality

// An 8-bit RGB picture: height x width x 3 (red, green, blue), top row first.
using Picture = core::Grid<uint8_t>;
using Rgb = std::array<uint8_t, 3>;

// Paints `shapes` (paint order, later on top) over `background` into a picture of
// max(1, round(width * scale)) x max(1, round(height * scale)) pixels (round half to even).
// Filled shapes with several drawing subpaths are painted even-odd, all others (a single ring,
// every stroke) nonzero; each shape's colour is blended into the stored 8-bit values by its
// coverage. `band` is the number of rows rasterised per pass; the picture does not depend on it.
// Raises core::ValueError for a non-finite artboard or a scale that is not finite and above 0,
// or a fill that is not "#" and six hexadecimal digits; std::bad_alloc when the picture cannot
// be held; the errors of the path command encoder.
Picture render(const std::vector<SvgShape>& shapes, double width, double height, double scale,
               Rgb background = {255, 255, 255}, int band = BAND);

// The scale (pixels per artboard unit) at which the picture holds `mp` megapixels, or at
// which its longer side is `max_side` pixels when that is smaller. Raises core::ValueError
// unless width and height are finite and above 0.
double preview_scale(double width, double height, double mp = PREVIEW_MP,
                     int max_side = MAX_SIDE);

// The picture as a baseline JPEG file: `quality`, 4:4:4, optimised Huffman tables, JFIF
// density 300 dpi, and the sRGB profile embedded when it can be made.
// Raises core::RuntimeError when the encoder fails.
std::string jpeg_bytes(const Picture& img, int quality = QUALITY);
// The picture as an uncompressed RGB TIFF file at 72 dpi. Raises core::RuntimeError when the
// encoder fails.
std::string tiff_bytes(const Picture& img);

}  // namespace vexel_svg::preview
