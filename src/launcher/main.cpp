// The process entry. Worker processes of a pool are this same executable started with the
// pool's hidden first argument; they are handed to the worker hook before anything else runs.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/pool.hpp"
#include "vexel_svg/batch/batch.hpp"
#include "vexel_svg/batch/cli.hpp"
#include "vexel_svg/polish/editor_pool.hpp"
#include "vexel_svg/webapp/handler.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NIMBAL_OWN_SANITIZER_ALLOCATOR 1  // the sanitizer's allocator, not glibc's
#endif

namespace {

// A conversion's threads each allocate from an arena of their own, in many blocks below the
// 2 MiB from which the program's own allocation asks for huge pages (core/huge_pages.cpp): with
// 4 KiB pages the kernel zero-fills tens of thousands of them one fault at a time, and unmaps
// them one by one at the exit, about a third of an icon's processor time. glibc's allocator asks
// for huge pages on its arenas itself when its tunable says so, but it reads the tunable only as
// the process starts: so the process starts itself once more with the tunable set, and the
// second start puts the environment back as the caller gave it (processes it starts in turn see
// the caller's environment; a worker of this program does the same). Where the system gives no
// huge pages, where the caller set the tunable, or when the start fails, the process goes on as
// it is. No result depends on how the kernel maps the memory.
constexpr const char* TUNABLES = "GLIBC_TUNABLES";
constexpr const char* RESTARTED = "NIMBAL_HUGE_ARENAS";  // the caller's tunables, "=" + text or "-"
constexpr const char* HUGE_ARENAS = "glibc.malloc.hugetlb=1";

void put_back_tunables(const char* was) {
  if (was[0] == '=')
    setenv(TUNABLES, was + 1, 1);
  else
    unsetenv(TUNABLES);
  unsetenv(RESTARTED);
}

bool huge_pages_on_request() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  return std::getline(in, line) && line.find("[never]") == std::string::npos;
}

void start_with_huge_arenas(char** argv) {
#ifndef NIMBAL_OWN_SANITIZER_ALLOCATOR
  if (const char* was = std::getenv(RESTARTED)) {
    const std::string copy = was;  // setenv may free the text
    put_back_tunables(copy.c_str());
    return;
  }
  const char* cur = std::getenv(TUNABLES);
  if (cur && std::strstr(cur, "glibc.malloc.hugetlb")) return;
  if (!huge_pages_on_request()) return;
  const std::string mark = cur ? "=" + std::string(cur) : "-";
  const std::string tunables = cur && *cur ? std::string(cur) + ":" + HUGE_ARENAS : HUGE_ARENAS;
  setenv(RESTARTED, mark.c_str(), 1);
  setenv(TUNABLES, tunables.c_str(), 1);
  execv("/proc/self/exe", argv);
  put_back_tunables(mark.c_str());  // not started: on as the process is
#else
  (void)argv;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  start_with_huge_arenas(argv);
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
