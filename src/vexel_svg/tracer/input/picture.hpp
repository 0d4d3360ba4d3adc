#pragma once
// Loading a picture file into the array the whole trace works on.
//
// Six kinds are accepted, recognised by their first bytes whatever the file name says: PNG,
// JPEG, WEBP, TIFF and GIF (decoded by libvips, only its trusted loaders, failing on any damaged
// data) and BMP (decoded by OpenCV's own BMP reader). Anything else, or a file whose data does
// not decode, is "not a picture".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/errors.hpp"
#include "core/grid.hpp"

namespace vexel_svg::tracer {

// Not enough memory for a picture; renders as "MemoryError: <text>" (a bare std::bad_alloc
// renders as "MemoryError").
class MemoryError : public core::Error {
 public:
  explicit MemoryError(const std::string& what) : core::Error(what) {}
  const char* type_name() const noexcept override { return "MemoryError"; }
  core::ErrorKind kind() const noexcept override { return core::ErrorKind::out_of_memory; }
};

// The picture at `path` as h x w x 4 floats holding whole numbers 0..255: red, green, blue and
// straight alpha (255 where the picture has no transparency), rows from the top, turned upright
// by its EXIF orientation (2..8; a quarter turn swaps h and w), first frame or page only.
// Integer samples wider than 8 bits are divided by 256 (0..65535 -> 0..255), float samples are
// taken as 0..1 and multiplied by 255; palette and grey-key transparency become alpha.
// Errors: FileNotFoundError / PermissionError / IsADirectoryError / OSError when the file cannot
// be read; UnidentifiedImageError ("cannot identify image file '<path>'") when it is none of the
// six kinds or its data is damaged or truncated; MemoryError, before any pixel is decoded, when
// the size its header claims cannot fit in the free physical memory.
core::Image load_rgba(const std::filesystem::path& path);

// The same decoding as 8-bit RGBA samples (h x w x 4). `upright` false leaves the stored pixel
// grid as it is (no EXIF orientation applied).
core::Grid<std::uint8_t> load_rgba8(const std::filesystem::path& path, bool upright = true);

// The physical memory free now, in bytes, that every memory check reads: the kernel's figure,
// or the source set last (tests give small figures this way; null goes back to the kernel's).
// Absent when it cannot be read.
using MemorySource = std::function<std::optional<std::uint64_t>()>;
void set_memory_source(MemorySource source);
std::optional<std::uint64_t> free_memory();

// Raises MemoryError ("cannot load '<path>': a picture of <w>x<h> pixels does not fit in memory
// (needs N MiB, M MiB free)") when `bytes_per_pixel` for every pixel of the picture enlarged by
// `scale` on each side is more than the physical memory free now, or when that amount
// overflows. Passes when the free memory cannot be read.
void check_fits(long long w, long long h, double bytes_per_pixel, const std::string& path,
                int scale = 1);
// The same against `avail` bytes free (none: unknown, and it passes) instead of the memory
// free now.
void check_fits_within(std::optional<std::uint64_t> avail, long long w, long long h,
                       double bytes_per_pixel, const std::string& path, int scale = 1);
// The amount check_fits compares with the free memory, in bytes; none when it overflows (or a
// side is negative, or `scale` below 1).
std::optional<std::uint64_t> bytes_needed(long long w, long long h, double bytes_per_pixel,
                                          int scale = 1);

namespace detail {
// Width and height (both >= 1) that a BMP header claims, in its classic or its old OS/2 form;
// absent when the header is too short or claims no pixels.
std::optional<std::pair<long long, long long>> bmp_header_size(std::string_view bytes);
// A PNG of the plain form (samples of at most 8 bits, not interlaced, no EXIF block) read with
// libpng directly: the very samples libvips decodes from it, without starting libvips. Its
// width and height, or absent when the file is of another form or libpng reports an error.
std::optional<std::pair<long long, long long>> plain_png_size(const std::string& bytes);
// Its pixels as 8-bit RGBA, or absent as above (also for an error in the pixel data); `check`
// gets width, height and the bands of the stored samples before any pixel is decoded, and may
// throw to refuse the picture.
std::optional<core::Grid<std::uint8_t>> decode_plain_png(
    const std::string& bytes, const std::function<void(long long, long long, int)>& check);
// A JPEG of the plain form (8-bit grey or colour samples, no EXIF block) read with libjpeg
// directly: the very samples libvips decodes from it, without starting libvips. Its width and
// height, or absent when the file is of another form or libjpeg reports an error or a warning.
std::optional<std::pair<long long, long long>> plain_jpeg_size(const std::string& bytes);
// Its pixels as 8-bit RGBA, or absent as above (also for damaged or truncated pixel data);
// `check` as for decode_plain_png.
std::optional<core::Grid<std::uint8_t>> decode_plain_jpeg(
    const std::string& bytes, const std::function<void(long long, long long, int)>& check);
// load_rgba8 with every kind but BMP decoded by libvips, plain PNGs and JPEGs included.
core::Grid<std::uint8_t> load_rgba8_by_libvips(const std::filesystem::path& path, bool upright);
// Starts libvips once per process with the untrusted loaders blocked; every use of libvips in
// the tracer goes through it first. Its optional loader modules are not opened at the start.
void ensure_vips();
// Opens libvips's optional loader modules (once; the untrusted ones stay blocked). For a file
// that the built-in loaders do not recognise, before deciding it is no picture libvips knows;
// false when there were none to open, so a second look would change nothing.
bool open_optional_loaders();
}  // namespace detail

}  // namespace vexel_svg::tracer
