// Plain PNG files read with libpng directly, without starting libvips.
//
// libvips reads a PNG with libpng too. Here libpng gets the same settings and the same
// transformations (palette to RGB, key colour to alpha, grey of 1, 2 or 4 bits to 8) and its
// rows are read one by one the same way, so the samples are the ones libvips hands on; the
// bands are then widened to RGBA as the general loader widens them. Only files of one plain
// form take this road: samples of at most 8 bits, not interlaced, no EXIF block (which could
// turn the picture). Everything else, and any file libpng reports an error for, goes to the
// general loader, which decides with its own errors.
#include "vexel_svg/tracer/input/picture.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstring>

#include "core/threads.hpp"

namespace vexel_svg::tracer {
namespace {

// The file's bytes as libpng reads them.
struct Source {
  const unsigned char* at;
  std::size_t left;
};

// libpng calls this from C; an error leaves by longjmp, so no C++ object lives here.
void read_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  if (length > src->left) png_error(png, "not enough data");
  std::memcpy(data, src->at, length);
  src->at += length;
  src->left -= length;
}

void on_error(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void on_warning(png_structp, png_const_charp) {}

// The largest side libvips lets libpng accept.
constexpr png_uint_32 kMaxSide = 10000000;

// What the header gives: the size, the bands the samples come in, and whether this file is of
// the plain form.
struct Header {
  png_uint_32 width = 0, height = 0;
  int bands = 0;
  bool plain = false;
};

// One read of a file; the structs go when it goes.
class Reader {
 public:
  explicit Reader(const std::string& bytes)
      : file_(reinterpret_cast<const unsigned char*>(bytes.data())), src_{file_, bytes.size()} {}
  ~Reader() {
    if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads the chunks before the pixel data and sets up the transformations; false on any
  // error of libpng. Plain C between setjmp and the calls that may jump.
  bool open(Header& h) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (!png_) return false;
#ifdef PNG_SKIP_sRGB_CHECK_PROFILE
    png_set_option(png_, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
#endif
    png_set_user_limits(png_, kMaxSide, kMaxSide);
    png_set_read_fn(png_, &src_, read_bytes);
    if (setjmp(png_jmpbuf(png_))) return false;
    info_ = png_create_info_struct(png_);
    if (!info_) return false;
    png_set_chunk_malloc_max(png_, 50 * 1024 * 1024);
    png_set_chunk_cache_max(png_, 100);
    png_read_info(png_, info_);

    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png_, info_, &h.width, &h.height, &depth, &colour, &interlace, nullptr, nullptr);
    int bands = 0;
    switch (colour) {
      case PNG_COLOR_TYPE_PALETTE:
      case PNG_COLOR_TYPE_RGB:
      case PNG_COLOR_TYPE_RGB_ALPHA: bands = 3; break;
      case PNG_COLOR_TYPE_GRAY:
      case PNG_COLOR_TYPE_GRAY_ALPHA: bands = 1; break;
      default: return false;
    }
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
    if (png_get_valid(png_, info_, PNG_INFO_tRNS)) {
      png_set_tRNS_to_alpha(png_);
      bands += 1;
    } else if (colour == PNG_COLOR_TYPE_GRAY_ALPHA || colour == PNG_COLOR_TYPE_RGB_ALPHA) {
      bands += 1;
    }
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
    (void)png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    if (png_get_rowbytes(png_, info_) != std::size_t(h.width) * bands) return false;
    h.bands = bands;
    h.plain = depth <= 8 && interlace == PNG_INTERLACE_NONE &&
              !png_get_valid(png_, info_, PNG_INFO_eXIf);
    return true;
  }

  // Reads the next `n` rows into `rows` (each `stride` bytes apart); false on any error.
  bool read_rows(unsigned char* rows, std::size_t stride, png_uint_32 n) {
    if (setjmp(png_jmpbuf(png_))) return false;
    for (png_uint_32 y = 0; y < n; ++y) png_read_row(png_, rows + y * stride, nullptr);
    return true;
  }

  // The bytes of the file libpng has taken so far.
  std::size_t consumed() const { return static_cast<std::size_t>(src_.at - file_); }

  // From here on libpng neither works out nor checks the CRCs of critical chunks: its caller
  // does, for every chunk libpng takes whole (see first_bad_idat_end).
  void leave_critical_crcs() { png_set_crc_action(png_, PNG_CRC_QUIET_USE, PNG_CRC_NO_CHANGE); }

 private:
  const unsigned char* file_;
  Source src_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// The CRC-32 that PNG chunks carry (reflected polynomial 0xedb88320), eight bytes a step
// through eight tables.
std::uint32_t chunk_crc(const unsigned char* p, std::size_t n) {
  static const auto tables = [] {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
      t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
      for (std::uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
    return t;
  }();
  const auto& t = tables;
  std::uint32_t c = 0xffffffffu;
  for (; n >= 8; p += 8, n -= 8) {
    const std::uint32_t a = c ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                 std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    c = t[7][a & 0xff] ^ t[6][(a >> 8) & 0xff] ^ t[5][(a >> 16) & 0xff] ^ t[4][a >> 24] ^
        t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; ++p, --n) c = (c >> 8) ^ t[0][(c ^ *p) & 0xff];
  return ~c;
}

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Where the first chunk whose stored CRC disagrees with its bytes ends (past its CRC), among
// the IDAT chunks that follow one another from the chunk at `at`; SIZE_MAX when they all agree
// (up to a chunk of another kind, or one the file cuts short: libpng reads on from there only to
// fail). libpng, left to check them itself, fails on a chunk that disagrees as soon as it has
// read that chunk's CRC, that is when it has taken the file up to the end given here.
std::size_t first_bad_idat_end(const unsigned char* file, std::size_t size, std::size_t at) {
  while (at <= size && size - at >= 12 && std::memcmp(file + at + 4, "IDAT", 4) == 0) {
    const std::size_t len = be32(file + at);
    if (len > size - at - 12) break;
    if (chunk_crc(file + at + 4, len + 4) != be32(file + at + 8 + len)) return at + 12 + len;
    at += 12 + len;
  }
  return SIZE_MAX;
}

}  // namespace

std::optional<std::pair<long long, long long>> detail::plain_png_size(const std::string& bytes) {
  Reader r(bytes);
  Header h;
  if (!r.open(h) || !h.plain) return std::nullopt;
  return std::pair<long long, long long>{h.width, h.height};
}

std::optional<core::Grid<std::uint8_t>> detail::decode_plain_png(
    const std::string& bytes, const std::function<void(long long, long long, int)>& check) {
  Reader r(bytes);
  Header h;
  if (!r.open(h) || !h.plain) return std::nullopt;
  check(h.width, h.height, h.bands);
  // Every row is written below, or nothing is returned.
  core::Grid<std::uint8_t> out(int(h.height), int(h.width), 4, core::no_fill);
  const std::size_t w = h.width;
  // Every row is read into the start of its own row of the grid, in one call for all rows.
  // libpng stands just past the header of the first IDAT chunk. The CRCs of the pixel data are
  // worked out beside the decoding, and the file is refused as libpng refuses it when one that
  // libpng took whole disagrees.
  const unsigned char* file = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t idat = r.consumed() - std::min<std::size_t>(r.consumed(), 8);
  const bool beside = r.consumed() >= 8 && std::memcmp(file + idat + 4, "IDAT", 4) == 0;
  if (beside) r.leave_critical_crcs();
  bool read = false;
  std::size_t bad_end = SIZE_MAX;
  core::parallel_for(beside ? 2 : 1, [&](int i) {
    if (i == 0) read = r.read_rows(out.data(), w * 4, h.height);
    else bad_end = first_bad_idat_end(file, bytes.size(), idat);
  });
  if (!read || bad_end <= r.consumed()) return std::nullopt;
  if (h.bands == 4) return out;
  // Fewer bands: then widened in place as the general loader widens them (grey three times,
  // alpha 255 where the file has none), the rows side by side. Each row from its right end:
  // pixel x's four bytes start at 4x, at or past its own samples and past those of the pixels
  // left of it, so no sample is overwritten before it is read.
  const int bands = h.bands;
  core::parallel_ranges(h.height, std::max<std::size_t>(1, (std::size_t{1} << 16) / w),
                        [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y) {
      std::uint8_t* row = out.row(int(y));
      switch (bands) {
        case 1:
          for (std::size_t x = w; x-- > 0;) {
            const std::uint8_t g = row[x];
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = g, row[4 * x + 3] = 255;
          }
          break;
        case 2:
          for (std::size_t x = w; x-- > 0;) {
            const std::uint8_t g = row[2 * x], a = row[2 * x + 1];
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = g, row[4 * x + 3] = a;
          }
          break;
        default:
          for (std::size_t x = w; x-- > 0;) {
            const std::uint8_t r0 = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
            row[4 * x] = r0, row[4 * x + 1] = g, row[4 * x + 2] = b, row[4 * x + 3] = 255;
          }
          break;
      }
    }
  });
  return out;
}

}  // namespace vexel_svg::tracer
