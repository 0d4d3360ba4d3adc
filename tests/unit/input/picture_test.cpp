#include "vexel_svg/tracer/input/picture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>
#include <vips/vips8>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "vexel_svg/tracer/input/opencv_calls.hpp"
#include "vexel_svg/upscale/upscale.hpp"

namespace {

namespace fs = std::filesystem;
using vexel_svg::tracer::load_rgba;
using vexel_svg::tracer::load_rgba8;
using vexel_svg::tracer::detail::load_rgba8_by_libvips;
using vips::VImage;

// A GIF written byte by byte (the saver of the library quantises small pictures badly): a
// global palette of 4 colours, index 0 transparent when `transparent`, one frame per entry of
// `frames` (indices row-major), LZW codes of 3 bits with a clear code before every pixel.
std::string gif(int w, int h, const std::array<std::array<std::uint8_t, 3>, 4>& palette,
                const std::vector<std::vector<int>>& frames, bool transparent) {
  auto le16 = [](int v) { return std::string{char(v & 0xff), char(v >> 8)}; };
  std::string g = "GIF89a" + le16(w) + le16(h) + std::string("\x81\0\0", 3);
  for (const auto& c : palette) g += std::string{char(c[0]), char(c[1]), char(c[2])};
  for (const auto& idx : frames) {
    g += std::string("\x21\xf9\x04", 3) + char(transparent ? 0x09 : 0x08) + le16(0) + '\0' + '\0';
    g += '\x2c' + le16(0) + le16(0) + le16(w) + le16(h) + '\0';
    g += '\x02';
    unsigned long long bits = 0;
    int n = 0;
    std::string data;
    auto put = [&](int code) {
      bits |= (unsigned long long)code << n;
      n += 3;
      while (n >= 8) {
        data += char(bits & 0xff);
        bits >>= 8;
        n -= 8;
      }
    };
    for (int i : idx) put(4), put(i);
    put(5);
    if (n > 0) data += char(bits & 0xff);
    for (std::size_t at = 0; at < data.size(); at += 255) {
      std::string part = data.substr(at, 255);
      g += char(part.size()) + part;
    }
    g += '\0';
  }
  return g + ';';
}

// PNG chunks written byte by byte, for headers and colour types the saver does not offer.
std::uint32_t crc32(const std::string& s) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}
std::string be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string chunk(const std::string& type, const std::string& data) {
  return be32(std::uint32_t(data.size())) + type + data + be32(crc32(type + data));
}

std::uint32_t read_be32(const std::string& s, std::size_t at) {
  return std::uint32_t((unsigned char)s[at]) << 24 | std::uint32_t((unsigned char)s[at + 1]) << 16 |
         std::uint32_t((unsigned char)s[at + 2]) << 8 | std::uint32_t((unsigned char)s[at + 3]);
}

// A PNG file with its pixel data cut into IDAT chunks of `piece` bytes; with `bad` >= 0 the
// stored CRC of that IDAT chunk (counted from 0) no longer fits its bytes, which stay as they are.
std::string split_idat(const std::string& file, std::size_t piece, int bad = -1) {
  std::string head = file.substr(0, 8), data, tail;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t len = read_be32(file, at);
    const std::string type = file.substr(at + 4, 4);
    if (type == "IDAT") data += file.substr(at + 8, len);
    else (data.empty() ? head : tail) += file.substr(at, 12 + len);
    at += 12 + len;
  }
  std::string idat;
  for (std::size_t k = 0, n = 0; k < data.size(); k += piece, ++n) {
    std::string c = chunk("IDAT", data.substr(k, piece));
    if (int(n) == bad) c.back() ^= 0x01;
    idat += c;
  }
  return head + idat + tail;
}

// A PNG of 8-bit samples (`rows` without filter bytes) stored uncompressed, with `extra`
// chunks (PLTE, tRNS) before the pixel data.
std::string png(int w, int h, int colour_type, const std::string& rows, const std::string& extra) {
  const int per_row = int(rows.size()) / h;
  std::string raw;
  for (int y = 0; y < h; ++y) raw += '\0' + rows.substr(std::size_t(y) * per_row, per_row);
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  const auto n = std::uint16_t(raw.size());
  std::string z = std::string("\x78\x01\x01", 3) + char(n & 0xff) + char(n >> 8) +
                  char(~n & 0xff) + char((~n >> 8) & 0xff) + raw + be32((b << 16) | a);
  std::string ihdr = be32(w) + be32(h) + char(8) + char(colour_type) + std::string(3, '\0');
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + extra + chunk("IDAT", z) + chunk("IEND", "");
}

class PictureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::once_flag once;
    std::call_once(once, [] { ASSERT_EQ(VIPS_INIT("picture_test"), 0); });
  }
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("picture_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // A picture of 8-bit samples, row-major, `bands` per pixel.
  static VImage picture(int w, int h, int bands, const std::vector<std::uint8_t>& px) {
    return VImage::new_from_memory(const_cast<std::uint8_t*>(px.data()), px.size(), w, h, bands,
                                   VIPS_FORMAT_UCHAR)
        .copy();
  }
  static std::string bytes_of(VipsBlob* blob) {
    std::size_t n = 0;
    auto* d = static_cast<const char*>(vips_area_get_data(VIPS_AREA(blob), &n, nullptr, nullptr,
                                                           nullptr));
    std::string s(d, n);
    vips_area_unref(VIPS_AREA(blob));
    return s;
  }
  static std::string rendered(const std::string& path) {
    try {
      load_rgba(path);
    } catch (const std::exception& e) {
      return core::render_error(e);
    }
    return "";
  }
  fs::path dir_;
};

// A flat colour in every accepted kind decodes to that colour with alpha 255, whatever the name.
TEST_F(PictureTest, EveryKindDecodesByContent) {
  std::vector<std::uint8_t> px;
  for (int i = 0; i < 8 * 6; ++i) px.insert(px.end(), {200, 40, 90});
  VImage im = picture(8, 6, 3, px);
  std::vector<std::pair<std::string, std::string>> files = {
      {"a.png", bytes_of(im.pngsave_buffer())},
      {"a.jpg", bytes_of(im.jpegsave_buffer(VImage::option()->set("Q", 100)))},
      {"a.webp", bytes_of(im.webpsave_buffer(VImage::option()->set("lossless", true)))},
      {"a.tif", bytes_of(im.tiffsave_buffer())},
      {"a.gif", gif(8, 6, {{{200, 40, 90}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
                    {std::vector<int>(48, 0)}, false)},
      {"png_named.jpg", bytes_of(im.pngsave_buffer())},
  };
  std::vector<uchar> bmp;
  cv::Mat bgr(6, 8, CV_8UC3, cv::Scalar(90, 40, 200));
  ASSERT_TRUE(cv::imencode(".bmp", bgr, bmp));
  files.push_back({"a.bmp", std::string(bmp.begin(), bmp.end())});

  for (const auto& [name, bytes] : files) {
    auto rgba = load_rgba(write(name, bytes));
    ASSERT_EQ(rgba.height(), 6) << name;
    ASSERT_EQ(rgba.width(), 8) << name;
    ASSERT_EQ(rgba.channels(), 4) << name;
    const float want[4] = {200, 40, 90, 255};
    for (int c = 0; c < 4; ++c) {
      // JPEG and the GIF palette may move a colour by a few steps.
      EXPECT_NEAR(rgba(3, 4, c), want[c], 4.0) << name << " channel " << c;
      EXPECT_EQ(rgba(0, 0, c), float(int(rgba(0, 0, c)))) << name;
    }
  }
}

// A load's outcome as text: the size and samples, or the error it raised.
std::string decoded(const std::function<core::Grid<std::uint8_t>()>& load) {
  try {
    const core::Grid<std::uint8_t> px = load();
    return std::to_string(px.height()) + "x" + std::to_string(px.width()) + ":" +
           std::string(px.data(), px.data() + px.size());
  } catch (const std::exception& e) {
    return core::render_error(e);
  }
}

// load_rgba8 gives for `path` what libvips alone gives, turned upright or not; both refuse the
// file as no picture when `broken`, and neither does otherwise.
void expect_as_libvips(const std::string& path, bool broken) {
  for (bool upright : {true, false}) {
    const std::string got = decoded([&] { return load_rgba8(path, upright); });
    EXPECT_EQ(got, decoded([&] { return load_rgba8_by_libvips(path, upright); }))
        << path << " upright " << upright;
    EXPECT_EQ(got.rfind("UnidentifiedImageError", 0) == 0, broken) << path;
  }
}

// PNGs of every colour type and bit depth read by libpng directly give libvips's own pixels,
// and the forms that road leaves to libvips (16 bits, interlaced, an EXIF turn) and damaged
// files come out as libvips makes them too. The header gives the same size.
TEST_F(PictureTest, PlainPngsDecodeAsLibvipsDecodesThem) {
  std::uint32_t seed = 7;
  auto noise = [&](int n, int levels) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) {
      seed = seed * 1103515245u + 12345u;
      b = std::uint8_t((seed >> 16) % levels * (255 / (levels - 1)));
    }
    return v;
  };
  auto str = [](const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); };
  auto save = [&](VImage im, vips::VOption* opt = nullptr) {
    return bytes_of(opt ? im.pngsave_buffer(opt) : im.pngsave_buffer());
  };
  auto grey = [](VImage im) {
    return im.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
  };
  const int w = 37, h = 23;
  std::vector<std::uint16_t> deep(w * h * 3);
  for (std::size_t i = 0; i < deep.size(); ++i) deep[i] = std::uint16_t(i * 2654435761u >> 8);
  // An EXIF block (big-endian TIFF form) holding one tag: orientation 6.
  const std::string exif = str({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                                0, 6, 0, 0, 0, 0, 0, 0});
  std::string bad_crc = save(picture(w, h, 4, noise(w * h * 4, 256)));
  bad_crc[bad_crc.find("IDAT") + 10] ^= 0x55;

  struct Case {
    std::string name, bytes;
    int orientation = 1;
  };
  const Case cases[] = {
      {"rgba.png", save(picture(w, h, 4, noise(w * h * 4, 256)))},
      {"rgb.png", save(picture(w, h, 3, noise(w * h * 3, 256)))},
      {"grey.png", save(grey(picture(w, h, 1, noise(w * h, 256))))},
      {"grey_alpha.png", save(grey(picture(w, h, 2, noise(w * h * 2, 256))))},
      {"grey1.png", save(grey(picture(w, h, 1, noise(w * h, 2))), VImage::option()->set("bitdepth", 1))},
      {"grey2.png", save(grey(picture(w, h, 1, noise(w * h, 4))), VImage::option()->set("bitdepth", 2))},
      {"grey4.png", save(grey(picture(w, h, 1, noise(w * h, 16))), VImage::option()->set("bitdepth", 4))},
      {"palette.png", save(picture(w, h, 4, noise(w * h * 4, 3)), VImage::option()->set("palette", true))},
      {"palette_key.png", png(4, 2, 3, str({0, 1, 2, 1, 2, 0, 0, 1}),
                              chunk("PLTE", str({9, 8, 7, 200, 100, 50, 1, 2, 3})) +
                                  chunk("tRNS", str({0, 128})))},
      {"grey_key.png", png(3, 2, 0, str({0, 7, 255, 7, 7, 0}), chunk("tRNS", str({0, 7})))},
      {"rgb_key.png", png(2, 2, 2, str({1, 2, 3, 4, 5, 6, 1, 2, 3, 1, 2, 4}),
                          chunk("tRNS", str({0, 1, 0, 2, 0, 3})))},
      {"one.png", save(picture(1, 1, 4, {10, 20, 30, 40}))},
      // Many rows: the narrower forms are widened in bands of rows side by side.
      {"rgb_tall.png", save(picture(600, 310, 3, noise(600 * 310 * 3, 256)))},
      {"grey_tall.png", save(grey(picture(600, 310, 1, noise(600 * 310, 256))))},
      {"grey_alpha_tall.png", save(grey(picture(600, 310, 2, noise(600 * 310 * 2, 256))))},
      {"deep.png", save(VImage::new_from_memory(deep.data(), deep.size() * 2, w, h, 3,
                                                VIPS_FORMAT_USHORT)
                            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16)))},
      {"interlaced.png", save(picture(w, h, 4, noise(w * h * 4, 256)),
                              VImage::option()->set("interlace", true))},
      {"turned.png", png(3, 2, 2, str(noise(18, 256)), chunk("eXIf", exif)), 6},
      // Chunks before the pixel data longer than the first bytes the header reader tries.
      {"long_head.png", png(3, 2, 2, str(noise(18, 256)),
                            chunk("tEXt", std::string("Comment\0", 8) + std::string(100000, 'x')) +
                                chunk("eXIf", exif)), 6},
      {"long_plain_head.png", png(3, 2, 2, str(noise(18, 256)),
                                  chunk("tEXt", std::string("Comment\0", 8) + std::string(100000, 'x')))},
      {"bad_crc.png", bad_crc},
      // The pixel data in many chunks, whole, or with the stored CRC of the first, a middle or
      // the last chunk wrong while the data itself decodes.
      {"many_idat.png", split_idat(save(picture(w, h, 3, noise(w * h * 3, 256))), 200)},
      {"bad_crc_first_idat.png", split_idat(save(picture(w, h, 3, noise(w * h * 3, 256))), 200, 0)},
      {"bad_crc_middle_idat.png", split_idat(save(picture(w, h, 3, noise(w * h * 3, 256))), 200, 5)},
      {"bad_crc_last_idat.png", split_idat(save(picture(w, h, 3, noise(w * h * 3, 256))), 100000, 0)},
  };
  for (const auto& c : cases) {
    const std::string path = write(c.name, c.bytes);
    const bool broken = c.name.rfind("bad_crc", 0) == 0;
    expect_as_libvips(path, broken);
    if (broken) continue;
    const auto header = vexel_svg::upscale::read_header(path);
    const auto stored = load_rgba8_by_libvips(path, false);
    EXPECT_EQ(header.width, stored.width()) << c.name;
    EXPECT_EQ(header.height, stored.height()) << c.name;
    EXPECT_EQ(header.orientation, c.orientation) << c.name;
  }
}

