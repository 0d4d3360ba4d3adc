// The process entry. Worker processes of a pool are this same executable started with the
// pool's hidden first argument; they are handed to the worker hook before anything else runs.
#include <malloc.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/huge_pages.hpp"
#include "core/pool.hpp"
#include "vexel_svg/batch/batch.hpp"
#include "vexel_svg/batch/cli.hpp"
#include "vexel_svg/polish/editor_pool.hpp"
#include "vexel_svg/webapp/handler.hpp"

// Before any library's constructor: the allocator's settings are fixed by the time main runs.
[[gnu::used, gnu::section(".preinit_array")]] static void (*const huge_page_heaps)(
    int, char**, char**) = core::start_with_huge_page_heaps;

int main(int argc, char** argv) {
  // A trace allocates and frees many picture-sized buffers in turn. With the allocator's
  // defaults each of them is a fresh mapping that the kernel zero-fills page by page; keeping
  // freed memory for reuse makes a conversion about a quarter faster and changes no result.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  // Workers of every pool of the program: the conversions and the object editor's reshapes.
  core::TaskTable tasks = vexel_svg::batch::tasks();
  tasks.merge(vexel_svg::polish::tasks());
  core::run_worker_if_requested(argc, argv, tasks);
  try {
    vexel_svg::cli::Entry entry;
    entry.web_main = [](bool open_browser, bool demo) {
      return vexel_svg::webapp::main(open_browser, 0, demo);
    };
    return vexel_svg::cli::main(std::vector<std::string>(argv + 1, argv + argc), entry);
  } catch (const std::exception& e) {
    // An error no command handles (a log that cannot be written, a done folder that cannot be
    // made): one line on standard error and exit code 1, instead of an abort.
    std::fprintf(stderr, "%s\n", core::render_error(e).c_str());
    return 1;
  }
}
