// Plain JPEG files read with libjpeg directly, without starting libvips.
//
// libvips reads a JPEG with the same libjpeg at its default settings (full size, the default
// DCT and upsampling, colour to RGB), and hands the rows on as they come; here the rows are read
// the same way, so the samples are libvips's, then widened to RGBA as the general loader widens
// them. Starting libvips (its library and the hundred it needs) costs more than decoding a
// picture of a megapixel. Only files of one plain form take this road: 8-bit grey or colour
// (YCbCr or RGB) samples and no EXIF block (which could turn the picture). Everything else, and
// any file libjpeg warns about (damaged or truncated data) or reports an error for, goes to the
// general loader, which decides with its own errors.
#include "vexel_svg/tracer/input/picture.hpp"

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace vexel_svg::tracer {
namespace {

struct Failure {
  jpeg_error_mgr mgr;  // first, so that libjpeg's pointer to it is one to the whole
  std::jmp_buf jump;
};

// libjpeg calls these from C; leaving by longjmp, so no C++ object lives in the frames between.
void on_error(j_common_ptr info) { std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1); }
// Level -1 is a warning about the data (corrupt or truncated); the others only trace.
void on_message(j_common_ptr info, int level) {
  if (level < 0) std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1);
}

struct Header {
  long long width = 0, height = 0;
  int bands = 0;
  bool plain = false;
};

bool has_exif(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 4 && std::memcmp(m->data, "Exif", 4) == 0)
      return true;
  return false;
}

// One read of a file; libjpeg's state goes when it goes.
class Reader {
 public:
  explicit Reader(const std::string& bytes)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}
  ~Reader() {
    if (made_) jpeg_destroy_decompress(&info_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads the markers before the pixel data; false on any error or warning of libjpeg. Plain C
  // between setjmp and the calls that may jump.
  bool open(Header& h) {
    info_.err = jpeg_std_error(&fail_.mgr);
    fail_.mgr.error_exit = on_error;
    fail_.mgr.emit_message = on_message;
    if (setjmp(fail_.jump)) return false;
    jpeg_create_decompress(&info_);
    made_ = true;
    jpeg_mem_src(&info_, data_, static_cast<unsigned long>(size_));
    jpeg_save_markers(&info_, JPEG_APP0 + 1, 0xffff);
    if (jpeg_read_header(&info_, TRUE) != JPEG_HEADER_OK) return false;
    jpeg_calc_output_dimensions(&info_);
    const J_COLOR_SPACE in = info_.jpeg_color_space, out = info_.out_color_space;
    const bool colour = (in == JCS_YCbCr || in == JCS_RGB) && out == JCS_RGB &&
                        info_.output_components == 3;
    const bool grey = in == JCS_GRAYSCALE && out == JCS_GRAYSCALE && info_.output_components == 1;
    h.width = info_.output_width;
    h.height = info_.output_height;
    h.bands = info_.output_components;
    h.plain = (colour || grey) && info_.data_precision == 8 && !has_exif(info_) && h.width > 0 &&
              h.height > 0;
    return true;
  }

  bool start() {
    if (setjmp(fail_.jump)) return false;
    return jpeg_start_decompress(&info_) != 0;
  }

  // Reads the next row into `row`; false on any error or warning.
  bool read_row(unsigned char* row) {
    if (setjmp(fail_.jump)) return false;
    JSAMPROW rows[1] = {row};
    return jpeg_read_scanlines(&info_, rows, 1) == 1;
  }

  // Reads what follows the last row up to the end marker; false on any error or warning there.
  bool finish() {
    if (setjmp(fail_.jump)) return false;
    return jpeg_finish_decompress(&info_) != 0;
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
  Failure fail_{};
  jpeg_decompress_struct info_{};
  bool made_ = false;
};

}  // namespace

std::optional<std::pair<long long, long long>> detail::plain_jpeg_size(const std::string& bytes) {
  Reader r(bytes);
  Header h;
  if (!r.open(h) || !h.plain) return std::nullopt;
  return std::pair<long long, long long>{h.width, h.height};
}

std::optional<core::Grid<std::uint8_t>> detail::decode_plain_jpeg(
    const std::string& bytes, const std::function<void(long long, long long, int)>& check) {
  Reader r(bytes);
  Header h;
  if (!r.open(h) || !h.plain) return std::nullopt;
  check(h.width, h.height, h.bands);
  if (!r.start()) return std::nullopt;
  // Every row is written below, or nothing is returned.
  core::Grid<std::uint8_t> out(int(h.height), int(h.width), 4, core::no_fill);
  const std::size_t w = static_cast<std::size_t>(h.width);
  std::vector<unsigned char> row(w * static_cast<std::size_t>(h.bands));
  for (long long y = 0; y < h.height; ++y) {
    if (!r.read_row(row.data())) return std::nullopt;
    std::uint8_t* o = out.row(int(y));
    const unsigned char* s = row.data();
    if (h.bands == 1) {
      for (std::size_t x = 0; x < w; ++x, o += 4) o[0] = o[1] = o[2] = s[x], o[3] = 255;
    } else {
      for (std::size_t x = 0; x < w; ++x, o += 4, s += 3) o[0] = s[0], o[1] = s[1], o[2] = s[2], o[3] = 255;
    }
  }
  if (!r.finish()) return std::nullopt;
  return out;
}

}  // namespace vexel_svg::tracer