// JPEGs that libjpeg reads directly (grey and colour, every chroma subsampling, progressive,
// restart markers, odd sizes) give libvips's own pixels; the forms that road leaves to libvips
// (an EXIF block, CMYK) and damaged or truncated files come out as libvips makes them too. The
// header gives the same size and orientation.
TEST_F(PictureTest, PlainJpegsDecodeAsLibvipsDecodesThem) {
  const int w = 37, h = 23;
  std::vector<std::uint8_t> rgb(w * h * 3), cmyk(w * h * 4);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t((i * 2654435761u >> 13) ^ (i / 3 % 37 * 7));
  for (std::size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = std::uint8_t(i * 40503u >> 5);
  const VImage colour = picture(w, h, 3, rgb);
  const VImage grey = colour.colourspace(VIPS_INTERPRETATION_B_W);
  // Without the EXIF block libvips writes by default.
  auto save = [&](const VImage& im, vips::VOption* opt = nullptr) {
    return bytes_of(im.jpegsave_buffer((opt ? opt : VImage::option())->set("strip", true)));
  };
  VImage turned = colour.copy();
  turned.set("orientation", 6);
  const std::string whole = save(colour, VImage::option()->set("Q", 90));
  std::string damaged = whole;
  for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 40; ++i) damaged[i] = char(0xff);
  struct Case {
    std::string name, bytes;
    bool plain;  // read by libjpeg directly
    int orientation = 1;
  };
  const Case cases[] = {
      {"colour.jpg", whole, true},
      {"colour444.jpg",
       save(colour, VImage::option()->set("Q", 75)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF)), true},
      {"grey.jpg", save(grey), true},
      {"progressive.jpg", save(colour, VImage::option()->set("interlace", true)), true},
      {"restarts.jpg", save(colour, VImage::option()->set("restart_interval", 2)), true},
      {"optimised.jpg", save(colour, VImage::option()->set("optimize_coding", true)->set("Q", 30)), true},
      {"one.jpg", save(picture(1, 1, 3, {10, 200, 30})), true},
      {"turned.jpg", bytes_of(turned.jpegsave_buffer()), false, 6},
      {"cmyk.jpg",
       save(picture(w, h, 4, cmyk).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK))),
       false},
      {"truncated.jpg", whole.substr(0, whole.size() * 2 / 3), false},
      {"damaged.jpg", damaged, false},
  };
  for (const auto& c : cases) {
    const std::string path = write(c.name, c.bytes);
    expect_as_libvips(path, c.name == "truncated.jpg");
    const auto direct = vexel_svg::tracer::detail::decode_plain_jpeg(c.bytes, [](long long, long long, int) {});
    EXPECT_EQ(direct.has_value(), c.plain) << c.name;
    const auto header = vexel_svg::upscale::read_header(path);
    EXPECT_EQ(header.width, c.orientation == 6 ? w : c.name == "one.jpg" ? 1 : w) << c.name;
    EXPECT_EQ(header.height, c.name == "one.jpg" ? 1 : h) << c.name;
    EXPECT_EQ(header.orientation, c.orientation) << c.name;
  }
}

