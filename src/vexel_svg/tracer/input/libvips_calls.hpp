#pragma once
// What the program asks of libvips. libvips and the hundred shared libraries it pulls in live
// in a module of their own (libnimbal_vips.so, src/vips_module) that is loaded on the first
// call, so a run that reads only plain PNGs never loads them. Every call starts libvips first
// (ensure_vips).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/grid.hpp"

namespace vexel_svg::tracer::detail {

// One of the program's own modules (`file`, e.g. "libnimbal_vips.so"), opened beside the
// executable first, else at `built` (where the build put it; may be null): the handle of the
// first that opens and has `symbol`, or null. Only these two absolute paths are tried, never
// the library search path or the current folder.
void* open_own_module(const std::string& file, const char* built, const char* symbol);

// Size and EXIF orientation (1 when it has none) of the file at `path` through libvips's own
// sniffing, reading only the header; absent when no loader it has takes the file.
struct VipsHeader {
  int width = 0, height = 0, orientation = 1;
};
std::optional<VipsHeader> vips_header(const std::string& path);

// `bytes` decoded by the libvips loader `loader` ("pngload_buffer" and the like) to 8-bit RGBA,
// turned upright by the EXIF orientation when `upright`; absent when the bytes do not decode.
// `check(w, h, bytes_per_pixel)` sees the stored size before any pixel is decoded and may throw
// to refuse the picture (the exception reaches the caller).
std::optional<core::Grid<std::uint8_t>> vips_decode(
    const char* loader, const std::string& bytes, bool upright,
    const std::function<void(long long, long long, long long)>& check);

// libvips's bicubic enlargement by `factor` of the h x w x 4 picture `pre`, pixel centres
// aligned, the edge repeating outside.
core::Grid<std::uint8_t> vips_bicubic(const std::uint8_t* pre, int h, int w, int factor);

// The 3-band picture `rgb` resized to exactly tw x th with libvips's Lanczos-3.
core::Grid<std::uint8_t> vips_thumbnail(const core::Grid<std::uint8_t>& rgb, int tw, int th);

// The 8-bit picture `px` (1 to 4 bands) saved as a PNG file by libvips.
void vips_pngsave(const core::Grid<std::uint8_t>& px, const std::string& path);

}  // namespace vexel_svg::tracer::detail
