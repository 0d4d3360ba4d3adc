// Preview image files: JPEG through the libjpeg API, TIFF through libtiff, both in memory.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <lcms2.h>
#include <tiffio.h>

#include "core/errors.hpp"
#include "vexel_svg/preview/preview_detail.hpp"

namespace vexel_svg::preview {

namespace {

// libjpeg reports fatal errors through error_exit, which by default ends the process; ours
// jumps back to the encoder call instead, which then raises.
struct JpegError {
  // Must stay the first member: libjpeg only knows the address of `mgr`, and the error callback
  // casts it back to the whole struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// libjpeg requires that this callback does not return. The text is formatted before the jump,
// while the compressor state it describes still exists.
extern "C" void jpeg_error_exit(j_common_ptr cinfo) {
  JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->text);
  std::longjmp(err->jump, 1);
}
// Drops warnings and trace messages, which libjpeg would otherwise print to the error stream.
extern "C" void jpeg_quiet(j_common_ptr, int) {}

// Both encoders declare three samples per pixel and read whole rows on that basis, so another
// channel count would make them misread the row memory.
void check_picture(const Picture& img) {
  if (img.channels() != 3 || img.width() < 1 || img.height() < 1)
    throw core::ValueError("a preview picture is an RGB picture of at least 1 x 1 pixels");
}

// Encodes into a malloc'ed buffer; everything that must survive a longjmp is plain data.
bool encode_jpeg(const Picture& img, int quality, const std::string* icc, unsigned char** buf,
                 unsigned long* len, char* message) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit;
  err.mgr.emit_message = jpeg_quiet;
  // Returns 0 when set up and non-zero after a jump. It has to come before the first libjpeg call
  // that can fail, or the callback would jump to an unset buffer.
  if (setjmp(err.jump)) {
    // `err` lives in this stack frame, so the text is copied out to the caller's array, which must
    // hold JMSG_LENGTH_MAX characters.
    std::strncpy(message, err.text, JMSG_LENGTH_MAX);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // The caller passes a null buffer, so libjpeg allocates one and enlarges it as needed; the
  // caller frees it.
  jpeg_mem_dest(&cinfo, buf, len);
  cinfo.image_width = static_cast<JDIMENSION>(img.width());
  cinfo.image_height = static_cast<JDIMENSION>(img.height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults are derived from the input colour space, so that is set first. The settings below
  // override defaults and would be lost if they came before this call.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c) {  // 4:4:4: colour at full resolution
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  // Spends an extra pass on Huffman tables fitted to the picture, which shrinks the file without
  // changing a pixel.
  cinfo.optimize_coding = TRUE;
  cinfo.write_JFIF_header = TRUE;
  cinfo.density_unit = 1;  // dots per inch
  cinfo.X_density = 300;
  cinfo.Y_density = 300;
  jpeg_start_compress(&cinfo, TRUE);
  // Profile markers are only allowed between the start of compression and the first scanline. A
  // null `icc` gives a file without a profile.
  if (icc)
    jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(icc->data()),
                           static_cast<unsigned int>(icc->size()));
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop. The cast is there
  // because the API takes non-const rows, though it only reads them.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(img.row(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// A growing in-memory file for libtiff.
struct MemFile {
  std::string data;
  // May lie beyond the end of `data` after a seek: a read there returns 0, and a write fills the
  // gap with zero bytes.
  toff_t pos = 0;
};

tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t n) {
  MemFile* f = static_cast<MemFile*>(h);
  if (f->pos >= f->data.size()) return 0;
  size_t k = std::min<size_t>(static_cast<size_t>(n), f->data.size() - f->pos);
  std::memcpy(buf, f->data.data() + f->pos, k);
  f->pos += k;
  return static_cast<tsize_t>(k);
}
// Writes over existing bytes in place and grows the data only past its end. libtiff relies on this
// when it goes back to patch the directory offset in the header.
tsize_t mem_write(thandle_t h, tdata_t buf, tsize_t n) {
  MemFile* f = static_cast<MemFile*>(h);
  size_t end = f->pos + static_cast<size_t>(n);
  if (end > f->data.size()) f->data.resize(end);
  std::memcpy(f->data.data() + f->pos, buf, static_cast<size_t>(n));
  f->pos = end;
  return n;
}
// toff_t is unsigned, so a negative offset arrives wrapped and the addition wraps it back: base
// 100 with -4 gives 96.
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  MemFile* f = static_cast<MemFile*>(h);
  toff_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->data.size() : 0;
  f->pos = base + off;
  return f->pos;
}
// Nothing is released here, because the MemFile belongs to the caller, who takes its data after
// the close.
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
// Returning 0 says that mapping is not available, so libtiff uses the read callback instead.
int mem_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void mem_unmap(thandle_t, tdata_t, toff_t) {}

// libtiff errors of this one handle go into its own text, not to the process's error stream.
int tiff_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  // The size must match the `message` array in tiff_bytes; a longer text is cut and still
  // terminated.
  std::vsnprintf(static_cast<char*>(user), 256, fmt, ap);
  // A non-zero result marks the error as handled, so libtiff does not call its global handler as
  // well.
  return 1;
}
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