TEST_F(PictureTest, OrientationSixTurnsThePictureUpright) {
  // 48 wide, 32 high; the stored top-left 16x16 block is red, the rest grey (blocks survive JPEG).
  std::vector<std::uint8_t> px;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 48; ++x) {
      if (x < 16 && y < 16) px.insert(px.end(), {255, 0, 0});
      else px.insert(px.end(), {128, 128, 128});
    }
  }
  VImage im = picture(48, 32, 3, px);
  im.set("orientation", 6);
  const std::pair<std::string, std::string> files[] = {
      {"turned.tif", bytes_of(im.tiffsave_buffer())},
      {"turned.jpg", bytes_of(im.jpegsave_buffer(VImage::option()->set("Q", 95)))},
  };
  for (const auto& [name, bytes] : files) {
    const std::string path = write(name, bytes);
    auto up = load_rgba(path);
    ASSERT_EQ(up.height(), 48) << name;
    ASSERT_EQ(up.width(), 32) << name;
    // Orientation 6 is shown turned a quarter clockwise: the stored top-left lands top-right.
    EXPECT_NEAR(up(4, 28, 0), 255.0f, 8) << name;
    EXPECT_NEAR(up(4, 28, 1), 0.0f, 8) << name;
    EXPECT_NEAR(up(4, 4, 0), 128.0f, 8) << name;

    auto stored = load_rgba8(path, false);
    EXPECT_EQ(stored.height(), 32) << name;
    EXPECT_EQ(stored.width(), 48) << name;
    EXPECT_NEAR(stored(4, 4, 0), 255, 8) << name;
  }
}

