#pragma once
// The EPS writer: shapes as an Encapsulated PostScript document (EPSF 3.0, DSC 3.0, language
// level 2), and the DOS EPS wrapper that carries it together with a TIFF preview.
//
// Geometry goes through the same command encoder as the SVG document, so both files of one
// conversion agree point for point. One artboard unit is one PostScript point; y is flipped.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "vexel_svg/svg/svgshape.hpp"

namespace vexel_svg {

// Longest path line in characters (a single longer token stands alone on its line).
inline constexpr size_t WRAP = 100;

// The EPS text of `shapes` (paint order) on a `width` x `height` artboard: 7-bit ASCII lines
// joined by line feeds, with a final line feed. `title` and `creator` are made printable ASCII
// (at most 200 characters, "untitled" when empty); the creation date is the local time now.
// Raises core::ValueError for a written shape whose fill is not "#" and six hexadecimal digits;
// number errors as `hundredths`.
std::string build_eps(const std::vector<SvgShape>& shapes, double width, double height,
                      const std::string& title = "", const std::string& creator = "nimbalVector");
// The same with a given creation time (seconds since the epoch, shown in local time).
std::string build_eps_at(const std::vector<SvgShape>& shapes, double width, double height,
                         const std::string& title, const std::string& creator, std::time_t now);

// The DOS EPS file: a 30-byte little-endian header (magic C5 D0 D3 C6, PostScript offset 30 and
// length, no metafile, TIFF offset and length, checksum 0xFFFF), then `ps`, then `tiff`.
// Raises core::OverflowError when a length or offset does not fit 32 bits.
std::string with_preview(std::string_view ps, std::string_view tiff);

namespace detail {
// The colour operands of `fill` ("#RRGGBB"): each channel v / 255 with the fewest decimals
// (2, 3 or 4) that come back within a quarter step: "1 0.502 0".
std::string eps_colour(std::string_view fill);
// A free text made fit for a DSC comment line.
std::string ps_text(std::string_view s);
}  // namespace detail

}  // namespace vexel_svg
