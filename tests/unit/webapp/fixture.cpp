/*
 * Draws the test picture in memory and saves it as PNG through libvips, which must be started
 * before its first call and is started once per process.
 */
#include "fixture.hpp"

#include <mutex>
#include <vips/vips8>

namespace webapp_test {

fs::path WebappTest::picture(const fs::path& p) {
  static std::once_flag once;
  std::call_once(once, [] { VIPS_INIT("webapp_tests"); });
  std::vector<unsigned char> px;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Radius 10 around (16, 16): in row 16, x = 7 to 25 are red, since 9 * 9 = 81 is below 100.
      const bool disc = (x - 16) * (x - 16) + (y - 16) * (y - 16) < 100;
      px.insert(px.end(), {static_cast<unsigned char>(disc ? 200 : 255),
                           static_cast<unsigned char>(disc ? 30 : 255),
                           static_cast<unsigned char>(disc ? 40 : 255)});
    }
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  vips::VImage::new_from_memory(px.data(), px.size(), 32, 32, 3, VIPS_FORMAT_UCHAR)
      .pngsave(p.c_str());
  return p;
}

}  // namespace webapp_test