TEST_F(PictureTest, FloatSamplesAreTakenAsZeroToOne) {
  std::vector<float> px = {0.0f, 0.5f, 1.0f, 0.25f, 0.25f, 0.25f};
  VImage im = VImage::new_from_memory(px.data(), px.size() * 4, 2, 1, 3, VIPS_FORMAT_FLOAT)
                  .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  auto rgba = load_rgba(write("float.tif", bytes_of(im.tiffsave_buffer())));
  EXPECT_EQ(rgba(0, 0, 0), 0.0f);
  EXPECT_NEAR(rgba(0, 0, 1), 127.5f, 0.5f);
  EXPECT_EQ(rgba(0, 0, 2), 255.0f);
  EXPECT_NEAR(rgba(0, 1, 0), 63.75f, 0.75f);
  EXPECT_EQ(rgba(0, 1, 3), 255.0f);
}

TEST_F(PictureTest, SixteenBitGreyScalesOntoEightBits) {
  std::vector<std::uint16_t> px = {0, 256, 32768, 65535};
  VImage im = VImage::new_from_memory(px.data(), px.size() * 2, 4, 1, 1, VIPS_FORMAT_USHORT)
                  .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16));
  auto rgba = load_rgba(write("grey16.png", bytes_of(im.pngsave_buffer())));
  const float want[4] = {0, 1, 128, 255};
  for (int x = 0; x < 4; ++x) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(rgba(0, x, c), want[x]) << x;
    EXPECT_EQ(rgba(0, x, 3), 255.0f);
  }
}

TEST_F(PictureTest, TransparencyBecomesAlpha) {
  // Left column transparent (index or grey 0), the rest opaque (blue, or grey 255).
  std::string idx, grey;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) idx += char(x == 0 ? 0 : 1), grey += char(x == 0 ? 0 : 255);
  }
  const std::pair<std::string, std::string> files[] = {
      {"t.gif", gif(4, 4, {{{0, 0, 0}, {0, 0, 255}, {9, 9, 9}, {9, 9, 9}}},
                    {{0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1}}, true)},
      {"pal.png", png(4, 4, 3, idx,
                      chunk("PLTE", std::string("\0\0\0\0\0\xff", 6)) +
                          chunk("tRNS", std::string(1, '\0')))},
      {"key.png", png(4, 4, 0, grey, chunk("tRNS", std::string(2, '\0')))},
  };
  for (const auto& [name, bytes] : files) {
    auto rgba = load_rgba(write(name, bytes));
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(rgba(y, x, 3), x == 0 ? 0.0f : 255.0f) << name << " " << y << "," << x;
      }
    }
    EXPECT_EQ(rgba(1, 2, 2), 255.0f) << name;
  }

  std::vector<std::uint8_t> ga = {90, 255, 90, 128, 10, 0, 200, 255};
  VImage grey_alpha = picture(4, 1, 2, ga).copy(
      VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
  auto rgba = load_rgba(write("ga.png", bytes_of(grey_alpha.pngsave_buffer())));
  for (int x = 0; x < 4; ++x) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(rgba(0, x, c), float(ga[2 * x])) << x;
    EXPECT_EQ(rgba(0, x, 3), float(ga[2 * x + 1])) << x;
  }
}

