// Preview sizes and the JPEG and TIFF files, read back with the same libraries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <jpeglib.h>
#include <tiffio.h>

#include "core/errors.hpp"
#include "vexel_svg/preview/preview_detail.hpp"

using namespace vexel_svg::preview;

namespace {

// Each channel varies in its own way (across, down, diagonally), so swapped channels, rows or
// columns would show in a byte comparison. The max(1, ...) keeps a side of one pixel from dividing
// by zero. At 19 x 7 the last pixel is (255, 255, 24).
Picture gradient(int w, int h) {
  Picture p(h, w, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      p(y, x, 0) = static_cast<uint8_t>(x * 255 / std::max(1, w - 1));
      p(y, x, 1) = static_cast<uint8_t>(y * 255 / std::max(1, h - 1));
      p(y, x, 2) = static_cast<uint8_t>((x + y) % 256);
    }
  return p;
}

struct JpegInfo {
  int w = 0, h = 0, unit = 0, xd = 0, yd = 0;
  bool all_full_res = true, progressive = false, has_icc = false;
  std::string icc;
};

// Reads the header and the saved markers but decodes no pixels. The standard error manager exits
// the process on a fatal error, so a malformed stream would end the test executable instead of
// failing one check.
JpegInfo read_jpeg(const std::string& bytes) {
  JpegInfo info;
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  // Set before the decompressor is created, because creating it can already report errors through
  // this pointer.
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // An ICC profile travels in APP2 markers, which libjpeg drops unless told to keep them before
  // the header is read. Without this call the profile lookup below would find nothing.
  jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&d, TRUE);
  info.w = d.image_width;
  info.h = d.image_height;
  info.unit = d.density_unit;
  info.xd = d.X_density;
  info.yd = d.Y_density;
  info.progressive = d.progressive_mode;
  // Sampling factors of 1 x 1 in all components mean the colour channels are not subsampled; a 2 x
  // 2 luma component would clear the flag.
  for (int c = 0; c < d.num_components; ++c)
    info.all_full_res = info.all_full_res && d.comp_info[c].h_samp_factor == 1 &&
                        d.comp_info[c].v_samp_factor == 1;
  JOCTET* icc = nullptr;
  unsigned int len = 0;
  if (jpeg_read_icc_profile(&d, &icc, &len)) {
    info.has_icc = true;
    info.icc.assign(reinterpret_cast<char*>(icc), len);
    // The library joins the profile's pieces into a malloc'ed block that the caller owns.
    free(icc);
  }
  jpeg_destroy_decompress(&d);
  return info;
}

// Read position over a borrowed string, which must outlive the TIFF handle that uses it.
struct MemIn {
  const std::string* data;
  toff_t pos = 0;
};
tsize_t rd(thandle_t h, tdata_t buf, tsize_t n) {
  MemIn* m = static_cast<MemIn*>(h);
  // Cuts the read to what is left: at position 90 of 100 bytes a request for 30 gives 10, and a
  // position past the end gives 0.
  size_t k = std::min<size_t>(n, m->data->size() - std::min<size_t>(m->pos, m->data->size()));
  std::memcpy(buf, m->data->data() + m->pos, k);
  m->pos += k;
  return static_cast<tsize_t>(k);
}
tsize_t wr(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t sk(thandle_t h, toff_t off, int whence) {
  MemIn* m = static_cast<MemIn*>(h);
  m->pos = (whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->data->size() : 0) + off;
  return m->pos;
}
int cl(thandle_t) { return 0; }
toff_t sz(thandle_t h) { return static_cast<MemIn*>(h)->data->size(); }
// Returning 0 says the data cannot be memory-mapped, so libtiff reads it through rd and sk.
int mp(thandle_t, tdata_t*, toff_t*) { return 0; }
void ump(thandle_t, tdata_t, toff_t) {}

}  // namespace

TEST(PreviewScale, MegapixelsAndSideLimit) {
  // The first two rows fit 16 megapixels: sqrt(16e6 / 1e6) = 4 and sqrt(16e6 / 4e6) = 2. The third
  // would also get 4 by area, but its long side brings it down to 8000 / 10000 = 0.8.
  struct { double w, h, mp; int side; double want; } cases[] = {
      {1000, 1000, PREVIEW_MP, MAX_SIDE, 4.0},
      {4000, 1000, PREVIEW_MP, MAX_SIDE, 2.0},
      {10000, 100, PREVIEW_MP, MAX_SIDE, 0.8},
      {1000, 1000, EPS_PREVIEW_MP, EPS_PREVIEW_SIDE, 1.0},
      {10, 10, PREVIEW_MP, MAX_SIDE, 400.0}};
  for (auto c : cases) EXPECT_DOUBLE_EQ(preview_scale(c.w, c.h, c.mp, c.side), c.want) << c.w;
  for (double bad : {0.0, -5.0, double(INFINITY), double(NAN)}) {
    EXPECT_THROW(preview_scale(bad, 100), core::ValueError) << bad;
    EXPECT_THROW(preview_scale(100, bad), core::ValueError) << bad;
  }
}

