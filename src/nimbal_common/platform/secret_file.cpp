/*
 * Replaces a file's content by way of a temporary sibling in the same folder. The folder is
 * prepared first; then the sibling is created, filled, synced and closed, and only then renamed,
 * so the target name never points at partial data. Each failing step throws at once, which skips
 * the rename.
 */
#include "nimbal_common/platform/secret_file.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/errors.hpp"

namespace nimbal_common::platform {

namespace fs = std::filesystem;

namespace {

// Creates `dir` and its missing parents with mode 0700 (existing ones are left as they are).
void make_private_dirs(const fs::path& dir) {
  if (dir.empty()) return;
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) core::throw_os_error(ENOTDIR, dir.string());
    return;
  }
  // Parents come first; the root is its own parent, which ends the recursion.
  if (dir.has_parent_path() && dir.parent_path() != dir) make_private_dirs(dir.parent_path());
  // EEXIST is accepted because another process may have made the folder since the stat.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) core::throw_os_error(errno, dir.string());
}

std::string random_suffix() {
  if (sodium_init() < 0) return std::to_string(::getpid());
  static const char* hex = "0123456789abcdef";
  unsigned char b[8];
  randombytes_buf(b, sizeof b);
  std::string s;
  for (unsigned char c : b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

}  // namespace

void write_secret_file(const fs::path& path, std::string_view data) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  make_private_dirs(path.parent_path());
  struct stat st{};
  // Only the group and other bits are cleared, so 0755 becomes 0700.
  if (::stat(dir.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    ::chmod(dir.c_str(), st.st_mode & 07700);

  const fs::path tmp = dir / ("." + path.filename().string() + "." + random_suffix() + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) core::throw_os_error(errno, tmp.string());
  // The error number is passed by value, so close and unlink cannot overwrite the errno being
  // reported.
  auto fail = [&](int err, const fs::path& where) {
    ::close(fd);
    ::unlink(tmp.c_str());
    core::throw_os_error(err, where.string());
  };
  // The mode given to open() is filtered by the umask; the file must end as 0600 whatever it is.
  if (::fchmod(fd, 0600) != 0) fail(errno, tmp);
  size_t done = 0;
  // write may take fewer bytes than asked for, so each round resumes at done.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, tmp);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno, tmp);
  // From here fail would close the descriptor a second time, so cleanup is done by hand.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    core::throw_os_error(err, tmp.string());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    core::throw_os_error(err, tmp.string(), path.string());
  }
}

}  // namespace nimbal_common::platform
