/*
 * Supplies the tests with geometry, documents and a scratch folder on disk. Shapes built from rect
 * and circle go through document to become SVG text, which put stores below the folder and
 * read_bytes fetches back for comparison. Folder is the base class of the tests that need files:
 * its folder exists from SetUp until TearDown.
 */
#pragma once
// Fixtures of the object editor tests: a private folder, small shapes, and result files
// written the way a conversion writes them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/geometry.hpp"
#include "vexel_svg/split/split.hpp"
#include "vexel_svg/svg/svgshape.hpp"
#include "vexel_svg/svg/svgwriter.hpp"

namespace polish_test {

namespace fs = std::filesystem;
using core::Point;
using core::Segment;
using core::Subpath;
using vexel_svg::SvgShape;

// An axis-aligned rectangle as four lines ending on its start; clockwise on screen unless
// `reverse`.
inline Subpath rect(double x0, double y0, double x1, double y1, bool reverse = false) {
  if (reverse)
    return {{x0, y0},
            {Segment::line({x0, y1}), Segment::line({x1, y1}), Segment::line({x1, y0}),
             Segment::line({x0, y0})}};
  return {{x0, y0},
          {Segment::line({x1, y0}), Segment::line({x1, y1}), Segment::line({x0, y1}),
           Segment::line({x0, y0})}};
}

// A circle of four cubics.
inline Subpath circle(double cx, double cy, double r) {
  // Handle length for a quarter circle, 4/3 * tan(22.5 degrees) of the radius: 5.523 for r = 10.
  // The path starts at the rightmost point and runs clockwise on screen, like rect by default.
  const double k = 0.5523 * r;
  return {{cx + r, cy},
          {Segment::cubic({cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r}),
           Segment::cubic({cx - k, cy + r}, {cx - r, cy + k}, {cx - r, cy}),
           Segment::cubic({cx - r, cy - k}, {cx - k, cy - r}, {cx, cy - r}),
           Segment::cubic({cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy})}};
}

// The document a conversion would write for `shapes`.
inline std::string document(const std::vector<SvgShape>& shapes, double w, double h) {
  return vexel_svg::build_svg(shapes, w, h, vexel_svg::GENERATOR, true,
                              vexel_svg::split::layer_groups);
}

inline void write_bytes(const fs::path& p, const std::string& bytes) {
  // Binary mode keeps the bytes exact, and trunc drops any earlier content.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// GoogleTest builds a new fixture object for each test, so tests do not see each other's files.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "polish_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // Taken only after mkdtemp has filled in the unique name.
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // Tests may take permissions away. Each entry gets its owner rights back before the iterator
    // advances, because advancing is what descends into a folder. The error_code overloads keep
    // cleanup from throwing.
    for (auto it = fs::recursive_directory_iterator(dir_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path at(const std::string& name) const { return dir_ / name; }
  fs::path put(const std::string& name, const std::string& bytes) const {
    const fs::path p = at(name);
    // Lets name contain subfolders, such as a/b.svg.
    fs::create_directories(p.parent_path());
    write_bytes(p, bytes);
    return p;
  }
  std::vector<std::string> listing(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    // Directory order is unspecified, so sorting makes the names comparable with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

}  // namespace polish_test
