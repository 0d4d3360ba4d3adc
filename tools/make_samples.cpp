// Writes the sample pictures at 1024 px into a folder: make_samples DIR
// (the PNGs, and the JPEG versions at quality 80 of circle_icon and icon_sheet).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/errors.hpp"
#include "samples.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_samples DIR\n");
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    for (const auto& s : samples::make_samples(1024)) {
      // The JPEG samples are encoded from the clean picture, once.
      if (s.jpeg) continue;
      for (bool jpeg : {false, true}) {
        if (jpeg && s.name != "circle_icon" && s.name != "icon_sheet") continue;
        const std::filesystem::path file = dir / (s.name + (jpeg ? "_q80.jpg" : ".png"));
        std::ofstream out(file, std::ios::binary);
        out << samples::encode(s.rgba, jpeg);
        if (!out.flush()) {
          std::fprintf(stderr, "make_samples: cannot write %s\n", file.c_str());
          return 1;
        }
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_samples: %s\n", core::render_error(e).c_str());
    return 1;
  }
  return 0;
}