std::optional<std::string> _srgb_icc() {
  cmsHPROFILE prof = cmsCreate_sRGBProfile();
  if (!prof) return std::nullopt;
  std::optional<std::string> out;
  cmsUInt32Number n = 0;
  // Little CMS is called twice: with no buffer it reports the size needed, then it fills a buffer
  // of that size. A failure in either call leaves the result empty.
  if (cmsSaveProfileToMem(prof, nullptr, &n) && n > 0) {
    std::string bytes(n, '\0');
    if (cmsSaveProfileToMem(prof, bytes.data(), &n)) {
      bytes.resize(n);
      out = std::move(bytes);
    }
  }
  cmsCloseProfile(prof);
  return out;
}

std::string jpeg_bytes(const Picture& img, int quality) {
  check_picture(img);
  std::optional<std::string> icc = _srgb_icc();
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  char message[JMSG_LENGTH_MAX] = "";
  // A missing or empty profile is passed as null, so the picture is still encoded, just without
  // the profile.
  bool ok = encode_jpeg(img, quality, icc && !icc->empty() ? &*icc : nullptr, &buf, &len, message);
  std::string out;
  if (ok && buf) out.assign(reinterpret_cast<const char*>(buf), len);
  std::free(buf);
  if (!ok) throw core::RuntimeError(std::string("JPEG encoding failed: ") + message);
  return out;
}

std::string tiff_bytes(const Picture& img) {
  check_picture(img);
  MemFile file;
  // The error callback writes here for as long as the handle is open, so this array, like `file`,
  // must outlive `tif`.
  char message[256] = "";
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error, message);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning, nullptr);
  TIFF* tif = TIFFClientOpenExt("preview.tif", "w", &file, mem_read, mem_write, mem_seek,
                                mem_close, mem_size, mem_map, mem_unmap, opts);
  // libtiff copies the options while opening, so they can be freed before the handle is checked.
  TIFFOpenOptionsFree(opts);
  if (!tif) throw core::RuntimeError(std::string("TIFF encoding failed: ") + message);
  const uint32_t w = static_cast<uint32_t>(img.width()), h = static_cast<uint32_t>(img.height());
  // The chain stops at the first field that fails. The strip size goes last because its default is
  // computed from the width, samples and bit depth set before it.
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0) &&
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  for (uint32_t y = 0; ok && y < h; ++y)
    ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(img.row(static_cast<int>(y))), y, 0) == 1;
  // The directory is written explicitly because TIFFClose returns nothing, so a failure there
  // could not be noticed.
  ok = ok && TIFFWriteDirectory(tif);
  // Closing comes before the check, so a failed encoding releases its handle too, and before the
  // move, so that anything still buffered reaches `file`.
  TIFFClose(tif);
  if (!ok) throw core::RuntimeError(std::string("TIFF encoding failed: ") + message);
  return std::move(file.data);
}

}  // namespace vexel_svg::preview