TEST(PreviewFiles, SrgbProfile) {
  auto icc = _srgb_icc();
  ASSERT_TRUE(icc.has_value());
  // An ICC header takes 128 bytes, so this also keeps the two substr calls in range: the profile
  // signature is at byte 36, the colour space at byte 16.
  ASSERT_GT(icc->size(), 128u);
  EXPECT_EQ(icc->substr(36, 4), "acsp");
  EXPECT_EQ(icc->substr(16, 4), "RGB ");
}

TEST(PreviewFiles, JpegSettings) {
  Picture img = gradient(37, 21);
  std::string jpg = jpeg_bytes(img);
  ASSERT_GT(jpg.size(), 4u);
  EXPECT_EQ(jpg.substr(0, 2), "\xFF\xD8");
  JpegInfo info = read_jpeg(jpg);
  EXPECT_EQ(info.w, 37);
  EXPECT_EQ(info.h, 21);
  // Unit 1 is dots per inch; with 0 the two densities would give just an aspect ratio.
  EXPECT_EQ(info.unit, 1);
  EXPECT_EQ(info.xd, 300);
  EXPECT_EQ(info.yd, 300);
  EXPECT_TRUE(info.all_full_res);
  EXPECT_FALSE(info.progressive);
  EXPECT_TRUE(info.has_icc);
  EXPECT_EQ(info.icc, *_srgb_icc());
  // An explicit quality changes the coding only.
  std::string low = jpeg_bytes(img, 40);
  EXPECT_NE(low, jpg);
  JpegInfo li = read_jpeg(low);
  EXPECT_EQ(li.xd, 300);
  EXPECT_TRUE(li.all_full_res);
  EXPECT_TRUE(li.has_icc);
  // Identical input, identical bytes.
  EXPECT_EQ(jpeg_bytes(img), jpg);
  EXPECT_THROW(jpeg_bytes(Picture(2, 2, 1)), core::ValueError);
  // An encoder failure (JPEG sides end at 65500 pixels) is raised, not a process exit.
  EXPECT_THROW(jpeg_bytes(Picture(1, 70000, 3)), core::RuntimeError);
}

TEST(PreviewFiles, TiffUncompressedAt72Dpi) {
  Picture img = gradient(19, 7);
  std::string tif = tiff_bytes(img);
  MemIn in{&tif};
  TIFF* t = TIFFClientOpen("mem", "r", &in, rd, wr, sk, cl, sz, mp, ump);
  ASSERT_NE(t, nullptr);
  // TIFFGetField stores through untyped variadic pointers, so each variable must have exactly the
  // width libtiff uses for its tag.
  uint32_t w = 0, h = 0;
  uint16_t comp = 0, unit = 0, spp = 0, bps = 0, photo = 0;
  float xr = 0, yr = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
  TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr);
  TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
  EXPECT_EQ(w, 19u);
  EXPECT_EQ(h, 7u);
  EXPECT_EQ(comp, COMPRESSION_NONE);
  EXPECT_EQ(unit, RESUNIT_INCH);
  EXPECT_FLOAT_EQ(xr, 72.0f);
  EXPECT_FLOAT_EQ(yr, 72.0f);
  EXPECT_EQ(spp, 3);
  EXPECT_EQ(bps, 8);
  EXPECT_EQ(photo, PHOTOMETRIC_RGB);
  std::vector<uint8_t> row(TIFFScanlineSize(t));
  for (uint32_t y = 0; y < h; ++y) {
    // Rows are read in order from the top and compared as raw bytes, 19 * 3 = 57 per row, which
    // also pins the channel order.
    ASSERT_EQ(TIFFReadScanline(t, row.data(), y, 0), 1);
    EXPECT_EQ(std::memcmp(row.data(), img.row(static_cast<int>(y)), 19 * 3), 0) << y;
  }
  EXPECT_EQ(TIFFNumberOfDirectories(t), 1);
  TIFFClose(t);
  EXPECT_THROW(tiff_bytes(Picture()), core::ValueError);
}