TEST_F(PictureTest, AnimatedGifGivesItsFirstFrame) {
  auto rgba = load_rgba(write("anim.gif", gif(2, 2, {{{255, 0, 0}, {0, 0, 255}, {0, 0, 0}, {0, 0, 0}}},
                                              {{0, 0, 0, 0}, {1, 1, 1, 1}}, false)));
  ASSERT_EQ(rgba.height(), 2);
  EXPECT_EQ(rgba(1, 1, 0), 255.0f);
  EXPECT_EQ(rgba(1, 1, 2), 0.0f);
}

TEST_F(PictureTest, FailuresRenderAsTheCallersExpect) {
  std::vector<std::uint8_t> px;
  std::uint32_t s = 1;
  for (int i = 0; i < 64 * 64 * 3; ++i) {
    s = s * 1103515245u + 12345u;
    px.push_back(std::uint8_t(s >> 16));
  }
  std::string png = bytes_of(picture(64, 64, 3, px).pngsave_buffer());

  const std::string text = write("notes.png", "this is not a picture\n");
  const std::string cut = write("cut.png", png.substr(0, png.size() / 2));
  const std::string empty = write("empty.gif", "");
  std::vector<uchar> bmp;
  cv::imencode(".bmp", cv::Mat(16, 16, CV_8UC3, cv::Scalar(1, 2, 3)), bmp);
  const std::string bad_bmp = write("cut.bmp", std::string(bmp.begin(), bmp.begin() + 80));
  for (const auto& p : {text, cut, empty, bad_bmp}) {
    EXPECT_EQ(rendered(p), "UnidentifiedImageError: cannot identify image file '" + p + "'");
  }
  // A decoding error must never be lost, however the decoder's threads interleave.
  for (int i = 0; i < 40; ++i) ASSERT_NE(rendered(cut), "") << "attempt " << i;
  const std::string missing = (dir_ / "missing.png").string();
  EXPECT_EQ(rendered(missing),
            "FileNotFoundError: [Errno 2] No such file or directory: '" + missing + "'");
  EXPECT_EQ(rendered(dir_.string()).rfind("IsADirectoryError: [Errno 21]", 0), 0u);
}

