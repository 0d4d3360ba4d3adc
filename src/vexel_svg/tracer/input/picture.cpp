#include "vexel_svg/tracer/input/picture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/threads.hpp"
#include "vexel_svg/tracer/input/libvips_calls.hpp"
#include "vexel_svg/tracer/input/opencv_calls.hpp"

namespace vexel_svg::tracer {
namespace {

enum class Kind { png, jpeg, webp, tiff, gif, bmp };

// The picture kind from the file's first bytes, or none.
std::optional<Kind> sniff(const std::string& b) {
  auto starts = [&](std::string_view magic) { return b.compare(0, magic.size(), magic) == 0; };
  if (starts("\x89PNG\r\n\x1a\n")) return Kind::png;
  if (starts("\xff\xd8\xff")) return Kind::jpeg;
  if (b.size() >= 12 && starts("RIFF") && b.compare(8, 4, "WEBP") == 0) return Kind::webp;
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)) ||
      starts(std::string_view("II+\0", 4)) || starts(std::string_view("MM\0+", 4))) {
    return Kind::tiff;
  }
  if (starts("GIF87a") || starts("GIF89a")) return Kind::gif;
  if (starts("BM")) return Kind::bmp;
  return std::nullopt;
}

// Physical memory the kernel can still hand out, in bytes; nullopt when it cannot be read.
std::optional<std::uint64_t> available_memory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kb = 0;
  std::string unit;
  while (in >> key >> kb) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return kb * 1024;
  }
  return std::nullopt;
}

// A header may claim any size; decoding it would make the process allocate that much and be
// killed without an error. Refuse, before any pixel is decoded, a picture whose decoded samples
// plus the 8-bit and float RGBA copies cannot fit in the free memory.
void check_decode_fits(long long w, long long h, long long bytes_per_pixel, const std::string& path) {
  // The decoded samples twice (a turn or colour conversion copies them), the 8-bit RGBA result
  // twice (the decoder's and ours) and the float copy.
  check_fits(w, h, 2.0 * double(bytes_per_pixel) + 2 * 4 + 16, path);
}

const char* loader_of(Kind kind) {
  switch (kind) {
    case Kind::png: return "pngload_buffer";
    case Kind::jpeg: return "jpegload_buffer";
    case Kind::webp: return "webpload_buffer";
    case Kind::tiff: return "tiffload_buffer";
    case Kind::gif: return "gifload_buffer";
    case Kind::bmp: break;
  }
  throw core::RuntimeError("BMP is decoded by OpenCV");
}

// libvips decoding -> 8-bit RGBA.
core::Grid<std::uint8_t> decode_vips(Kind kind, const std::string& bytes, bool upright,
                                     const std::string& path) {
  auto px = detail::vips_decode(loader_of(kind), bytes, upright,
                                [&](long long w, long long h, long long bytes_per_pixel) {
                                  check_decode_fits(w, h, bytes_per_pixel, path);
                                });
  if (!px) throw core::not_a_picture(path);
  return std::move(*px);
}

// The BMP's size from its header, before decoding.
void check_bmp_header(const std::string& b, const std::string& path) {
  const auto size = detail::bmp_header_size(b);
  if (!size) throw core::not_a_picture(path);
  check_decode_fits(size->first, size->second, 4, path);
}

using BmpDecode = int (*)(const std::uint8_t*, std::size_t, std::uint8_t* (*)(void*, int, int),
                         void*);

// The BMP decoder of the OpenCV module (OpenCV's codec behind a small C interface).
BmpDecode bmp_decoder() {
  static const BmpDecode fn =
      reinterpret_cast<BmpDecode>(detail::opencv_function("nimbal_bmp_decode"));
  return fn;
}

core::Grid<std::uint8_t> decode_bmp(const std::string& bytes, const std::string& path) {
  check_bmp_header(bytes, path);
  const BmpDecode decode = bmp_decoder();
  if (!decode)
    throw core::RuntimeError("cannot read BMP pictures: the decoder module libnimbal_bmp.so is missing");
  core::Grid<std::uint8_t> out;
  auto alloc = [](void* ctx, int w, int h) -> std::uint8_t* {
    auto* g = static_cast<core::Grid<std::uint8_t>*>(ctx);
    *g = core::Grid<std::uint8_t>(h, w, 4);
    return g->data();
  };
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (decode(data, bytes.size(), alloc, &out) != 0) throw core::not_a_picture(path);
  return out;
}

MemorySource& memory_source() {
  static MemorySource source;
  return source;
}

}  // namespace

void set_memory_source(MemorySource source) { memory_source() = std::move(source); }

std::optional<std::uint64_t> free_memory() {
  const MemorySource& source = memory_source();
  return source ? source() : available_memory();
}

std::optional<std::uint64_t> bytes_needed(long long w, long long h, double bytes_per_pixel,
                                          int scale) {
  unsigned long long px = 0;
  bool overflow = w < 0 || h < 0 || scale < 1 ||
                  __builtin_mul_overflow((unsigned long long)w, (unsigned long long)h, &px) ||
                  __builtin_mul_overflow(px, (unsigned long long)scale * (unsigned long long)scale, &px);
  const double need_d = double(px) * bytes_per_pixel;
  overflow = overflow || !(need_d < 1.8e19);
  if (overflow) return std::nullopt;
  return std::uint64_t(need_d);
}

void check_fits(long long w, long long h, double bytes_per_pixel, const std::string& path, int scale) {
  check_fits_within(free_memory(), w, h, bytes_per_pixel, path, scale);
}

