#include "vexel_svg/tracer/input/picture.hpp"

#include <dlfcn.h>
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
#include <gmodule.h>
#include <vips/vips8>

#include "core/files.hpp"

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

// Runs a buffer loader without the operation cache: the cache keys a buffer by its address,
// and a cached result would keep pointing into bytes we free when this call returns.
vips::VImage load_uncached(const char* loader, VipsBlob* blob) {
  VipsOperation* op = vips_operation_new(loader);
  if (!op) throw vips::VError();
  // fail_on=error: damaged or truncated data raises instead of loading as grey.
  if (vips_object_set(VIPS_OBJECT(op), "buffer", blob, "fail_on", VIPS_FAIL_ON_ERROR, nullptr) ||
      vips_object_build(VIPS_OBJECT(op))) {
    vips_object_unref_outputs(VIPS_OBJECT(op));
    g_object_unref(op);
    throw vips::VError();
  }
  VipsImage* out = nullptr;
  g_object_get(op, "out", &out, nullptr);  // takes a reference
  vips_object_unref_outputs(VIPS_OBJECT(op));
  g_object_unref(op);
  return vips::VImage(out);  // steals that reference
}

// Decodes every pixel now, so that a decoding error raises here. The loaders decode through a
// pool of worker threads, and with several workers an error of one (a truncated file) is at
// times lost and the rest of the picture comes back black. One worker reports every error, so
// decoding runs with one worker; decodes of one process take turns for that.
vips::VImage decode_pixels(const vips::VImage& im) {
  static std::mutex turn;
  std::lock_guard<std::mutex> lock(turn);
  const int workers = vips_concurrency_get();
  vips_concurrency_set(1);
  struct Restore {
    int n;
    ~Restore() { vips_concurrency_set(n); }
  } restore{workers};
  return im.copy_memory();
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

// libvips decoding -> 8-bit RGBA. `bytes` must stay alive until the pixels are decoded.
core::Grid<std::uint8_t> decode_vips(Kind kind, const std::string& bytes, bool upright,
                                     const std::string& path) {
  detail::ensure_vips();
  VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
  struct Unref {
    VipsBlob* b;
    ~Unref() { vips_area_unref(VIPS_AREA(b)); }
  } unref{blob};
  try {
    vips::VImage im = load_uncached(loader_of(kind), blob);
    const long long sample = (long long)vips_format_sizeof(im.format());
    check_decode_fits(im.width(), im.height(), (long long)im.bands() * sample, path);
    im = decode_pixels(im);
    if (upright) im = im.autorot();

    VipsInterpretation in = im.interpretation();
    if (in == VIPS_INTERPRETATION_CMYK || in == VIPS_INTERPRETATION_LAB ||
        in == VIPS_INTERPRETATION_LABQ || in == VIPS_INTERPRETATION_LABS ||
        in == VIPS_INTERPRETATION_LCH || in == VIPS_INTERPRETATION_CMC ||
        in == VIPS_INTERPRETATION_XYZ || in == VIPS_INTERPRETATION_YXY ||
        in == VIPS_INTERPRETATION_HSV) {
      im = im.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    switch (im.format()) {
      case VIPS_FORMAT_UCHAR: break;
      case VIPS_FORMAT_USHORT:
      case VIPS_FORMAT_SHORT:
      case VIPS_FORMAT_UINT:
      case VIPS_FORMAT_INT:  // 0..65535 onto 0..255; the cast clips what lies outside
        im = (im * 0.00390625).cast(VIPS_FORMAT_UCHAR);
        break;
      case VIPS_FORMAT_FLOAT:
      case VIPS_FORMAT_DOUBLE:  // float samples are 0..1 (the loader calls float RGB scRGB,
                                // but the files we meet store display values)
        im = (im * 255.0).cast(VIPS_FORMAT_UCHAR);
        break;
      default: im = im.cast(VIPS_FORMAT_UCHAR); break;
    }
    switch (im.bands()) {
      case 1: im = im.bandjoin(im).bandjoin(im).bandjoin_const({255.0}); break;
      case 2: {
        vips::VImage g = im.extract_band(0);
        im = g.bandjoin(g).bandjoin(g).bandjoin(im.extract_band(1));
        break;
      }
      case 3: im = im.bandjoin_const({255.0}); break;
      case 4: break;
      default: im = im.extract_band(0, vips::VImage::option()->set("n", 4)); break;
    }
    im = im.copy_memory();
    core::Grid<std::uint8_t> out(im.height(), im.width(), 4);
    if (VIPS_IMAGE_SIZEOF_IMAGE(im.get_image()) != out.size()) throw core::not_a_picture(path);
    std::memcpy(out.data(), im.data(), out.size());
    return out;
  } catch (const vips::VError&) {
    throw core::not_a_picture(path);
  }
}

// The BMP's size from its header, before decoding.
void check_bmp_header(const std::string& b, const std::string& path) {
  const auto size = detail::bmp_header_size(b);
  if (!size) throw core::not_a_picture(path);
  check_decode_fits(size->first, size->second, 4, path);
}

using BmpDecode = int (*)(const std::uint8_t*, std::size_t, std::uint8_t* (*)(void*, int, int),
                         void*);

// The BMP decoder module (OpenCV's codec behind a small C interface), opened on the first BMP:
// beside the executable first, else where the build put it. Only these two absolute paths are
// tried, never the library search path or the current folder.
BmpDecode bmp_decoder() {
  static const BmpDecode fn = [] () -> BmpDecode {
    std::vector<std::string> places;
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
      std::string dir(exe, static_cast<std::size_t>(n));
      dir.erase(dir.find_last_of('/') + 1);
      places.push_back(dir + "libnimbal_bmp.so");
    }
#ifdef NIMBAL_BMP_MODULE
    places.push_back(NIMBAL_BMP_MODULE);
#endif
    for (const auto& place : places)
      if (void* h = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL))
        if (void* f = ::dlsym(h, "nimbal_bmp_decode")) return reinterpret_cast<BmpDecode>(f);
    return nullptr;
  }();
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

}  // namespace

