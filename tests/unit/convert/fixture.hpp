#pragma once
// Shared test fixtures of the conversion tests: a private temporary folder that also serves as
// the process's temporary folder (so temporary files of the code under test land in it and can
// be counted), and small pictures written as real files.
#include <unistd.h>

#include <gtest/gtest.h>
#include <vips/vips8>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/grid.hpp"
#include "vexel_svg/tracer/input/picture.hpp"

namespace convert_test {

namespace fs = std::filesystem;
using Picture8 = core::Grid<std::uint8_t>;

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "convert_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "tmp");
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_tmpdir_ = old;
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(dir_, ec);
  }
  fs::path at(const std::string& name) const { return dir_ / name; }
  // Names in the temporary folder that the code under test uses.
  std::vector<std::string> temp_listing() const { return listing(dir_ / "tmp"); }
  static std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::optional<std::string> old_tmpdir_;
};

inline void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
inline std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A picture of h x w x c filled with `px` (its first c values).
inline Picture8 filled(int h, int w, std::vector<std::uint8_t> px) {
  Picture8 g(h, w, int(px.size()));
  for (std::size_t i = 0; i < g.size(); ++i) g[i] = px[i % px.size()];
  return g;
}

// Saves the picture as PNG (or JPEG, by suffix) with libvips; `orientation` > 0 stores that EXIF
// orientation.
inline void save(const Picture8& img, const fs::path& path, int orientation = 0) {
  vexel_svg::tracer::detail::ensure_vips();
  vips::VImage im = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(img.data()), img.size(),
                                                  img.width(), img.height(), img.channels(),
                                                  VIPS_FORMAT_UCHAR)
                        .copy();
  if (orientation > 0) im.set(VIPS_META_ORIENTATION, orientation);
  im.write_to_file(path.c_str());
}

}  // namespace convert_test
