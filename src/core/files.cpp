#include "core/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace core {

void unlink_quietly(const std::filesystem::path& p) {
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return;
  if (errno != EACCES && errno != EPERM) return;
  // A read-only leftover: give the owner write permission and try once more; when it still
  // resists, put the mode back and leave it. Nobody else ever gets write permission.
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  if (::chmod(p.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return;
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) ::chmod(p.c_str(), st.st_mode & 07777);
}

FolderLocks::FolderLocks(std::vector<std::filesystem::path> folders) {
  // The folder itself carries the lock: no lock file is ever left among the user's files. The
  // order is that of the folders' identities on disk, so two processes that name one folder
  // differently ("out", "/home/u/out", a link) still lock in the same order.
  struct Open {
    dev_t dev;
    ino_t ino;
    int fd;
  };
  std::vector<Open> open;
  for (const auto& f : folders) {
    const int fd = ::open(f.empty() ? "." : f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      continue;
    }
    open.push_back({st.st_dev, st.st_ino, fd});
  }
  std::sort(open.begin(), open.end(), [](const Open& a, const Open& b) {
    return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
  });
  for (std::size_t i = 0; i < open.size(); ++i) {
    const bool again = i > 0 && open[i].dev == open[i - 1].dev && open[i].ino == open[i - 1].ino;
    int rc = -1;
    if (!again)
      while ((rc = ::flock(open[i].fd, LOCK_EX)) != 0 && errno == EINTR) {
      }
    if (rc != 0) {
      ::close(open[i].fd);
      continue;
    }
    fds_.push_back(open[i].fd);
  }
}

FolderLocks::~FolderLocks() {
  // Closing the descriptor releases its lock.
  for (auto it = fds_.rbegin(); it != fds_.rend(); ++it) ::close(*it);
}

}  // namespace core