// An unturned plain decode is kept for the next load: that load gives what a fresh decode of
// the file as it is then gives, whatever happened to it in between.
TEST_F(PictureTest, TheNextLoadAfterAnUnturnedDecodeSeesTheFileAsItIsThen) {
  auto rgb = [](int w, int h, int seed) {
    std::string rows;
    for (int i = 0; i < w * h * 3; ++i) rows += char((i * 37 + seed * 101) & 0xff);
    return png(w, h, 2, rows, "");
  };
  const std::string a = rgb(5, 4, 1), b = rgb(5, 4, 2);
  ASSERT_EQ(a.size(), b.size());
  const std::string p = write("p.png", a);
  const std::string want_a = decoded([&] { return load_rgba8_by_libvips(p, true); });
  const std::string moved = write("moved.png", b);
  const std::string want_b = decoded([&] { return load_rgba8_by_libvips(moved, true); });
  ASSERT_NE(want_a, want_b);
  const auto keep = [&] { ASSERT_EQ(decoded([&] { return load_rgba8(p, false); }), want_a); };
  const auto rewrite = [&](const std::string& bytes) {
    write("p.png", bytes);
    // Written again within one tick of the file clock, the file would keep its times.
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(2));
  };
  struct Case {
    const char* what;
    std::function<void()> between;
    std::function<std::string()> want;
  };
  const std::vector<Case> cases = {
      {"unchanged", [] {}, [&] { return want_a; }},
      {"another file loaded", [&] { (void)load_rgba8(moved, true); }, [&] { return want_a; }},
      {"written again, same length", [&] { rewrite(b); }, [&] { return want_b; }},
      {"renamed over", [&] { fs::copy_file(moved, dir_ / "tmp.png"); fs::rename(dir_ / "tmp.png", p); },
       [&] { return want_b; }},
      {"removed", [&] { fs::remove(p); },
       [&] { return decoded([&] { return load_rgba8_by_libvips(p, true); }); }},
      {"no memory left", [] { vexel_svg::tracer::set_memory_source([] { return std::uint64_t{16}; }); },
       [&] { return decoded([&] { return load_rgba8_by_libvips(p, true); }); }},
  };
  for (const Case& c : cases) {
    write("p.png", a);
    keep();
    c.between();
    const std::string want = c.want();
    for (bool upright : {true, false})
      EXPECT_EQ(decoded([&] { return load_rgba8(p, upright); }), want) << c.what << " " << upright;
    vexel_svg::tracer::set_memory_source(nullptr);
  }
  const std::string refused = [&] {
    write("p.png", a);
    keep();
    vexel_svg::tracer::set_memory_source([] { return std::uint64_t{16}; });
    const std::string r = decoded([&] { return load_rgba8(p, true); });
    vexel_svg::tracer::set_memory_source(nullptr);
    return r;
  }();
  EXPECT_EQ(refused.rfind("MemoryError: ", 0), 0u) << refused;
}

TEST_F(PictureTest, AHeaderClaimingMorePixelsThanMemoryIsRefusedBeforeDecoding) {
  // 100000 x 100000 RGBA claims 10^10 pixels (hundreds of GB once decoded).
  std::string ihdr = be32(100000) + be32(100000) + std::string("\x08\x06\x00\x00\x00", 5);
  std::string huge = "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) +
                     chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
                     chunk("IEND", "");
  std::string r = rendered(write("huge.png", huge));
  EXPECT_EQ(r.rfind("MemoryError: ", 0), 0u) << r;

  // The same claim in a BMP header.
  std::string bmp = "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4) +
                    std::string("\xa0\x86\x01\0", 4) + std::string("\xa0\x86\x01\0", 4) +
                    std::string("\x01\0\x20\0", 4) + std::string(24, '\0');
  r = rendered(write("huge.bmp", bmp));
  EXPECT_EQ(r.rfind("MemoryError: ", 0), 0u) << r;
}

// The filters reached through the OpenCV module give what OpenCV gives called directly, on
// sizes whose width and height differ, so that no size or row step is taken the wrong way.
TEST(OpenCvModule, FiltersMatchOpenCvCalledDirectly) {
  core::Random rng(7);
  struct Size {
    int w, h, out_w, out_h;
  };
  for (const Size s : {Size{1, 1, 3, 5}, Size{7, 3, 20, 9}, Size{3, 11, 5, 40}, Size{64, 17, 200, 51}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    core::Grid<std::uint8_t> rgb(s.h, s.w, 3), a(s.h, s.w, 1);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb.data()[i] = std::uint8_t(rng.below(256));
    for (std::size_t i = 0; i < a.size(); ++i) a.data()[i] = std::uint8_t(rng.below(256));

    const auto median = vexel_svg::tracer::detail::cv_median3(rgb);
    cv::Mat want_median;
    cv::medianBlur(cv::Mat(s.h, s.w, CV_8UC3, rgb.data()), want_median, 3);
    ASSERT_EQ(median.height(), s.h);
    ASSERT_EQ(median.width(), s.w);
    EXPECT_EQ(std::memcmp(median.data(), want_median.data, median.size()), 0);

    const auto big = vexel_svg::tracer::detail::cv_lanczos(a, s.out_w, s.out_h);
    cv::Mat want_big;
    cv::resize(cv::Mat(s.h, s.w, CV_8UC1, a.data()), want_big, cv::Size(s.out_w, s.out_h), 0, 0,
               cv::INTER_LANCZOS4);
    ASSERT_EQ(big.height(), s.out_h);
    ASSERT_EQ(big.width(), s.out_w);
    EXPECT_EQ(std::memcmp(big.data(), want_big.data, big.size()), 0);
  }
}

}  // namespace
