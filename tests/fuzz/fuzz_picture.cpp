// Picture loading on hostile files: `load_rgba8` gives an h x w x 4 picture with h, w >= 1, or
// raises one of the program's errors; it never crashes, never throws anything else.
// Pictures whose header claims more than 16 Mpx are skipped (the fuzzing budget: their decoding
// is bounded by the free memory, which is checked elsewhere, not by the fuzzer's memory limit).
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include <vips/vips8>

#include "check.hpp"
#include "vexel_svg/tracer/input/picture.hpp"

namespace {

constexpr long long MAX_PIXELS = 16LL << 20;

// The size a picture's header claims, as far as it can be told without decoding; 0 when it
// cannot be told (the loader then answers for itself).
long long claimed_pixels(const std::string& b) {
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') {
    const auto size = vexel_svg::tracer::detail::bmp_header_size(b);
    return size ? size->first * size->second : 0;
  }
  try {
    vips::VImage im = vips::VImage::new_from_buffer(b.data(), b.size(), "");
    return (long long)im.width() * im.height();
  } catch (const vips::VError&) {
    return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vexel_svg::tracer::detail::ensure_vips();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (claimed_pixels(bytes) > MAX_PIXELS) return 0;
  static const std::string path = "/tmp/nimbal_fuzz_picture_" + std::to_string(::getpid());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
  for (bool upright : {true, false}) {
    core::Grid<std::uint8_t> px;
    if (!fuzzing::answers("load_rgba8", [&] { px = vexel_svg::tracer::load_rgba8(path, upright); }))
      continue;
    FUZZ_CHECK(px.height() >= 1 && px.width() >= 1, "an empty picture was loaded");
    FUZZ_CHECK(px.channels() == 4, "a picture without 4 channels was loaded");
    FUZZ_CHECK(px.size() == std::size_t(px.height()) * px.width() * 4, "picture size mismatch");
  }
  ::unlink(path.c_str());
  return 0;
}
