#include "nimbal_common/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "core/errors.hpp"
#include "nimbal_common/platform/env.hpp"

extern char** environ;

namespace nimbal_common::platform {

namespace fs = std::filesystem;

namespace {

bool executable_file(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> v;
  for (const auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// Spawns argv with standard input on /dev/null and standard output and error on `out_fd` and
// `err_fd` (-1: /dev/null).
pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd, bool new_session) {
  if (argv.empty()) core::throw_os_error(EINVAL, "");
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  for (auto [fd, target] : {std::pair{out_fd, 1}, std::pair{err_fd, 2}}) {
    if (fd >= 0) posix_spawn_file_actions_adddup2(&fa, fd, target);
    else posix_spawn_file_actions_addopen(&fa, target, "/dev/null", O_WRONLY, 0);
  }
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = 0;
  auto av = c_argv(argv);
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, &attr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) core::throw_os_error(rc, argv[0]);
  return pid;
}

}  // namespace

std::optional<fs::path> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (executable_file(name)) return fs::absolute(name);
    return std::nullopt;
  }
  std::string path = env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    // An empty entry would mean the current folder: never look for programs there.
    if (!dir.empty() && dir[0] == '/') {
      fs::path p = fs::path(dir) / name;
      if (executable_file(p)) return p;
    }
    start = end + 1;
  }
  return std::nullopt;
}

void spawn_detached(const std::vector<std::string>& argv) {
  // A session of its own, so the child gets no signal meant for our terminal and outlives us.
  // A detached waiter reaps it when it ends first, so it never lingers as a zombie.
  pid_t pid = spawn(argv, -1, -1, true);
  std::thread([pid] {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

RunResult run_capture(const std::vector<std::string>& argv) {
  int out[2], err[2];
  const std::string what = argv.empty() ? "" : argv[0];
  if (::pipe2(out, O_CLOEXEC) != 0) core::throw_os_error(errno, what);
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out[0]);
    ::close(out[1]);
    core::throw_os_error(e, what);
  }
  pid_t pid;
  try {
    pid = spawn(argv, out[1], err[1], false);
  } catch (...) {
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    throw;
  }
  ::close(out[1]);
  ::close(err[1]);
  RunResult r;
  // Both streams at once, so a program that fills one while we wait on the other never blocks.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&r.out, &r.err};
  int open_streams = 2;
  char buf[4096];
  while (open_streams > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      } else {
        into[i]->append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  r.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace nimbal_common::platform
