// Large blocks from operator new are advised for huge pages, wherever the allocator takes them
// from; the program starts itself again with the allocator's heaps advised too.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED 1
#endif

// The VmFlags line of the mapping of /proc/self/smaps that holds `at`, or "" when none does.
[[maybe_unused]] std::string vm_flags_of(const void* at) {
  const auto a = reinterpret_cast<std::uintptr_t>(at);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> lo >> dash >> hi && dash == '-') {
      inside = lo <= a && a < hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

TEST(HugePages, LargeBlocksAreAdvised) {
#ifdef SANITIZED
  GTEST_SKIP() << "sanitizer builds keep their own allocator";
#else
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  if (!enabled) GTEST_SKIP() << "this kernel has no transparent huge pages";
  // 64 MiB comes from its own mapping; after it is freed, the allocator's threshold for own
  // mappings rises above 5 MiB, so the second 5 MiB block comes from the heap.
  for (const std::size_t bytes : {std::size_t(64) << 20, std::size_t(5) << 20, std::size_t(5) << 20}) {
    auto block = std::make_unique<char[]>(bytes);
    block[0] = 1;
    block[bytes - 1] = 1;
    // Look at a byte in the middle: the ends of a block may share a mapping with others.
    const std::string flags = vm_flags_of(block.get() + bytes / 2);
    ASSERT_FALSE(flags.empty()) << bytes;
    EXPECT_NE(flags.find(" hg"), std::string::npos) << bytes << ": " << flags;
  }
#endif
}

// The NUL-separated entries of /proc/PID/FILE.
[[maybe_unused]] std::vector<std::string> proc_list(pid_t pid, const char* file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::string::size_type at = 0;
  while (at < all.size()) {
    const auto end = all.find('\0', at);
    out.push_back(all.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

TEST(HugePages, TheProgramStartsAgainWithHugePageHeaps) {
#ifdef SANITIZED
  GTEST_SKIP() << "sanitizer builds keep their own allocator";
#else
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(enabled, mode);
  if (mode.find("[madvise]") == std::string::npos) {
    GTEST_SKIP() << "huge pages here are not given only where asked: " << mode;
  }
  const auto home = std::filesystem::temp_directory_path() /
                    ("huge_heaps_" + std::to_string(::getpid()));
  std::filesystem::create_directories(home / "in");
  const std::string in = (home / "in").string(), out = (home / "out").string();
  const std::string home_entry = "HOME=" + home.string();
  struct Case {
    const char* extra;     // one more environment entry, or none
    const char* expected;  // the GLIBC_TUNABLES entry of the running program, or "" for none
  };
  const Case cases[] = {
      {nullptr, "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"},
      {"GLIBC_TUNABLES=glibc.malloc.check=0",
       "GLIBC_TUNABLES=glibc.malloc.check=0:glibc.malloc.hugetlb=1"},
      // The user's own word stands.
      {"GLIBC_TUNABLES=glibc.malloc.hugetlb=0", "GLIBC_TUNABLES=glibc.malloc.hugetlb=0"},
      // Under valgrind a new start would run outside the tool: the loader only warns about a
      // preload it cannot find, and the program runs on as started.
      {"LD_PRELOAD=/nonexistent/vgpreload_memcheck-amd64-linux.so", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra ? c.extra : "(nothing more)");
    std::vector<std::string> args = {NIMBAL_BINARY, "watch", in, "-o", out, "--interval", "60"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = {home_entry, "LANG=C"};
    if (c.extra) env_strings.emplace_back(c.extra);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, NIMBAL_BINARY, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // Its first line is written from main, after any new start.
    FILE* from = ::fdopen(fds[0], "r");
    char line[512] = {};
    const bool spoke = std::fgets(line, sizeof line, from) != nullptr;
    const auto environ_now = proc_list(pid, "environ");
    const auto cmdline_now = proc_list(pid, "cmdline");
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::fclose(from);
    ASSERT_TRUE(spoke);

    // The C library's loader marks the ends of the settings it has read with NULs in place, so
    // "a:b" may read back as the two entries "a" and "b".
    std::string entries;
    for (const auto& e : environ_now) entries += e + "\n";
    std::string tunables;
    const auto at = entries.find("GLIBC_TUNABLES=");
    if (at != std::string::npos) {
      const auto end = entries.find("\n", at);
      tunables = entries.substr(at, end - at);
      for (auto next = end + 1; entries.compare(next, 6, "glibc.") == 0;) {
        const auto stop = entries.find("\n", next);
        tunables += ":" + entries.substr(next, stop - next);
        next = stop + 1;
      }
    }
    EXPECT_EQ(tunables, c.expected);
    // Everything else is as it was given, and so are the arguments.
    for (const auto& e : env_strings) {
      if (e.rfind("GLIBC_TUNABLES=", 0) != 0) {
        EXPECT_NE(std::find(environ_now.begin(), environ_now.end(), e), environ_now.end()) << e;
      }
    }
    EXPECT_EQ(cmdline_now, args);
  }
  std::filesystem::remove_all(home);
#endif
}

}  // namespace
