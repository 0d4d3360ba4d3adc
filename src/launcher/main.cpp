// The process entry. Worker processes of a pool are this same executable started with the
// pool's hidden first argument; they are handed to the worker hook before anything else runs.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vexel_svg/version.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("%s %s\n", vexel_svg::PRODUCT_NAME, vexel_svg::version);
    return 0;
  }
  std::fprintf(stderr, "usage: nimbalvector [--version]\n");
  return 2;
}