void check_fits(long long w, long long h, double bytes_per_pixel, const std::string& path, int scale) {
  unsigned long long px = 0;
  bool overflow = w < 0 || h < 0 || scale < 1 ||
                  __builtin_mul_overflow((unsigned long long)w, (unsigned long long)h, &px) ||
                  __builtin_mul_overflow(px, (unsigned long long)scale * (unsigned long long)scale, &px);
  const double need_d = double(px) * bytes_per_pixel;
  overflow = overflow || !(need_d < 1.8e19);
  const unsigned long long need = overflow ? 0 : (unsigned long long)need_d;
  auto avail = available_memory();
  if (!overflow && (!avail || need <= *avail)) return;
  std::string size = std::to_string(w) + "x" + std::to_string(h);
  std::string text = "cannot load " + core::py_quote(path) + ": a picture of " + size +
                     " pixels does not fit in memory";
  if (!overflow && avail) {
    text += " (needs " + std::to_string(need >> 20) + " MiB, " + std::to_string(*avail >> 20) +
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

void detail::ensure_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    // libvips opens its optional loader modules from the folder of its home, which it otherwise
    // guesses from a program of our name on the search path or in the current folder. Opening
    // them, and the libraries they need, takes most of its start-up time, and no picture kind we
    // decode needs them: a home with no folder under it starts libvips without any module, and
    // never with code from a folder chosen by where the program happens to run.
    ::setenv("VIPSHOME", "/dev/null", 1);
    if (VIPS_INIT("nimbalvector") != 0) throw core::RuntimeError("cannot start libvips");
    // Only the loaders we ask for by name run, and never the ones meant for trusted files.
    vips_block_untrusted_set(TRUE);
    // A damaged file raises a clear error of its own; the decoder's warnings about it would
    // only clutter the console.
    g_log_set_handler(
        "VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });
}

bool detail::open_optional_loaders() {
  static std::once_flag once;
  static bool opened = false;
  ensure_vips();
  std::call_once(once, [] {
#ifdef NIMBAL_VIPS_MODULES
    GDir* dir = g_dir_open(NIMBAL_VIPS_MODULES, 0, nullptr);
    if (!dir) return;
    while (const gchar* name = g_dir_read_name(dir)) {
      if (!g_str_has_suffix(name, "." G_MODULE_SUFFIX)) continue;
      gchar* path = g_build_filename(NIMBAL_VIPS_MODULES, name, nullptr);
      // A module registers its loaders when it is opened; the types it makes cannot go away.
      if (GModule* module = g_module_open(path, G_MODULE_BIND_LAZY)) {
        g_module_make_resident(module);
        opened = true;
      }
      g_free(path);
    }
    g_dir_close(dir);
    // The blocking covers only the loaders known when it is set: again for the new ones.
    if (opened) vips_block_untrusted_set(TRUE);
#endif
  });
  return opened;
}

namespace {

core::Grid<std::uint8_t> load_rgba8_with(const std::filesystem::path& path, bool upright,
                                         bool plain_png) {
  const std::string p = path.string();
  const std::string bytes = core::read_file(p);
  auto kind = sniff(bytes);
  if (!kind) throw core::not_a_picture(p);
  if (*kind == Kind::bmp) return decode_bmp(bytes, p);
  // Most pictures are plain PNGs: libpng reads them without libvips and its start-up, straight
  // into the RGBA grid.
  if (*kind == Kind::png && plain_png) {
    auto px = detail::decode_plain_png(bytes, [&](long long w, long long h, int bands) {
      check_decode_fits(w, h, bands, p);
    });
    if (px) return std::move(*px);
  }
  return decode_vips(*kind, bytes, upright, p);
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
  core::Image out(px.height(), px.width(), 4);
  for (std::size_t i = 0; i < px.size(); ++i) out[i] = float(px[i]);
  return out;
}

}  // namespace vexel_svg::tracer