void check_fits_within(std::optional<std::uint64_t> avail, long long w, long long h,
                       double bytes_per_pixel, const std::string& path, int scale) {
  const std::optional<std::uint64_t> need = bytes_needed(w, h, bytes_per_pixel, scale);
  if (need && (!avail || *need <= *avail)) return;
  std::string size = std::to_string(w) + "x" + std::to_string(h);
  std::string text = "cannot load " + core::quoted_text(path) + ": a picture of " + size +
                     " pixels does not fit in memory";
  if (need && avail) {
    text += " (needs " + std::to_string(*need >> 20) + " MiB, " + std::to_string(*avail >> 20) +
            " MiB free)";
  }
  throw MemoryError(text);
}

std::optional<std::pair<long long, long long>> detail::bmp_header_size(std::string_view b) {
  auto u32 = [&](std::size_t at) {
    return std::uint32_t((unsigned char)b[at]) | std::uint32_t((unsigned char)b[at + 1]) << 8 |
           std::uint32_t((unsigned char)b[at + 2]) << 16 |
           std::uint32_t((unsigned char)b[at + 3]) << 24;
  };
  if (b.size() < 26) return std::nullopt;
  long long w = 0, h = 0;
  if (u32(14) == 12) {
    w = (unsigned char)b[18] | (unsigned char)b[19] << 8;
    h = (unsigned char)b[20] | (unsigned char)b[21] << 8;
  } else {
    w = std::int32_t(u32(18));
    h = std::int32_t(u32(22));
    if (h < 0) h = -h;  // negative height: rows stored top-down
  }
  if (w <= 0 || h <= 0) return std::nullopt;
  return std::pair{w, h};
}

namespace {

// What identifies one state of a file: a file written again, renamed over or touched differs.
struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const Stamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

std::optional<Stamp> stamp_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// A conversion with the automatic preset decodes its picture twice in a row: unturned for the
// preset's choice, then for the trace. The plain roads' pixels do not depend on the turning (such
// files carry no EXIF block), so the pixels of an unturned plain decode are kept for the next
// load, which takes them when it reads the same file unchanged and drops them otherwise: at
// most one picture is kept, and only until the next load.
struct Kept {
  std::string path;
  Stamp stamp;
  int bands = 0;
  core::Grid<std::uint8_t> px;
};

std::mutex& kept_mutex() {
  static std::mutex m;
  return m;
}

std::optional<Kept>& kept() {
  static std::optional<Kept> k;
  return k;
}

// The kept pixels of `path` when they are of its state `stamp`; any kept pixels go either way.
std::optional<Kept> take_kept(const std::string& path, const std::optional<Stamp>& stamp) {
  std::lock_guard<std::mutex> lock(kept_mutex());
  std::optional<Kept> k = std::move(kept());
  kept().reset();
  if (k && stamp && k->path == path && k->stamp == *stamp) return k;
  return std::nullopt;
}

core::Grid<std::uint8_t> load_rgba8_with(const std::filesystem::path& path, bool upright,
                                         bool plain) {
  const std::string p = path.string();
  const auto fits = [&](long long w, long long h, int bands) { check_decode_fits(w, h, bands, p); };
  const std::optional<Stamp> before = plain ? stamp_of(p) : std::nullopt;
  if (plain) {
    if (std::optional<Kept> k = take_kept(p, before)) {
      // The memory check of a decode still refuses a picture that no longer fits.
      fits(k->px.width(), k->px.height(), k->bands);
      return std::move(k->px);
    }
  }
  const std::string bytes = core::read_file(p);
  auto kind = sniff(bytes);
  if (!kind) throw core::not_a_picture(p);
  if (*kind == Kind::bmp) return decode_bmp(bytes, p);
  // Most pictures are plain PNGs or JPEGs: libpng or libjpeg reads them without libvips and its
  // start-up, straight into the RGBA grid.
  int bands = 0;
  const auto fits_noted = [&](long long w, long long h, int b) {
    fits(w, h, b);
    bands = b;
  };
  std::optional<core::Grid<std::uint8_t>> px;
  if (*kind == Kind::png && plain) px = detail::decode_plain_png(bytes, fits_noted);
  else if (*kind == Kind::jpeg && plain) px = detail::decode_plain_jpeg(bytes, fits_noted);
  if (!px) return decode_vips(*kind, bytes, upright, p);
  // Kept only when the file was the same before the read and after it.
  if (!upright && before && stamp_of(p) == before) {
    std::lock_guard<std::mutex> lock(kept_mutex());
    kept() = Kept{p, *before, bands, *px};
  }
  return std::move(*px);
}

}  // namespace

core::Grid<std::uint8_t> load_rgba8(const std::filesystem::path& path, bool upright) {
  return load_rgba8_with(path, upright, true);
}

core::Grid<std::uint8_t> detail::load_rgba8_by_libvips(const std::filesystem::path& path,
                                                       bool upright) {
  return load_rgba8_with(path, upright, false);
}

core::Image load_rgba(const std::filesystem::path& path) {
  core::Grid<std::uint8_t> px = load_rgba8(path, true);
  core::Image out(px.height(), px.width(), 4, core::no_fill);
  // Every sample on its own: ranges of them side by side.
  core::parallel_ranges(px.size(), std::size_t(1) << 18, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) out[i] = float(px[i]);
  });
  return out;
}

}  // namespace vexel_svg::tracer
