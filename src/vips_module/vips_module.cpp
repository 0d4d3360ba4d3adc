// Everything the program asks of libvips, built as a module of its own that the program loads
// on first use: libvips pulls about a hundred further shared libraries into a process, whose
// loading and linking took some 35 ms at the start of every run and of every worker, while a
// plain PNG (most pictures) is read without it. A small C interface; no exception leaves it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gmodule.h>
#include <vips/vips8>

namespace {

// Runs a buffer loader without the operation cache: the cache keys a buffer by its address,
// and a cached result would keep pointing into bytes the caller frees after the call.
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

}  // namespace

#define NIMBAL_VIPS_API extern "C" __attribute__((visibility("default")))

// Starts libvips once per process: its optional loader modules are not opened (a home with no
// folder under it), only the loaders asked for by name run and never the ones meant for trusted
// files, and its warnings stay off the console. Returns 0, or 1 when libvips does not start.
NIMBAL_VIPS_API int nimbal_vips_start() {
  static std::once_flag once;
  static int failed = 0;
  std::call_once(once, [] {
    // libvips opens its optional loader modules from the folder of its home, which it otherwise
    // guesses from a program of our name on the search path or in the current folder. Opening
    // them, and the libraries they need, takes most of its start-up time, and no picture kind we
    // decode needs them: a home with no folder under it starts libvips without any module, and
    // never with code from a folder chosen by where the program happens to run.
    ::setenv("VIPSHOME", "/dev/null", 1);
    if (VIPS_INIT("nimbalvector") != 0) {
      failed = 1;
      return;
    }
    vips_block_untrusted_set(TRUE);
    // A damaged file raises a clear error of its own; the decoder's warnings about it would
    // only clutter the console.
    g_log_set_handler(
        "VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });
  return failed;
}

// Opens the optional loader modules in `folder` once (the untrusted ones stay blocked);
// returns 1 when any was opened.
NIMBAL_VIPS_API int nimbal_vips_open_optional_loaders(const char* folder) {
  static std::once_flag once;
  static int opened = 0;
  std::call_once(once, [folder] {
    GDir* dir = g_dir_open(folder, 0, nullptr);
    if (!dir) return;
    while (const gchar* name = g_dir_read_name(dir)) {
      if (!g_str_has_suffix(name, "." G_MODULE_SUFFIX)) continue;
      gchar* path = g_build_filename(folder, name, nullptr);
      // A module registers its loaders when it is opened; the types it makes cannot go away.
      if (GModule* module = g_module_open(path, G_MODULE_BIND_LAZY)) {
        g_module_make_resident(module);
        opened = 1;
      }
      g_free(path);
    }
    g_dir_close(dir);
    // The blocking covers only the loaders known when it is set: again for the new ones.
    if (opened) vips_block_untrusted_set(TRUE);
  });
  return opened;
}

// The header of the file at `path` through libvips's own sniffing (only the header is read):
// 0 with the size and EXIF orientation (1 when it has none), 1 when no loader takes the file.
NIMBAL_VIPS_API int nimbal_vips_header(const char* path, int* w, int* h, int* orientation) {
  try {
    // A source object of its own for every look: libvips caches loads by file name, so a file
    // changed on disk since an earlier look in this process (a watched folder) would otherwise
    // show its old size.
    vips::VSource source = vips::VSource::new_from_file(path);
    vips::VImage im = vips::VImage::new_from_source(source, "");
    *w = im.width();
    *h = im.height();
    *orientation = im.get_typeof(VIPS_META_ORIENTATION) != 0 ? im.get_int(VIPS_META_ORIENTATION) : 1;
    return 0;
  } catch (...) {
    vips_error_clear();
    return 1;
  }
}

// Decodes `bytes` (n bytes) with the loader `loader` into 8-bit RGBA, turned upright by its
// EXIF orientation when `upright`. `check(ctx, w, h, bytes_per_pixel)` sees the stored size
// before any pixel is decoded and returns nonzero to refuse it; `alloc(ctx, w, h)` returns the
// caller's w x h x 4 buffer. Returns 0 on success, 1 when the bytes do not decode, 2 when
// `check` refused.
NIMBAL_VIPS_API int nimbal_vips_decode(const char* loader, const void* bytes, std::size_t n,
                                       int upright,
                                       int (*check)(void*, long long, long long, long long),
                                       std::uint8_t* (*alloc)(void*, int, int), void* ctx) {
  VipsBlob* blob = vips_blob_new(nullptr, bytes, n);
  struct Unref {
    VipsBlob* b;
    ~Unref() { vips_area_unref(VIPS_AREA(b)); }
  } unref{blob};
  try {
    vips::VImage im = load_uncached(loader, blob);
    const long long sample = (long long)vips_format_sizeof(im.format());
    if (check(ctx, im.width(), im.height(), (long long)im.bands() * sample) != 0) return 2;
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
    const std::size_t size = std::size_t(im.width()) * std::size_t(im.height()) * 4;
    if (VIPS_IMAGE_SIZEOF_IMAGE(im.get_image()) != size) return 1;
    std::uint8_t* out = alloc(ctx, im.width(), im.height());
    if (!out) return 2;
    std::memcpy(out, im.data(), size);
    return 0;
  } catch (const vips::VError&) {
    return 1;
  }
}

// Bicubic enlargement by `factor` of the h x w x 4 8-bit picture `pre` into `out`
// (h*factor x w*factor x 4): output pixel X samples the source at (X + 0.5) / factor - 0.5
// (pixel centres aligned), outside the picture the edge repeats. Returns 0, or 1 when the
// result has another size (its size in got_w, got_h) or libvips fails.
NIMBAL_VIPS_API int nimbal_vips_bicubic(const std::uint8_t* pre, int h, int w, int factor,
                                        std::uint8_t* out, int* got_w, int* got_h) {
  try {
    const int H = h * factor, W = w * factor;
    vips::VImage src = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(pre),
                                                     std::size_t(h) * w * 4, w, h, 4,
                                                     VIPS_FORMAT_UCHAR);
    const double shift = 0.5 * factor - 0.5;
    vips::VImage big =
        src.affine({double(factor), 0.0, 0.0, double(factor)},
                   vips::VImage::option()
                       ->set("interpolate", vips::VInterpolate::new_from_name("bicubic"))
                       ->set("oarea", std::vector<int>{0, 0, W, H})
                       ->set("odx", shift)
                       ->set("ody", shift)
                       ->set("extend", VIPS_EXTEND_COPY))
            .copy_memory();
    *got_w = big.width();
    *got_h = big.height();
    if (big.width() != W || big.height() != H || big.bands() != 4 ||
        big.format() != VIPS_FORMAT_UCHAR) {
      return 1;
    }
    std::memcpy(out, big.data(), std::size_t(H) * W * 4);
    return 0;
  } catch (...) {
    vips_error_clear();
    *got_w = *got_h = 0;
    return 1;
  }
}

// Lanczos-3 resize of the h x w x 3 8-bit picture `rgb` to exactly tw x th (block averaging
// first on large reductions; an edge pixel repeated where the scale lands a pixel short) into
// `out`. Returns 0, or 1 when libvips fails.
NIMBAL_VIPS_API int nimbal_vips_thumbnail(const std::uint8_t* rgb, int w, int h, int tw, int th,
                                          std::uint8_t* out) {
  try {
    vips::VImage src = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(rgb),
                                                     std::size_t(w) * h * 3, w, h, 3,
                                                     VIPS_FORMAT_UCHAR);
    vips::VImage small = src.resize(double(tw) / w, vips::VImage::option()
                                                        ->set("vscale", double(th) / h)
                                                        ->set("kernel", VIPS_KERNEL_LANCZOS3));
    small = small.embed(0, 0, tw, th, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY))
                .copy_memory();
    std::memcpy(out, small.data(), std::size_t(tw) * th * 3);
    return 0;
  } catch (...) {
    vips_error_clear();
    return 1;
  }
}

// Saves the h x w x bands 8-bit picture `px` as a PNG file at `path`. Returns 0, or 1 when
// libvips fails.
NIMBAL_VIPS_API int nimbal_vips_pngsave(const std::uint8_t* px, int w, int h, int bands,
                                        const char* path) {
  try {
    vips::VImage im = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(px),
                                                    std::size_t(w) * h * bands, w, h, bands,
                                                    VIPS_FORMAT_UCHAR);
    im.pngsave(path);
    return 0;
  } catch (...) {
    vips_error_clear();
    return 1;
  }
}
