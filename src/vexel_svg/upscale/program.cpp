// One run of the external upscaler program: an input copy in a private folder, the program
// started by absolute path with an argument vector (no shell), its output discarded, a time
// limit that ends the whole process group.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


#include <cerrno>
#include <thread>

#include "core/errors.hpp"
#include "vexel_svg/tracer/input/libvips_calls.hpp"
#include "vexel_svg/tracer/input/picture.hpp"
#include "vexel_svg/upscale/upscale.hpp"
#include "vexel_svg/upscale/upscale_detail.hpp"

extern char** environ;

namespace vexel_svg::upscale {
namespace fs = std::filesystem;

namespace {

// A folder only this user can enter, made for one run and removed with everything in it.
struct PrivateFolder {
  fs::path path;
  PrivateFolder() {
    std::string tmpl = (fs::temp_directory_path() / "nimbal_up_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) core::throw_os_error(errno, tmpl);
    path = tmpl;
  }
  ~PrivateFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
};

// Runs `argv` in `cwd` with standard input, output and error on /dev/null, in a process group
// of its own; returns the exit status, or kills the group at `timeout` and raises TimeoutError.
int run(const std::vector<std::string>& argv, const fs::path& cwd,
        std::chrono::milliseconds timeout) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &defaults);
  posix_spawnattr_setpgroup(&at, 0);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                    POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, &at, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  if (rc != 0) core::throw_os_error(rc, argv[0]);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) core::throw_os_error(errno, argv[0]);
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      throw core::TimeoutError("the upscaler took longer than " +
                               std::to_string(timeout.count() / 1000) + " seconds");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Picture8 _with_program(const fs::path& exe, const Picture8& rgb, const fs::path& work,
                       std::chrono::milliseconds timeout) {
  // The input copy never lies under a predictable name in the shared temporary folder.
  PrivateFolder run_folder;
  const fs::path input = run_folder.path / (work.stem().string() + "_in.png");
  tracer::detail::vips_pngsave(rgb, input.string());
  const fs::path program = fs::absolute(exe);
  const int code = run({program.string(), "-i", input.string(), "-o", work.string(), "-n",
                        std::string(MODEL), "-s", "2", "-m", (program.parent_path() / "models").string()},
                       run_folder.path, timeout);
  std::error_code ec;
  // The result file exists, empty, before the run: an output never written shows as empty.
  if (code != 0 || !fs::is_regular_file(work, ec) || fs::file_size(work, ec) == 0 || ec) {
    throw core::RuntimeError("upscale failed");
  }
  Picture8 rgba = tracer::load_rgba8(work, false);
  Picture8 out(rgba.height(), rgba.width(), 3);
  const std::size_t n = std::size_t(rgba.height()) * rgba.width();
  for (std::size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) out[i * 3 + c] = rgba[i * 4 + c];
  }
  return out;
}

}  // namespace vexel_svg::upscale
